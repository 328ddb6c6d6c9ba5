// SPDX-License-Identifier: BSD-3-Clause
// tavix_substitute_8: replacement syntax, options, errors with their
// offsets, the output buffer's bounds, the callout and empty-match advance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/match_data.h"
#include "support/failing_allocator.h"
#include "tavix.h"
#include "util_helpers.h"

namespace tavix::testing {
namespace {

constexpr uint32_t ALL = TAVIX_SUBSTITUTE_ALL;
constexpr uint32_t RICH = TAVIX_SUBSTITUTE_RICH_SYNTAX;
constexpr uint32_t EMPTY_UNSET = TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET;
constexpr uint32_t UNKNOWN_UNSET = TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN;
constexpr uint32_t ONLY = TAVIX_SUBSTITUTE_ONLY_REPLACEMENTS;
constexpr uint32_t VERBATIM = TAVIX_SUBSTITUTE_VERBATIM;
constexpr uint32_t REPORT = TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH;

struct Result {
  int rc = 0;
  std::string output;    // valid when rc >= 0
  // What this holds depends on the outcome: the length without the terminating zero on success,
  // the offset in the replacement for a replacement error, the needed size including the zero when
  // REPORT meets a short buffer, and TAVIX_UNSET for the other failures tested here.
  size_t output_length;  // as returned
};

// Runs one substitution into a private buffer and applies the checks every result must pass. The
// guard units also keep buffer.data() pointing at real storage when buffer_size is 0, which the
// buffer-size test relies on.
Result substitute(const tavix_code *code, const std::string &subject,
                  const std::string &replacement, uint32_t options, size_t buffer_size = 256,
                  tavix_match_data *md = nullptr, tavix_match_context *mc = nullptr,
                  size_t start_offset = 0) {
  // Guard units after the buffer catch any write past its end.
  std::vector<uint8_t> buffer(buffer_size + 8, 0xEE);
  Result r;
  // The length argument works in both directions: it tells the call how many units it may use, and
  // the call then overwrites it. The guard units are deliberately not counted in it.
  r.output_length = buffer_size;
  r.rc = tavix_substitute_8(code, u8(subject), subject.size(), start_offset, options, md, mc,
                            u8(replacement), replacement.size(), buffer.data(), &r.output_length);
  for (size_t i = buffer_size; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], 0xEE) << "write past the buffer at " << i;
  }
  if (r.rc >= 0) {
    // The zero sits just after the counted text: "aXcb" returns length 4 and has its zero at
    // buffer[4]. Success therefore needs one unit more than the reported length.
    EXPECT_EQ(buffer[r.output_length], 0) << "result not terminated";
    r.output.assign(reinterpret_cast<char *>(buffer.data()), r.output_length);
  }
  return r;
}

struct Case {
  const char *pattern;
  uint32_t compile_options;
  const char *subject;
  const char *replacement;
  uint32_t options;
  int rc;
  // Compared only when rc >= 0. Error rows put nullptr here and give their offset in error_offset.
  const char *output;  // for rc >= 0; else the expected output_length as a number string or null
  // An error row that names no offset expects output_length to come back as TAVIX_UNSET.
  size_t error_offset = TAVIX_UNSET;
};

// Compiles and runs each row on its own, with no caller match data or context. A success row
// checks the text, an error row checks only the code and the offset, because substitute() leaves
// output empty on failure.
void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("/") + c.pattern + "/ on \"" + c.subject + "\" with \"" +
                 c.replacement + "\" options " + std::to_string(c.options));
    CodePtr code = compile(c.pattern, c.compile_options);
    // A row whose pattern gives no code is skipped so that the rows after it still run.
    if (!code) continue;
    Result r = substitute(code.get(), c.subject, c.replacement, c.options);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc >= 0) {
      EXPECT_EQ(r.output, c.output);
    } else {
      EXPECT_EQ(r.output_length, c.error_offset);
    }
  }
}

