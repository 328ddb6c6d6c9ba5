// SPDX-License-Identifier: BSD-3-Clause
// Items in generated code: each row is matched through JIT code (the
// pattern must be taken by the generator) and through the interpreter; both
// must give the expected outcome. The rows are the cases the conformance
// files do not pin down for machine code: bitmap forms, repeat shapes at the
// edges of their fast paths, caseless sets, long grapheme runs, the
// partial-matching rules at the subject's end and invalid-UTF subjects.
// A second test reads up to the last unit of subjects that end right before
// an inaccessible page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jit/jit_outcome.h"
#include "jit/mc.h"
#include "support/owned_handles.h"
#include "tavix.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using tavix::testing::CodePtr;
using tavix::testing::MatchDataPtr;
using tavix::testing::outcome;

constexpr uint32_t SOFT = TAVIX_PARTIAL_FALLBACK;
constexpr uint32_t HARD = TAVIX_PARTIAL_FIRST;
constexpr uint32_t UTF = TAVIX_UTF;
constexpr uint32_t BAD = TAVIX_MATCH_INVALID_UTF;

struct Row {
  const char *pattern;
  uint32_t compile_options;
  std::string subject;
  uint32_t match_options;
  size_t offset;
  const char *expected;  // "(s,e)(s,e)...", "nomatch", "partial (s,e)"
};

uint32_t jit_mode(uint32_t match_options) {
  if ((match_options & HARD) != 0) return TAVIX_JIT_PARTIAL_FIRST;
  if ((match_options & SOFT) != 0) return TAVIX_JIT_PARTIAL_FALLBACK;
  return TAVIX_JIT_FULL;
}

CodePtr compile(const char *pattern, uint32_t options) {
  int error = 0;
  size_t offset = 0;
  return CodePtr(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern), TAVIX_ZERO_TERMINATED,
                                 options, &error, &offset, nullptr));
}

// Runs the row through the interpreter and through JIT code; returns both
// outcomes.
void run_row(const Row &r, std::string *interpreted, std::string *jitted, bool *taken) {
  CodePtr code = compile(r.pattern, r.compile_options);
  ASSERT_NE(code, nullptr) << r.pattern;
  const uint32_t mode = jit_mode(r.match_options);
  ASSERT_EQ(tavix_jit_compile_8(code.get(), mode), 0) << r.pattern;
  size_t jit_size = 0;
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_JIT_CODE_SIZE, &jit_size), 0);
  *taken = jit_size != 0;
  MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
  const auto *subject = reinterpret_cast<const uint8_t *>(r.subject.data());
  int rc = tavix_match_8(code.get(), subject, r.subject.size(), r.offset,
                         r.match_options | TAVIX_INTERPRET_ONLY, md.get(), nullptr);
  *interpreted = outcome(rc, md.get());
  rc = tavix_match_8(code.get(), subject, r.subject.size(), r.offset, r.match_options, md.get(),
                     nullptr);
  *jitted = outcome(rc, md.get());
}

std::string copies(const char *piece, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += piece;
  return s;
}

// One base character, 100 combining acute accents, then x.
std::string long_marks() {
  std::string s = "e";
  for (int i = 0; i < 100; i++) s += "\xcc\x81";
  return s + "x";
}

