// SPDX-License-Identifier: BSD-3-Clause
// The start-of-match search both drivers share: where it lets an attempt
// start, when it gives up, and how it steps on after a failed attempt.
#include "runtime/start_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../match/program_builder.h"
#include "compile/format.h"

namespace tavix::testing {
namespace {

struct FindCase {
  const char *what;
  uint32_t flags;  // CF_* bits
  uint32_t first;  // first_unit
  uint32_t req;    // required_unit
  uint16_t length_min;
  uint32_t options;  // compile options
  std::string subject;
  size_t from;  // the position searched from (the start offset is 0)
  bool anchored;
  bool partial;
  long expected;  // offset of the attempt, or -1 for "no match can start"
};

TEST(StartSearch, FindsTheNextCandidate) {
  const std::vector<FindCase> cases = {
      {"first unit", CF_FIRST_KNOWN, 'c', 0, 0, 0, "abcabc", 0, false, false, 2},
      {"first unit from later", CF_FIRST_KNOWN, 'c', 0, 0, 0, "abcabc", 3, false, false, 5},
      {"first unit absent", CF_FIRST_KNOWN, 'z', 0, 0, 0, "abc", 0, false, false, -1},
      {"first unit absent, partial runs at end", CF_FIRST_KNOWN, 'z', 0, 0, 0, "abc", 0, false,
       true, 3},
      {"caseless first unit", CF_FIRST_KNOWN | CF_FIRST_NOCASE, 'c', 0, 0, 0, "abCabc", 0, false,
       false, 2},
      {"anchored first unit", CF_FIRST_KNOWN, 'a', 0, 0, 0, "ba", 0, true, false, -1},
      {"anchored first unit present", CF_FIRST_KNOWN, 'b', 0, 0, 0, "ba", 0, true, false, 0},
      {"line start", CF_LINE_START, 0, 0, 0, 0, "ab\ncd", 1, false, false, 3},
      {"line start at the start offset", CF_LINE_START, 0, 0, 0, 0, "ab\ncd", 0, false, false, 0},
      {"minimum length", 0, 0, 0, 4, 0, "abc", 0, false, false, -1},
      {"minimum length ignored when partial", 0, 0, 0, 4, 0, "abc", 0, false, true, 0},
      {"required unit absent", CF_REQ_KNOWN, 0, 'z', 0, 0, "abc", 0, false, false, -1},
      {"required unit present", CF_REQ_KNOWN, 0, 'c', 0, 0, "abc", 0, false, false, 0},
      {"caseless required unit", CF_REQ_KNOWN | CF_REQ_NOCASE, 0, 'c', 0, 0, "abC", 0, false, false,
       0},
      {"first line: the attempt at the newline is the last", CF_FIRST_KNOWN, 'c', 0, 0,
       TAVIX_START_IN_FIRST_LINE, "ab\nc", 0, false, false, 2},
  };
  for (const FindCase &c : cases) {
    ProgramBuilder b(c.options);
    b.lit("x");
    Pattern p = b.finish();
    tavix_code *code = p.code();
    code->code_flags |= c.flags;
    code->first_unit = c.first;
    code->required_unit = c.req;
    code->length_min = c.length_min;
    NewlineRule nl;
    ASSERT_TRUE(newline_rule_for(TAVIX_NL_LF, &nl));
    const uint8_t *s = reinterpret_cast<const uint8_t *>(c.subject.data());
    StartSearch ss;
    start_search_init(&ss, code, nl, s, s, c.anchored, c.partial, true);
    const uint8_t *at = start_search_find(&ss, s + c.from, s + c.subject.size());
    EXPECT_EQ(at == nullptr ? -1L : static_cast<long>(at - s), c.expected) << c.what;
  }
}

TEST(StartSearch, BitmapAndDisabledSearch) {
  ProgramBuilder b;
  b.lit("x");
  Pattern p = b.finish();
  tavix_code *code = p.code();
  code->code_flags |= CF_START_BITMAP;
  code->start_unit_map['q' / 8] |= static_cast<uint8_t>(1u << ('q' % 8));
  NewlineRule nl;
  ASSERT_TRUE(newline_rule_for(TAVIX_NL_LF, &nl));
  const std::string subject = "abqd";
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  StartSearch ss;
  start_search_init(&ss, code, nl, s, s, false, false, true);
  EXPECT_EQ(start_search_find(&ss, s, s + 4), s + 2);
  EXPECT_EQ(start_search_find(&ss, s + 3, s + 4), nullptr);
  start_search_init(&ss, code, nl, s, s, false, false, false);
  EXPECT_EQ(start_search_find(&ss, s + 3, s + 4), s + 3);
}

TEST(StartSearch, AdvanceStepsOverCrLfAndStops) {
  ProgramBuilder b;
  b.lit("x");
  Pattern p = b.finish();
  NewlineRule crlf;
  ASSERT_TRUE(newline_rule_for(TAVIX_NL_CRLF, &crlf));
  const std::string subject = "a\r\nb";
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  const uint8_t *end = s + subject.size();
  StartSearch ss;
  start_search_init(&ss, p.code(), crlf, s, s, false, false, true);
  EXPECT_EQ(start_search_advance(&ss, s + 1, s + 2, end), s + 3) << "never between CR and LF";
  EXPECT_EQ(start_search_advance(&ss, s + 3, s + 4, end), s + 4);
  EXPECT_EQ(start_search_advance(&ss, s + 4, s + 5, end), nullptr) << "past the end";
  p.code()->code_flags |= CF_HAS_CR_OR_LF;
  start_search_init(&ss, p.code(), crlf, s, s, false, false, true);
  EXPECT_EQ(start_search_advance(&ss, s + 1, s + 2, end), s + 2) << "explicit CR or LF";
  start_search_init(&ss, p.code(), crlf, s, s, true, false, true);
  EXPECT_EQ(start_search_advance(&ss, s, s + 1, end), nullptr) << "anchored";

  NewlineRule lf;
  ASSERT_TRUE(newline_rule_for(TAVIX_NL_LF, &lf));
  p.code()->effective_options |= TAVIX_START_IN_FIRST_LINE;
  const std::string two = "ab\ncd";
  const uint8_t *t = reinterpret_cast<const uint8_t *>(two.data());
  start_search_init(&ss, p.code(), lf, t, t, false, false, true);
  EXPECT_EQ(start_search_advance(&ss, t + 1, t + 2, t + 5), t + 2);
  EXPECT_EQ(start_search_advance(&ss, t + 2, t + 3, t + 5), nullptr) << "first line ends";
  EXPECT_FALSE(newline_rule_for(9, &lf));
}

// The skips that choose a start position never land between CR and LF, and
// the line-start skip stops there for a pattern with an explicit CR or LF.
TEST(StartSearch, SkipsDoNotLandInsideCrLf) {
  struct Row {
    const char *what;
    uint32_t flags;
    uint32_t first;
    uint16_t newline;
    size_t from;
    long expected;
  };
  const uint32_t lf_map = CF_START_BITMAP;
  const Row rows[] = {
      {"bitmap", lf_map, 0, TAVIX_NL_CRLF, 1, 6},
      {"bitmap, ANY", lf_map, 0, TAVIX_NL_ANY, 1, 6},
      {"bitmap, explicit LF", lf_map | CF_HAS_CR_OR_LF, 0, TAVIX_NL_CRLF, 1, 2},
      {"bitmap, LF newline", lf_map, 0, TAVIX_NL_LF, 1, 2},
      {"first unit", CF_FIRST_KNOWN, '\n', TAVIX_NL_CRLF, 1, 6},
      {"first unit, explicit LF", CF_FIRST_KNOWN | CF_HAS_CR_OR_LF, '\n', TAVIX_NL_CRLF, 1, 2},
      {"line start, ANY", CF_LINE_START, 0, TAVIX_NL_ANY, 1, 3},
      {"line start, ANY, explicit LF", CF_LINE_START | CF_HAS_CR_OR_LF, 0, TAVIX_NL_ANY, 1, 2},
      {"line start, CRLF", CF_LINE_START, 0, TAVIX_NL_CRLF, 1, 3},
      {"line start, CRLF, explicit LF", CF_LINE_START | CF_HAS_CR_OR_LF, 0, TAVIX_NL_CRLF, 1, 2},
  };
  // The start offset is 0; positions 2 and 5 lie inside CR LF, position 6
  // holds an LF after a letter.
  const std::string subject = "a\r\nx\r\n\ny";
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  for (const Row &r : rows) {
    ProgramBuilder b;
    b.lit("x");
    Pattern p = b.finish();
    tavix_code *code = p.code();
    code->code_flags |= r.flags;
    code->first_unit = r.first;
    if ((r.flags & CF_START_BITMAP) != 0) {
      std::memset(code->start_unit_map, 0, sizeof code->start_unit_map);
      code->start_unit_map['\n' / 8] |= static_cast<uint8_t>(1u << ('\n' % 8));
      code->start_unit_map['y' / 8] |= static_cast<uint8_t>(1u << ('y' % 8));
    }
    NewlineRule nl;
    ASSERT_TRUE(newline_rule_for(r.newline, &nl));
    StartSearch search;
    start_search_init(&search, code, nl, s, s, false, false, true);
    const uint8_t *at = start_search_find(&search, s + r.from, s + subject.size());
    EXPECT_EQ(at == nullptr ? -1L : static_cast<long>(at - s), r.expected) << r.what;
  }
}

// The line-start skip jumps between newline units; wherever it is asked
// from, under every convention, in and out of UTF mode, with and without an
// explicit CR or LF and with the first-line limit, it stops exactly where a
// one-character-at-a-time scan would.
TEST(StartSearch, LineStartSkipAgreesWithStepping) {
  const uint16_t conventions[] = {TAVIX_NL_CR,   TAVIX_NL_LF,  TAVIX_NL_NUL,
                                  TAVIX_NL_CRLF, TAVIX_NL_ANY, TAVIX_NL_ANYCRLF};
  const std::string subjects[] = {
      std::string("ab\ncd\n\nef"),
      std::string("a\r\nb\rc\r\r\nd\n\re"),
      std::string("x\0y\0\0z\r\n", 8),
      std::string("\xC3\xA9\n\xC3\xA9\r\n\x80"
                  "z\n\x80\r\x80\n"),  // LF before a continuation unit
      std::string("a\xC2\x85"
                  "b\xE2\x80\xA8"
                  "c\x85"
                  "d\x0B"
                  "e\x0C"),
      std::string("no line end here"),
      std::string("\n\r\n"),
  };
  for (const uint16_t convention : conventions)
    for (const uint32_t options : {0u, static_cast<uint32_t>(TAVIX_UTF)})
      for (const uint32_t extra : {0u, static_cast<uint32_t>(CF_HAS_CR_OR_LF)})
        for (const bool first_line : {false, true})
          for (const std::string &subject : subjects) {
            ProgramBuilder b(options);
            b.lit("x");
            Pattern p = b.finish();
            tavix_code *code = p.code();
            code->code_flags |= CF_LINE_START | extra;
            code->length_min = 0;
            if (first_line) code->effective_options |= TAVIX_START_IN_FIRST_LINE;
            NewlineRule nl;
            ASSERT_TRUE(newline_rule_for(convention, &nl));
            const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
            const uint8_t *end = s + subject.size();
            for (size_t start = 0; start < 2; start++)
              for (size_t from = start; from <= subject.size(); from++) {
                StartSearch ss;
                start_search_init(&ss, code, nl, s, s + start, false, false, true);
                // The stepping scan.
                const uint8_t *search_end = end;
                size_t length;
                if (first_line) {
                  search_end = s + from;
                  while (search_end < end &&
                         !newline_starts_at(nl, search_end, end, ss.utf, &length))
                    search_end = start_search_step(&ss, search_end, end);
                }
                auto inside = [&](const uint8_t *q, const uint8_t *limit) {
                  return q > s + start && q < limit && q[-1] == '\r' && *q == '\n';
                };
                const uint8_t *want = s + from;
                if (want > s + start) {
                  const bool stop_inside = ss.crlf_newline && !ss.crlf_skip;
                  while (want < search_end && !newline_ends_at(nl, want, s, ss.utf) &&
                         !(stop_inside && inside(want, search_end)))
                    want = start_search_step(&ss, want, search_end);
                  if (ss.crlf_skip && inside(want, end)) want++;
                }
                const uint8_t *at = start_search_find(&ss, s + from, end);
                EXPECT_EQ(at == nullptr ? -1L : at - s, want - s)
                    << "newline " << convention << " options " << options << " extra " << extra
                    << " first line " << first_line << " start " << start << " from " << from
                    << " subject #" << (&subject - subjects);
              }
          }
}

TEST(StartSearch, UtfStepsByCharacters) {
  ProgramBuilder b(TAVIX_UTF);
  b.lit("x");
  Pattern p = b.finish();
  NewlineRule lf;
  ASSERT_TRUE(newline_rule_for(TAVIX_NL_LF, &lf));
  const std::string subject = "\xC3\xA9z";
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  StartSearch ss;
  start_search_init(&ss, p.code(), lf, s, s, false, false, true);
  EXPECT_EQ(start_search_step(&ss, s, s + 3), s + 2);
}

}  // namespace
}  // namespace tavix::testing