TEST(Substitute, PlainSyntax) {
  // The return value counts replacements, so a subject without a match gives 0 and is copied
  // whole, or gives "" under ONLY. A group that does not exist is an error unless UNKNOWN_UNSET
  // turns it into an unset one, and an unset group is an error unless EMPTY_UNSET makes it empty.
  // That is why "[$9]" needs both options to become "[]". VERBATIM copies even an unfinished "${"
  // as plain text, and a missing mark inserts nothing without any option.
  run_cases({
      {"b", 0, "abcb", "X", 0, 1, "aXcb"},
      {"b", 0, "abcb", "X", ALL, 2, "aXcX"},
      {"b", 0, "abcb", "X", ALL | ONLY, 2, "XX"},
      {"b", 0, "abcb", "X", ONLY, 1, "X"},
      {"q", 0, "abcb", "X", ALL, 0, "abcb"},
      {"q", 0, "abcb", "X", ALL | ONLY, 0, ""},
      {"(a)", 0, "a", "$1$$", 0, 1, "a$"},
      {"(a)(b)", 0, "ab", "${2}${1}$0", 0, 1, "baab"},
      {"(?<word>\\w+)", 0, "hi there", "<$word|${word}>", ALL, 2, "<hi|hi> <there|there>"},
      {"(?<n>a)|(?<n>b)", TAVIX_DUPNAMES, "ab", "[$n]", ALL, 2, "[a][b]"},
      // A name is the longest run of word characters.
      {"(?<ab>x)", 0, "x", "$ab-", 0, 1, "x-"},
      {"(a)|(b)", 0, "b", "$1", EMPTY_UNSET, 1, ""},
      {"(a)", 0, "a", "[$9]", UNKNOWN_UNSET | EMPTY_UNSET, 1, "[]"},
      {"(a)", 0, "a", "[$nope]", UNKNOWN_UNSET | EMPTY_UNSET, 1, "[]"},
      {"(a)", 0, "a", "[${123}]", UNKNOWN_UNSET | EMPTY_UNSET, 1, "[]"},
      {"(a)(x)?", 0, "a", "[$2]", EMPTY_UNSET, 1, "[]"},
      {"(a)", 0, "a", "$1\\U$1", 0, 1, "a\\Ua"},
      {"(a)", 0, "a", "$1\\U${", VERBATIM, 1, "$1\\U${"},
      {"(*MARK:A)b", 0, "b", "$*MARK", 0, 1, "A"},
      {"(*MARK:AB)b", 0, "b", "${*MARK}!", 0, 1, "AB!"},
      {"b", 0, "b", "[$*MARK]", 0, 1, "[]"},
      // Plain syntax: a colon after a group is an error, not a condition.
      {"(a)", 0, "a", "${1:-x}", 0, TAVIX_RC_REPLACEMENT_MISSING_BRACE, nullptr, 3},
  });
}

TEST(Substitute, RichSyntax) {
  run_cases({
      {"(a)|(b)", 0, "b", "${1:-none}", RICH, 1, "none"},
      {"(a)|(b)", 0, "b", "${2:-none}", RICH, 1, "b"},
      {"(a)|(b)", 0, "b", "${2:+yes:no}", RICH, 1, "yes"},
      {"(a)|(b)", 0, "b", "${1:+yes:no}", RICH, 1, "no"},
      {"(a)|(b)", 0, "b", "${1:+yes}", RICH, 1, ""},
      {"(a)|(b)", 0, "b", "${2:+<$2\\U$2>:no}", RICH, 1, "<bB>"},
      {"(a)|(b)", 0, "b", "${1:-${2:+in:out}}", RICH, 1, "in"},
      {"(a)|(b)", 0, "b", "${1:+x:\\Q}:\\E}", RICH, 1, "}:"},
      {"(ab)", 0, "ab", "\\U$1\\E!", RICH, 1, "AB!"},
      {"(ab)", 0, "ab", "\\u$1", RICH, 1, "Ab"},
      {"(AB)", 0, "AB", "\\l$1", RICH, 1, "aB"},
      {"(AB)", 0, "AB", "\\L$1 \\uxyz", RICH, 1, "ab Xyz"},
      {"(ab)", 0, "ab", "\\U\\l$1", RICH, 1, "aB"},
      {"(ab)", 0, "ab", "\\x41\\o{102}\\x{43}\\n\\t\\cA", RICH, 1, "ABC\n\t\x01"},
      {"(ab)", 0, "ab", "\\Q$1\\E$1", RICH, 1, "$1ab"},
      {"(ab)", 0, "ab", "\\$1", RICH, 1, "$1"},
      {"(a)", 0, "a", "\\U$*MARK$1", RICH, 1, "A"},
      // Case forcing in UTF mode uses the Unicode case partners.
      {"(\\x{e9}t\\x{e9})", TAVIX_UTF, "\xC3\xA9t\xC3\xA9", "\\U$1", RICH, 1, "\xC3\x89T\xC3\x89"},
      {"x", TAVIX_UTF, "x", "\\u\\x{1c6}", RICH, 1, "\xC7\x84"},
      // UCP without UTF: Unicode partners, but only those that fit one unit.
      {"(\\xe9\\xff)", TAVIX_UCP, "\xE9\xFF", "\\U$1", RICH, 1, "\xC9\xFF"},
      {"(\\xe9\\xff)", 0, "\xE9\xFF", "\\U$1", RICH, 1, "\xE9\xFF"},
  });
}