const Row rows[] = {
    // Bitmap classes: ranges, a few values, the full map; characters above 255.
    {"[^a]", UTF, "\xc4\x80", 0, 0, "(0,2)"},
    {"[a-z]", UTF, "\xc4\x80", 0, 0, "nomatch"},
    {"[aeiouAEIOU]+", 0, "xyzOuEx", 0, 0, "(3,6)"},
    {"[\\x00-\\x08\\x80-\\xff]", 0, "abc\x85", 0, 0, "(3,4)"},
    {"[\\x{e0}-\\x{ff}]{2}", UTF, "a\xc3\xa0\xc3\xbf", 0, 0, "(1,5)"},
    {"[aAx]+", 0, "bAaxXa", 0, 0, "(1,4)"},
    {"[a-z]{2,}", UTF,
     "a\xc3\xa9"
     "bc\xe2\x82\xac",
     0, 0, "(3,5)"},
    {"\\w{2,3}", UTF,
     "a\xc3\xa9"
     "bcd",
     0, 0, "(3,6)"},
    {"[ !?]+", 0, "a! ?.", 0, 0, "(1,4)"},
    {"[a-cx-z]+", 0, "dazbycw", 0, 0, "(1,6)"},
    {"[^\\x00-\\x7f]+", 0, "a\x80\xff\x7f", 0, 0, "(1,3)"},
    // Runs of literals compared four, two and one units at a time.
    {"abcdefg", 0, "xxabcdefhg", 0, 0, "nomatch"},
    {"abcdefg", 0, "xxabcdefgx", 0, 0, "(2,9)"},
    {"ab1-d@e", TAVIX_IGNORE_CASE, "xAB1-D@E", 0, 0, "(1,8)"},
    {"ab1-d@e", TAVIX_IGNORE_CASE, "xAB1-D`E", 0, 0, "nomatch"},
    // Repeat shapes at the edges of their paths.
    {"a{2,5}b", 0, "aaaaaab", 0, 0, "(1,7)"},
    {"a{2,5}?b", 0, "aaaaaab", 0, 0, "(1,7)"},
    {"x{3}", 0, "xx", 0, 0, "nomatch"},
    {"x{3}", 0, "xx", HARD, 0, "partial (0,2)"},
    {"[a-c]{3}", 0, "xab", 0, 0, "nomatch"},
    {"\\d{3}\\d", 0, "a1234", 0, 0, "(1,5)"},
    {"(?s).{2,}", 0, "abc", SOFT, 0, "(0,3)"},
    {"\\w*:", 0, "abc def", 0, 0, "nomatch"},
    // Giving back guided by the literal that follows, caseless included.
    {"[a-z]*b", 0, "abcbcbd", 0, 0, "(0,6)"},
    {"[a-z]{1,4}b", 0, "abbbbbb", 0, 0, "(0,5)"},
    {"\\D*x", TAVIX_IGNORE_CASE, "aXbxc", 0, 0, "(0,4)"},
    {"\\W+k", UTF | TAVIX_IGNORE_CASE, "--\xe2\x84\xaax", 0, 0, "(0,5)"},
    {"\\d{0,3}?5", 0, "12345", 0, 0, "(1,5)"},
    {"\\x{e9}+\\x{e9}", UTF, "\xc3\xa9\xc3\xa9\xc3\xa9", 0, 0, "(0,6)"},
    {".+?\\R", TAVIX_UTF, "ab\r\n", 0, 0, "(0,4)"},
    {"\\R+\\r\\n", 0, "\r\n\r\n", 0, 0, "(0,4)"},
    // Caseless sets: K and the Kelvin sign.
    {"(k)\\1", UTF | TAVIX_IGNORE_CASE, "k\xe2\x84\xaa", 0, 0, "(0,4)(0,1)"},
    {"\\x{212a}+", UTF | TAVIX_IGNORE_CASE, "kK", 0, 0, "(0,2)"},
    {"[k]", UTF | TAVIX_IGNORE_CASE, "\xe2\x84\xaa", 0, 0, "(0,3)"},
    // \X over long runs of combining marks.
    {"\\X", UTF, long_marks(), 0, 0, "(0,201)"},
    {"\\X+", UTF, long_marks(), 0, 0, "(0,202)"},
    {"\\X\\X", UTF, "e\xcc\x81\xcc\x81x", 0, 0, "(0,6)"},
    // The end of the subject in partial modes, as the interpreter reports it.
    {"a\\z", 0, "a", HARD, 0, "partial (0,1)"},
    {"a\\z", 0, "a", SOFT, 0, "(0,1)"},
    {"a$", TAVIX_LINE_ANCHORS, "a", HARD, 0, "partial (0,1)"},
    {"a\\b", 0, "a", HARD, 0, "partial (0,1)"},
    {"a\\R", 0, "a\r", HARD, 0, "partial (0,2)"},
    {"(a)\\1", 0, "aa", 0, 0, "(0,2)(0,1)"},
    {"(ab)\\1", 0, "aba", 0, 0, "nomatch"},
    {"(ab)\\1", 0, "abaX", 0, 0, "nomatch"},
    {"(a)?\\1b", 0, "b", 0, 0, "nomatch"},
    {"(ab)\\1+", 0, "aba", HARD, 0, "partial (0,3)"},
    // Many copies of one length take one backtracking entry, not one each.
    {"^(abc)\\1*x", 0, copies("abc", 20000), 0, 0, "nomatch"},
    {"^(abc)\\1*abc$", 0, copies("abc", 20000), 0, 0, "(0,60000)(0,3)"},
    {"^(abc)\\1*x", UTF | TAVIX_IGNORE_CASE, copies("abc", 20000), 0, 0, "nomatch"},
    // Caseless UTF copies of different lengths are matched again, one fewer.
    {"(k)\\1*\\x{212a}k", UTF | TAVIX_IGNORE_CASE, "k\xe2\x84\xaak\xe2\x84\xaak", 0, 0,
     "(0,9)(0,1)"},
    // Caseless back reference in UCP mode without UTF: the Unicode other case.
    {"(\\xe0)\\1", TAVIX_UCP | TAVIX_IGNORE_CASE, "\xe0\xc0", 0, 0, "(0,2)(0,1)"},
    // Invalid UTF: never beyond a truncated character, \b next to an invalid
    // unit, a start inside a character, a literal cut short by the end.
    {"\\D", BAD, "\xe2\x80", 0, 0, "nomatch"},
    {"\\w+", BAD, "ab\xc3", 0, 0, "(0,2)"},
    {"(\\x{e9})\\1", BAD | TAVIX_IGNORE_CASE, "\xc3\xa9\xc3", 0, 0, "nomatch"},
    {"a\\b", BAD, "a\xff", 0, 0, "(0,1)"},
    {"a\\B", BAD, "a\xff", 0, 0, "nomatch"},
    {"\\b.", BAD,
     "\xff"
     "a",
     0, 0, "(1,2)"},
    {".", BAD,
     "\xc3\xa9"
     "b",
     0, 1, "(2,3)"},
    {"\\x{e9}", BAD, "a\xc3", HARD, 0, "nomatch"},
    {"\\x{e9}", UTF, "a\xc3\xa9", HARD, 0, "(1,3)"},
};

