// SPDX-License-Identifier: BSD-3-Clause
// End to end: a converted pattern, compiled and matched, gives the answer
// the glob or POSIX rule gives. The expected answers are worked out from the
// rules themselves (a star never crosses the separator, "/**/" also matches a
// single separator, a basic expression's "{" is literal, ...).
#include <gtest/gtest.h>

#include "convert_helpers.h"

namespace tavix_test {
namespace {

using namespace std::string_view_literals;

// Feeds globs and POSIX expressions through conversion, compilation and matching, and judges them
// only by whether the subject matched, so the converted text may change as long as its meaning
// holds. Each of the two tables has a TEST that passes it to run_table, which hands the rows one
// by one to converted_match. That function builds a context, converts, compiles, matches and frees
// what it made. A conversion or compile error records its own failure and then returns the
// opposite of the expected answer, so a broken row can't look like a correct "no match".
struct MatchCase {
  std::string_view pattern;
  uint32_t options;
  // Zero in the POSIX rows; converted_match puts a slash in its place.
  uint32_t separator;  // glob rows only
  // A view with its own length, so a subject can hold a NUL: "a\0c"sv is three units long, where a
  // plain literal would end after the "a".
  std::string_view subject;
  bool matches;
};

// Patterns mostly come with both matching and failing subjects, to pin a rule from both sides. In
// "a**b*c" only the double star may cross the separator: "a/x/bzzc" matches with "/x/" taken by
// the double star and "zz" by the single one, while "a/b/c" fails because the single star would
// have to take the slash after the b.
const MatchCase glob_cases[] = {
    {"*.c", GLOB, '/', "a.c", true},
    {"*.c", GLOB, '/', ".c", true},
    {"*.c", GLOB, '/', "dir/a.c", false},
    {"*.c", GLOB, '/', "a.h", false},
    {"*.c", GLOB | WILD, '/', "dir/a.c", true},
    {"*", GLOB, '/', "", true},
    {"*", GLOB, '/', "abc", true},
    {"*", GLOB, '/', "a/b", false},
    {"*a*", GLOB, '/', "bab", true},
    {"*a*", GLOB, '/', "b/a", false},
    {"a*b", GLOB, '/', "ab", true},
    {"a*b", GLOB, '/', "axyb", true},
    {"a*b", GLOB, '/', "a/b", false},
    {"a*b", GLOB, '/', "abc", false},
    {"a?c", GLOB, '/', "abc", true},
    {"a?c", GLOB, '/', "a/c", false},
    {"a?c", GLOB, '/', "ac", false},
    {"a?c", GLOB | WILD, '/', "a/c", true},
    {"a/**/b", GLOB, '/', "a/b", true},
    {"a/**/b", GLOB, '/', "a//b", true},
    {"a/**/b", GLOB, '/', "a/x/b", true},
    {"a/**/b", GLOB, '/', "a/x/y/b", true},
    {"a/**/b", GLOB, '/', "a/xb", false},
    {"a/**/b", GLOB, '/', "ab", false},
    {"**/a", GLOB, '/', "a", true},
    {"**/a", GLOB, '/', "x/y/a", true},
    {"**/a", GLOB, '/', "xa", false},
    {"a/**", GLOB, '/', "a/", true},
    {"a/**", GLOB, '/', "a/x/y", true},
    {"a/**", GLOB, '/', "b/x", false},
    {"**", GLOB, '/', "", true},
    {"**", GLOB, '/', "x/y", true},
    {"a**b", GLOB | SINGLE, '/', "axb", true},
    {"a**b", GLOB | SINGLE, '/', "a/b", false},
    {"a**b*c", GLOB, '/', "abc", true},
    {"a**b*c", GLOB, '/', "a/x/bzzc", true},
    {"a**b*c", GLOB, '/', "a/b/c", false},
    {"a**b*c*d", GLOB, '/', "a/q/bxcyd", true},
    {"a**b*c*d", GLOB, '/', "a/q/bxc/d", false},
    {"[!a-c]x", GLOB, '/', "dx", true},
    {"[!a-c]x", GLOB, '/', "ax", false},
    {"[!a-c]x", GLOB, '/', "/x", false},
    {"[a/]", GLOB, '/', "a", true},
    {"[a/]", GLOB, '/', "/", false},
    {"[.-0]", GLOB, '/', ".", true},
    {"[.-0]", GLOB, '/', "0", true},
    {"[.-0]", GLOB, '/', "/", false},
    {"[]a]", GLOB, '/', "]", true},
    {"[]a]", GLOB, '/', "b", false},
    {"x[[:punct:]]y", GLOB, '/', "x,y", true},
    {"x[[:punct:]]y", GLOB, '/', "x/y", false},
    {"a`*b", GLOB, '/', "a*b", true},
    {"a`*b", GLOB, '/', "axb", false},
    {"a.(b)", GLOB, '/', "a.(b)", true},
    {"a.(b)", GLOB, '/', "ax(b)", false},
    {"*.txt", GLOB, '\\', "a.txt", true},
    {"*.txt", GLOB, '\\', "d\\a.txt", false},
    {"*.txt", GLOB, '\\', "d/a.txt", true},
};

// Matching is a search, so a row that must cover the whole subject needs its own anchors:
// "^(ab|cd)$" rejects "abcd", which the same expression without anchors would find at offset 0.
const MatchCase posix_cases[] = {
    {R"(a\{2\})", BRE, 0, "aa", true},
    {R"(a\{2\})", BRE, 0, "xa", false},
    {"a{2}", BRE, 0, "a{2}", true},
    {"a{2}", BRE, 0, "aa", false},
    {"*a", BRE, 0, "x*a", true},
    {"*a", BRE, 0, "a", false},
    {R"(a\(b\)\1)", BRE, 0, "abb", true},
    {R"(a\(b\)\1)", BRE, 0, "ab", false},
    {"^a$", BRE, 0, "a", true},
    {"^a$", BRE, 0, "ba", false},
    {"a^b", BRE, 0, "a^b", true},
    {"a|b", BRE, 0, "a|b", true},
    {"a|b", BRE, 0, "a", false},
    {R"(^\(ab\)*c$)", BRE, 0, "ababc", true},
    {R"(^\(ab\)*c$)", BRE, 0, "abac", false},
    {"(a|b)+c", ERE, 0, "abac", true},
    {"(a|b)+c", ERE, 0, "c", false},
    {"^(ab|cd)$", ERE, 0, "cd", true},
    {"^(ab|cd)$", ERE, 0, "abcd", false},
    {"a{2,3}", ERE, 0, "aa", true},
    {"a{2,3}", ERE, 0, "a", false},
    {"a)", ERE, 0, "a)", true},
    {"[[:digit:]]x", ERE, 0, "5x", true},
    {"[[:digit:]]x", ERE, 0, "ax", false},
    {"[]a]", ERE, 0, "]", true},
    {R"([\])", ERE, 0, "\\", true},
    // Only NUL is a newline: dot matches a line feed but not a NUL.
    {"a.c", ERE, 0, "a\nc", true},
    {"a.c", ERE, 0, "a\0c"sv, false},
};

// Converts, compiles and matches; returns whether the subject matched.
bool converted_match(const MatchCase &c) {
  // The context is built for POSIX rows too, and make_convert_context expects the separator setter
  // to accept its value, hence the slash in place of zero.
  ConvertContextPtr context = make_convert_context(c.separator == 0 ? '/' : c.separator, '`');
  uint8_t *converted = nullptr;
  size_t length = 0;
  // A null converted pointer asks for an allocated result, which this function then owns and must
  // free.
  int rc = tavix_pattern_convert_8(units(c.pattern), c.pattern.size(), c.options, &converted,
                                   &length, context.get());
  EXPECT_EQ(rc, 0) << c.pattern;
  if (rc != 0) return !c.matches;
  int error = 0;
  size_t error_offset = 0;
  // No compile options are passed: the converted text carries its own settings, such as the
  // leading (?s) of a glob or (*NUL) of a POSIX expression.
  tavix_code *code = tavix_compile_8(converted, length, 0, &error, &error_offset, nullptr);
  EXPECT_NE(code, nullptr) << c.pattern << " -> " << converted << ": compile error " << error
                           << " at " << error_offset;
  // Freed only here because the failure message above still prints the converted text, and before
  // the null check so that both paths release it.
  tavix_converted_pattern_free_8(converted);
  if (code == nullptr) return !c.matches;
  tavix_match_data *data = tavix_match_data_create_from_pattern_8(code, nullptr);
  rc = tavix_match_8(code, units(c.subject), c.subject.size(), 0, 0, data, nullptr);
  // Only a positive count or -1 for "no match" is a real answer. Without this check another error
  // code would pass as "no match" in a row that expects false.
  EXPECT_TRUE(rc > 0 || rc == -1) << c.pattern << ": match error " << rc;
  tavix_match_data_free_8(data);
  tavix_code_free_8(code);
  return rc > 0;
}

void run_table(const MatchCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    // The row is compared and named here, so a failure shows the pattern and subject and the loop
    // goes on to the next row.
    EXPECT_EQ(converted_match(cases[i]), cases[i].matches)
        << cases[i].pattern << " against \"" << cases[i].subject << "\"";
  }
}

TEST(ConvertEndToEnd, GlobsAgainstPaths) {
  run_table(glob_cases, std::size(glob_cases));
}

TEST(ConvertEndToEnd, PosixExpressionsAgainstSubjects) {
  run_table(posix_cases, std::size(posix_cases));
}

}  // namespace
}  // namespace tavix_test