TEST(Substitute, ReplacementErrorsReportTheirOffset) {
  // The offset lies just after the last unit that was read, not at the start of the bad item. In
  // "x$23y" the number ends at 4, and in "${1x}" the closing brace is missed at 3, right after the
  // group number. An unterminated condition such as "${1:-abc" is reported at its end, 8. The row
  // with 33 letters after the dollar fails at 34, past the whole name. In the nested row, eleven
  // openers of five units take 55, and the x and one closing brace bring the offset to 57.
  run_cases({
      {"(a)", 0, "a", "$2", 0, TAVIX_RC_UNKNOWN_SUBSTRING, nullptr, 2},
      {"(a)", 0, "a", "x$23y", 0, TAVIX_RC_UNKNOWN_SUBSTRING, nullptr, 4},
      {"(a)", 0, "a", "${1", 0, TAVIX_RC_REPLACEMENT_MISSING_BRACE, nullptr, 3},
      {"(a)", 0, "a", "${1x}", 0, TAVIX_RC_REPLACEMENT_MISSING_BRACE, nullptr, 3},
      {"(a)", 0, "a", "ab$", 0, TAVIX_RC_BAD_REPLACEMENT, nullptr, 3},
      {"(a)", 0, "a", "$-", 0, TAVIX_RC_BAD_REPLACEMENT, nullptr, 1},
      {"(a)", 0, "a", "${}", 0, TAVIX_RC_BAD_REPLACEMENT, nullptr, 2},
      {"(a)", 0, "a", "$abcdefghijklmnopqrstuvwxyzabcdefg", 0, TAVIX_RC_BAD_REPLACEMENT, nullptr,
       34},
      {"(a)", 0, "a", "$nope", 0, TAVIX_RC_UNKNOWN_SUBSTRING, nullptr, 5},
      {"(a)", 0, "a", "$*FOO", 0, TAVIX_RC_BAD_REPLACEMENT, nullptr, 5},
      {"(a)|(b)", 0, "b", "$1", 0, TAVIX_RC_UNSET, nullptr, 2},
      {"(a)", 0, "a", "$9", UNKNOWN_UNSET, TAVIX_RC_UNSET, nullptr, 2},
      {"(a)(x)?", 0, "a", "$2", 0, TAVIX_RC_UNSET, nullptr, 2},
      {"(a)", 0, "a", "${1:x}", RICH, TAVIX_RC_REPLACEMENT_BAD_SUBSTITUTION, nullptr, 4},
      {"(a)", 0, "a", "${1:-abc", RICH, TAVIX_RC_REPLACEMENT_MISSING_BRACE, nullptr, 8},
      {"(a)", 0, "a", "${1:+a:b", RICH, TAVIX_RC_REPLACEMENT_MISSING_BRACE, nullptr, 8},
      {"(ab)", 0, "ab", "\\d", RICH, TAVIX_RC_REPLACEMENT_BAD_ESCAPE, nullptr, 2},
      {"(ab)", 0, "ab", "x\\q", RICH, TAVIX_RC_REPLACEMENT_BAD_ESCAPE, nullptr, 3},
      {"(ab)", 0, "ab", "x\\", RICH, TAVIX_RC_REPLACEMENT_BAD_ESCAPE, nullptr, 2},
      {"(a)", 0, "a", "${1:-\\d}", RICH, TAVIX_RC_REPLACEMENT_BAD_ESCAPE, nullptr, 7},
      // Eleven nested conditional texts: one more than the stack holds.
      {"(a)", 0, "a", "${1:+${1:+${1:+${1:+${1:+${1:+${1:+${1:+${1:+${1:+${1:+x}}}}}}}}}}}", RICH,
       TAVIX_RC_BAD_REPLACEMENT, nullptr, 57},
  });
  // The counterpart of the last row above: one level less must succeed, so the two together fix
  // the limit at exactly ten.
  CodePtr code = compile("(a)");
  // Ten levels are allowed.
  Result r = substitute(code.get(), "a",
                        "${1:+${1:+${1:+${1:+${1:+${1:+${1:+${1:+${1:+${1:+x}}}}}}}}}}", RICH);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.output, "x");
}