TEST(JitItems, GeneratedCodeGivesTheInterpretersResults) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  for (const Row &row : rows) {
    std::string interpreted, jitted;
    bool taken = false;
    run_row(row, &interpreted, &jitted, &taken);
    EXPECT_TRUE(taken) << row.pattern;
    EXPECT_EQ(interpreted, row.expected) << row.pattern << " (interpreter)";
    EXPECT_EQ(jitted, row.expected) << row.pattern << " (JIT)";
  }
}

#if defined(__unix__)
// Subjects that end right before a page that cannot be read: every read of
// generated code stays within the subject.
TEST(JitItems, ReadsStopAtTheSubjectsEnd) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *block = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  auto *base = static_cast<uint8_t *>(block);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);

  const char *patterns[] = {"\\w+\\b",     "\\X+",
                            "\\D+",        "(.)\\1*+",
                            "[^\\x{e9}]+", "\\x{e9}+",
                            "a\\R?",       "(?i)\\x{212a}*k",
                            "\\S+$",       "\\p{L}*\\h*\\v?",
                            ".*\\Z",       "(ab|a)+(\\2)?"};
  const char *subjects[] = {"ab", "a\xc3", "\xe2\x80", "\xc3\xa9\xc3\xa9", "aa\r", "x\xe2\x84"};
  const uint32_t options[] = {UTF, BAD, BAD | TAVIX_IGNORE_CASE, UTF | TAVIX_UCP};
  const uint32_t modes[] = {0, SOFT, HARD};
  for (const char *pattern : patterns) {
    for (uint32_t copts : options) {
      CodePtr code = compile(pattern, copts);
      ASSERT_NE(code, nullptr) << pattern;
      ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FALLBACK |
                                                    TAVIX_JIT_PARTIAL_FIRST),
                0);
      MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
      for (const char *text : subjects) {
        const size_t n = std::strlen(text);
        uint8_t *subject = base + page - n;
        std::memcpy(subject, text, n);
        for (uint32_t mode : modes) {
          for (size_t offset = 0; offset <= n; offset++) {
            int jit = tavix_match_8(code.get(), subject, n, offset, mode, md.get(), nullptr);
            std::string got = outcome(jit, md.get());
            int interp = tavix_match_8(code.get(), subject, n, offset, mode | TAVIX_INTERPRET_ONLY,
                                       md.get(), nullptr);
            EXPECT_EQ(got, outcome(interp, md.get())) << pattern << " on " << text;
          }
        }
      }
    }
  }
  munmap(block, 2 * page);
}
#endif

}  // namespace