TEST(Substitute, EmptyMatchesAdvance) {
  // After an empty match the search has to step over one character, or it would find the same
  // place again. For a* on "baac", the empty match at 0 is followed by a copied b, "aa" is
  // replaced, another empty match follows at 3, and after c comes one at the end: four
  // replacements, "-b--c-". A step covers a whole UTF-8 character, and covers \r\n as a unit only
  // where the pattern's newline setting is CRLF. With (*CR) the same subject gives 5 replacements
  // instead of 4.
  run_cases({
      {"x*", 0, "abc", "-", ALL, 4, "-a-b-c-"},
      {"x*", 0, "", "-", ALL, 1, "-"},
      {"a*", 0, "baac", "-", ALL, 4, "-b--c-"},
      {"(?<=a)", 0, "aa", "-", ALL, 2, "a-a-"},
      {"x*", TAVIX_UTF, "\xC3\xA9z", "-", ALL, 3, "-\xC3\xA9-z-"},
      {"(*CRLF)x*", 0, "a\r\nb", "-", ALL, 4, "-a-\r\n-b-"},
      {"(*CR)x*", 0, "a\r\nb", "-", ALL, 5, "-a-\r-\n-b-"},
      {"x*", 0, "ab", "-", ALL | ONLY, 3, "---"},
  });
}

TEST(Substitute, ArgumentAndMatchErrors) {
  CodePtr code = compile("a");
  uint8_t buffer[16];
  size_t length = sizeof buffer;
  EXPECT_EQ(tavix_substitute_8(code.get(), u8("a"), 1, 0, TAVIX_PARTIAL_FIRST, nullptr, nullptr,
                               u8("x"), 1, buffer, &length),
            TAVIX_RC_BAD_OPTION);
  // An option error is not tied to a place in the replacement, so no offset is reported.
  EXPECT_EQ(length, TAVIX_UNSET);
  // Each call overwrites length, so it must be set to the capacity again before the next one.
  // Without this, a TAVIX_UNSET left by a failure would be passed on as a huge buffer size.
  length = sizeof buffer;
  EXPECT_EQ(tavix_substitute_8(code.get(), u8("a"), 1, 0, 0, nullptr, nullptr, nullptr, 1, buffer,
                               &length),
            TAVIX_RC_NULL_ARGUMENT);
  length = sizeof buffer;
  // A null replacement is accepted when its length is 0 and stands for the empty string. The only
  // character of "a" is replaced by nothing, so one replacement leaves a result of length 0.
  EXPECT_EQ(tavix_substitute_8(code.get(), u8("a"), 1, 0, 0, nullptr, nullptr, nullptr, 0, buffer,
                               &length),
            1);
  EXPECT_EQ(length, 0u);
  length = sizeof buffer;
  EXPECT_EQ(tavix_substitute_8(code.get(), nullptr, 1, 0, 0, nullptr, nullptr, u8("x"), 1, buffer,
                               &length),
            TAVIX_RC_NULL_ARGUMENT);
  length = sizeof buffer;
  // A null subject of length 0 is treated as an empty subject. The pattern finds nothing in it, so
  // the call succeeds with 0 replacements.
  EXPECT_EQ(tavix_substitute_8(code.get(), nullptr, 0, 0, 0, nullptr, nullptr, u8("x"), 1, buffer,
                               &length),
            0);
  EXPECT_EQ(length, 0u);
  length = sizeof buffer;
  // PREMATCHED takes its first match from the caller's block, so it cannot work without one.
  EXPECT_EQ(tavix_substitute_8(code.get(), u8("a"), 1, 0, TAVIX_SUBSTITUTE_PREMATCHED, nullptr,
                               nullptr, u8("x"), 1, buffer, &length),
            TAVIX_RC_NULL_ARGUMENT);
  length = sizeof buffer;
  // The subject has one unit, so offset 2 lies beyond its end.
  EXPECT_EQ(tavix_substitute_8(code.get(), u8("a"), 1, 2, 0, nullptr, nullptr, u8("x"), 1, buffer,
                               &length),
            TAVIX_RC_BAD_OFFSET);
  EXPECT_EQ(length, TAVIX_UNSET);
  length = sizeof buffer;
  EXPECT_EQ(
      tavix_substitute_8(nullptr, u8("a"), 1, 0, 0, nullptr, nullptr, u8("x"), 1, buffer, &length),
      TAVIX_RC_NULL_ARGUMENT);
  // Zero-terminated subject and replacement.
  length = sizeof buffer;
  EXPECT_EQ(tavix_substitute_8(code.get(), u8("bab"), TAVIX_ZERO_TERMINATED, 0, 0, nullptr, nullptr,
                               u8("<>"), TAVIX_ZERO_TERMINATED, buffer, &length),
            1);
  EXPECT_STREQ(reinterpret_cast<char *>(buffer), "b<>b");

  // A start offset: the part before it is copied unchanged.
  Result r = substitute(code.get(), "aaa", "x", ALL, 256, nullptr, nullptr, 1);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.output, "axx");

  // Errors of the match are passed on.
  CodePtr utf = compile("a", TAVIX_UTF);
  r = substitute(utf.get(), "\xFF", "x", 0);
  EXPECT_EQ(r.rc, TAVIX_RC_UTF8_BYTE_FE_FF);
  EXPECT_EQ(r.output_length, TAVIX_UNSET);

  // \K in a lookahead moves the start after the end.
  tavix_compile_context *cc = tavix_compile_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_compile_extra_options_8(cc, TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK), 0);
  CodePtr bsk = compile("a(?=b\\K)", 0, cc);
  tavix_compile_context_free_8(cc);
  // The match ends at 1, after the a, but \K has set its start to 2. No piece of the subject can
  // be replaced with such a range, and the call reports an error instead of a result.
  r = substitute(bsk.get(), "ab", "x", 0);
  EXPECT_EQ(r.rc, TAVIX_RC_BAD_START_OR_END);
}

TEST(Substitute, InvalidUtf8ReplacementIsRefused) {
  CodePtr code = compile("a", TAVIX_UTF);
  // The caller's own block is needed here because the position of the bad character is read back
  // from it after the failure.
  MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
  Result r = substitute(code.get(), "a", "ok\xC3", 0, 256, md.get());
  EXPECT_EQ(r.rc, TAVIX_RC_UTF8_MISSING_1);
  EXPECT_EQ(r.output_length, TAVIX_UNSET);
  // The position counts within the replacement, not the subject: "ok" fills 0 and 1, and the
  // incomplete sequence starts at 2. Unlike the syntax errors above, output_length does not carry
  // this position.
  EXPECT_EQ(tavix_get_startchar_8(md.get()), 2u);
  // Skipping the check hands the bytes on as they are.
  r = substitute(code.get(), "a", "ok\xC3", TAVIX_SKIP_UTF_CHECK);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.output, "ok\xC3");
}

// Every buffer size from 0 to the needed one: the result or -48, never a
// write past the end; with the length report, always the needed length.
TEST(Substitute, EveryBufferSize) {
  struct SizeCase {
    const char *pattern;
    const char *subject;
    const char *replacement;
    uint32_t options;
    const char *output;
  };
  const SizeCase cases[] = {
      {"b", "abcb", "XYZ", ALL, "aXYZcXYZ"},
      {"(b)", "abcb", "\\U$1$1${1:+[set]:no}", ALL | RICH, "aBB[SET]cBB[SET]"},
      {"x*", "abc", "-", ALL, "-a-b-c-"},
      {"c", "abc", "", 0, "ab"},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.replacement);
    CodePtr code = compile(c.pattern);
    const std::string want = c.output;
    // The upper limit is the first size that also holds the terminating zero. "aXYZcXYZ" has 8
    // units, so sizes 0 to 8 must fail and 9 must succeed.
    for (size_t size = 0; size <= want.size() + 1; ++size) {
      SCOPED_TRACE(size);
      Result r = substitute(code.get(), c.subject, c.replacement, c.options, size);
      if (size > want.size()) {
        EXPECT_GT(r.rc, 0);
        EXPECT_EQ(r.output, want);
      } else {
        EXPECT_EQ(r.rc, TAVIX_RC_NO_MEMORY);
        EXPECT_EQ(r.output_length, TAVIX_UNSET);
      }
      // The same size once more with the length report. A short buffer still fails, but the call
      // works out the full result and returns 9 for the 8-unit text at each size that is too
      // small.
      r = substitute(code.get(), c.subject, c.replacement, c.options | REPORT, size);
      if (size > want.size()) {
        EXPECT_EQ(r.output, want);
      } else {
        EXPECT_EQ(r.rc, TAVIX_RC_NO_MEMORY);
        EXPECT_EQ(r.output_length, want.size() + 1);
      }
    }
  }
}

// Shared between a test and log_callout. The test fills verdicts beforehand, and each call adds
// one entry to each of the other three vectors, so equal indexes belong to the same call.
struct CalloutLog {
  std::vector<int> verdicts;  // what to return for replacement 1, 2, ...
  std::vector<std::string> written;
  std::vector<uint32_t> numbers;
  std::vector<uint32_t> pairs;
};

int log_callout(tavix_substitute_info *info, void *data) {
  auto *log = static_cast<CalloutLog *>(data);
  EXPECT_EQ(info->record_version, 0u);
  // output_range holds offsets into output_text, so the text just written is the piece between
  // them. It is copied here because a verdict may take that piece out of the output again.
  log->written.emplace_back(reinterpret_cast<char *>(info->output_text) + info->output_range[0],
                            info->output_range[1] - info->output_range[0]);
  log->numbers.push_back(info->replacement_number);
  log->pairs.push_back(info->pairs_set);
  // The entry for this call has already been added, so the last index is also the index of its
  // verdict: the first call reads verdicts[0]. Calls beyond the end of the list return 0 and keep
  // their replacement.
  const size_t i = log->numbers.size() - 1;
  return i < log->verdicts.size() ? log->verdicts[i] : 0;
}

TEST(Substitute, CalloutMayWithdrawReplacements) {
  struct CalloutCase {
    std::vector<int> verdicts;
    uint32_t options;
    int rc;
    const char *output;
    size_t calls;
  };
  // Verdict 0 keeps the replacement, a positive one puts the matched text back and goes on, and a
  // negative one puts it back and ends the search. Withdrawn replacements still count in rc: {0,
  // -1} gives "<a>baba" with rc 2. Under ONLY there is no matched text to put back, so a withdrawn
  // replacement leaves nothing.
  const CalloutCase cases[] = {
      {{}, ALL, 3, "<a>b<a>b<a>", 3},    {{1}, ALL, 3, "ab<a>b<a>", 3},
      {{0, -1}, ALL, 2, "<a>baba", 2},   {{-1}, ALL, 1, "ababa", 1},
      {{1}, ALL | ONLY, 3, "<a><a>", 3},
  };
  CodePtr code = compile("(a)");
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  for (const CalloutCase &c : cases) {
    CalloutLog log;
    log.verdicts = c.verdicts;
    // The log is a new object in each round while the context keeps the pointer it was given, so
    // the callout has to be registered again each time.
    ASSERT_EQ(tavix_set_substitute_callout_8(mc, log_callout, &log), 0);
    Result r = substitute(code.get(), "ababa", "<$1>", c.options, 256, nullptr, mc);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.output, c.output);
    ASSERT_EQ(log.numbers.size(), c.calls);
    for (size_t i = 0; i < c.calls; ++i) {
      EXPECT_EQ(log.written[i], "<a>");
      EXPECT_EQ(log.numbers[i], i + 1);
      // The two pairs are the whole match and group 1.
      EXPECT_EQ(log.pairs[i], 2u);
    }
  }
  // No callout once the output has overflowed.
  CalloutLog log;
  ASSERT_EQ(tavix_set_substitute_callout_8(mc, log_callout, &log), 0);
  // Six units hold "<a>b" but not the second "<a>", so only the first replacement reaches the
  // callout. The search still runs to the end to measure "<a>b<a>b<a>", 11 units plus the zero.
  Result r = substitute(code.get(), "ababa", "<$1>", ALL | REPORT, 6, nullptr, mc);
  EXPECT_EQ(r.rc, TAVIX_RC_NO_MEMORY);
  EXPECT_EQ(r.output_length, 12u);
  EXPECT_EQ(log.numbers.size(), 1u);
  tavix_match_context_free_8(mc);
}

TEST(Substitute, CallerMatchDataAndPrematched) {
  CodePtr code = compile("(b+)");
  MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
  // The caller's block holds the last match the substitution made: here
  // the search after the second replacement, which found nothing.
  Result r = substitute(code.get(), "abbcb", "[$1]", ALL, 256, md.get());
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.output, "a[bb]c[b]");
  EXPECT_EQ(md->last_result, TAVIX_RC_NO_MATCH);

  // A pre-made match is used for the first replacement and left unchanged.
  ASSERT_EQ(tavix_match_8(code.get(), u8("abbcb"), 5, 2, 0, md.get(), nullptr), 2);
  const size_t *ov = tavix_get_ovector_pointer_8(md.get());
  ASSERT_EQ(ov[0], 2u);
  r = substitute(code.get(), "abbcb", "[$1]", TAVIX_SUBSTITUTE_PREMATCHED, 256, md.get());
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.output, "ab[b]cb");
  EXPECT_EQ(ov[0], 2u);
  EXPECT_EQ(md->last_result, 2);
  r = substitute(code.get(), "abbcb", "[$1]", TAVIX_SUBSTITUTE_PREMATCHED | ALL, 256, md.get());
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.output, "ab[b]c[b]");
  // A pre-made failed match: nothing to replace.
  ASSERT_EQ(tavix_match_8(code.get(), u8("xyz"), 3, 0, 0, md.get(), nullptr), TAVIX_RC_NO_MATCH);
  r = substitute(code.get(), "abbcb", "[$1]", TAVIX_SUBSTITUTE_PREMATCHED | ALL, 256, md.get());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.output, "abbcb");

  // A block too small for the group: the group is unavailable.
  MatchDataPtr small(tavix_match_data_create_8(1, nullptr));
  r = substitute(code.get(), "abbcb", "[$1]", 0, 256, small.get());
  EXPECT_EQ(r.rc, TAVIX_RC_UNAVAILABLE);
  EXPECT_EQ(r.output_length, 3u);
}

// After a substitution the caller's block reads as its last match did, so
// the substring calls see either that match or its failure, never the
// replacement count over a subject that the failed match did not keep.
TEST(Substitute, CallerMatchDataReadsAsTheLastMatch) {
  CodePtr code = compile("a(b+)c");
  MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
  struct Case {
    uint32_t options;
    int rc;
    int substrings;     // result of the substring calls afterwards
    const char *group;  // group 1 when they succeed
  };
  const Case cases[] = {
      {ALL, 1, TAVIX_RC_NO_MATCH, nullptr},
      {ALL | TAVIX_KEEP_SUBJECT_COPY, 1, TAVIX_RC_NO_MATCH, nullptr},
      {0, 1, 0, "bb"},
      {TAVIX_KEEP_SUBJECT_COPY, 1, 0, "bb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    // The block points into the subject unless it keeps a copy: it must
    // outlive the calls below.
    const std::string subject = "xabbcx";
    Result r = substitute(code.get(), subject, "<$1>", c.options, 256, md.get());
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.output, "x<bb>x");
    uint8_t *string = nullptr;
    size_t length = 0;
    EXPECT_EQ(tavix_substring_get_bynumber_8(md.get(), 1, &string, &length), c.substrings);
    if (c.substrings == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(string), length), c.group);
    }
    tavix_substring_free_8(string);
    uint8_t **list = nullptr;
    EXPECT_EQ(tavix_substring_list_get_8(md.get(), &list, nullptr), c.substrings);
    tavix_substring_list_free_8(list);
  }
  // An error in the replacement after a match leaves that match in place.
  const std::string subject = "xabbcx";
  Result r = substitute(code.get(), subject, "<$2>", 0, 256, md.get());
  EXPECT_EQ(r.rc, TAVIX_RC_UNKNOWN_SUBSTRING);
  size_t length = 0;
  EXPECT_EQ(tavix_substring_length_bynumber_8(md.get(), 1, &length), 0);
  EXPECT_EQ(length, 2u);
}

// A pre-made match is checked against the subject it is applied to: offsets
// from another, longer subject are refused before anything is copied, for
// the whole match and for any group the replacement could insert.
TEST(Substitute, PrematchedOffsetsMustLieInTheSubject) {
  struct Case {
    const char *pattern;
    const char *matched;  // subject of the pre-made match
    const char *subject;  // subject of the substitution
    const char *replacement;
    int rc;
    const char *output;
  };
  const Case cases[] = {
      {"b+", "aaaaaaaaaaaaaaaaaaaaabb", "abc", "X", TAVIX_RC_BAD_OFFSET, nullptr},
      {"a(?=.*(z))", "a.........z", "abc", "[$1]", TAVIX_RC_BAD_OFFSET, nullptr},
      {"a(?=.*(z))|(q)", "a.........z", "abc", "[$2]", TAVIX_RC_BAD_OFFSET, nullptr},
      {"c", "abc", "abc", "X", 1, "abX"},         // ends exactly at the end
      {"(x)?b", "ab", "abc", "[$1]", 1, "a[]c"},  // an unset group is not checked
      {"b(c)", "abc", "xbc", "[$1]", 1, "x[c]"},  // same offsets, other subject
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    CodePtr code = compile(c.pattern);
    MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
    ASSERT_GE(
        tavix_match_8(code.get(), u8(c.matched), std::strlen(c.matched), 0, 0, md.get(), nullptr),
        0);
    Result r = substitute(code.get(), c.subject, c.replacement,
                          TAVIX_SUBSTITUTE_PREMATCHED | EMPTY_UNSET, 256, md.get());
    EXPECT_EQ(r.rc, c.rc);
    if (c.output != nullptr) {
      EXPECT_EQ(r.output, c.output);
    } else {
      EXPECT_EQ(r.output_length, TAVIX_UNSET);
    }
  }
}

TEST(Substitute, InternalMatchDataComesFromTheContextAndIsReleased) {
  CodePtr code = compile("(b)");
  FailingAllocator fa;
  for_each_allocation_failure(fa, [&] {
    // The allocator reaches the substitution only through this context. A refused allocation that
    // makes the call fail therefore shows that the internal match data takes its memory from
    // there.
    tavix_match_context *mc = tavix_match_context_create_8(fa.general_context());
    // If the context itself could not be created, there is nothing to substitute with in this
    // round.
    if (mc == nullptr) return;
    Result r = substitute(code.get(), "abcb", "<$1>", ALL, 256, nullptr, mc);
    if (fa.injected()) {
      EXPECT_EQ(r.rc, TAVIX_RC_NO_MEMORY);
    } else {
      EXPECT_EQ(r.rc, 2);
      EXPECT_EQ(r.output, "a<b>c<b>");
    }
    tavix_match_context_free_8(mc);
  });
}

}  // namespace
}  // namespace tavix::testing
