// SPDX-License-Identifier: BSD-3-Clause
// Glob conversion: each row is a glob with its options and context settings,
// and the converted pattern or the error code and offset it must give.
#include <gtest/gtest.h>

#include "convert_helpers.h"
#include "frame/context.h"

namespace tavix_test {
namespace {

// Pins the exact text that glob conversion writes, and the code and offset it reports for bad
// globs. The table tests pass their rows to run_table, which makes a context from the row's
// separator and escape and calls convert_every_way, so a row is checked in the length-only,
// allocating and caller's buffer modes at once. The last two tests call convert_every_way
// themselves, because they need a null context or context fields that a row can't express. Since
// the text is compared unit by unit, a change in the generated pattern means new expected strings
// here even when its meaning stays the same.
struct GlobCase {
  const char *input;
  uint32_t options;
  uint32_t separator;
  // Zero turns escaping off: with it "a`b" converts to a literal grave accent between a and b.
  uint32_t escape;
  // A C string, compared up to its terminator, so an expected text can't contain a NUL.
  const char *expected;  // null for an error row
  int rc;
  // Read only in error rows, where it counts code units of the input. Success rows leave it and rc
  // out, which makes both zero.
  size_t offset;
};

void run_table(const GlobCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const GlobCase &c = cases[i];
    // A fresh context for each row keeps one row's separator and escape from reaching the next.
    ConvertContextPtr context = make_convert_context(c.separator, c.escape);
    Outcome got = convert_every_way(c.input, c.options, context.get());
    if (c.expected != nullptr) {
      EXPECT_EQ(got.rc, 0) << "glob " << c.input;
      EXPECT_EQ(got.text, c.expected) << "glob " << c.input;
      // On success the same field holds the length of the converted text without its final zero.
      EXPECT_EQ(got.offset, std::strlen(c.expected)) << "glob " << c.input;
    } else {
      EXPECT_EQ(got.rc, c.rc) << "glob " << c.input;
      EXPECT_EQ(got.offset, c.offset) << "glob " << c.input;
    }
  }
}

TEST(GlobConvert, StarsAndWildcards) {
  // A star before a literal becomes a lazy repeat, and a star at the end a possessive one, since
  // nothing follows that could need characters back. Once a double star has been seen, a single
  // star is grouped with the literal after it: in "a**b*c*d" the tail becomes
  // (?>[^/]*?c)(?>[^/]*?d\z), with the end anchor inside the last group.
  static const GlobCase cases[] = {
      {"a*b", GLOB, '/', '`', R"((?s)\Aa(*COMMIT)[^/]*?b\z)"},
      {"*", GLOB, '/', '`', R"((?s)\A[^/]*+\z)"},
      {"", GLOB, '/', '`', R"((?s)\A\z)"},
      {"a?c", GLOB, '/', '`', R"((?s)\Aa[^/]c\z)"},
      {"*a*", GLOB, '/', '`', R"((?s)\A[^/]*?a(*COMMIT)[^/]*+\z)"},
      {"a***b", GLOB | SINGLE, '/', '`', R"((?s)\Aa(*COMMIT)[^/]*?b\z)"},
      // Double stars.
      {"a/**/b", GLOB, '/', '`', R"((?s)\Aa/(*COMMIT)(?:.*?/)??b\z)"},
      {"a/**", GLOB, '/', '`', R"((?s)\Aa/)"},
      {"**", GLOB, '/', '`', R"((?s))"},
      {"***", GLOB, '/', '`', R"((?s))"},
      {"**/a", GLOB, '/', '`', R"((?s)(?:\A|/)a\z)"},
      {"**a", GLOB, '/', '`', R"((?s)a\z)"},
      {"a**/b", GLOB, '/', '`', R"((?s)\Aa(*COMMIT).*?/b\z)"},
      {"a/**`/b", GLOB, '/', '`', R"((?s)\Aa/(*COMMIT)(?:.*?/)??b\z)"},
      {"**`/a", GLOB, '/', '`', R"((?s)(?:\A|/)a\z)"},
      // After a double star, single stars go into atomic groups.
      {"a**b*c", GLOB, '/', '`', R"((?s)\Aa(*COMMIT).*?b(?>[^/]*?c\z))"},
      {"a**b*c*d", GLOB, '/', '`', R"((?s)\Aa(*COMMIT).*?b(?>[^/]*?c)(?>[^/]*?d\z))"},
      {"a**b*c**d", GLOB, '/', '`', R"((?s)\Aa(*COMMIT).*?b(?>[^/]*?c)(*COMMIT).*?d\z)"},
      {"a**b*", GLOB, '/', '`', R"((?s)\Aa(*COMMIT).*?b(?>[^/]*+\z))"},
      {"a**b*c**", GLOB, '/', '`', R"((?s)\Aa(*COMMIT).*?b(?>[^/]*?c))"},
      // Without double stars.
      {"a**b", GLOB | SINGLE, '/', '`', R"((?s)\Aa(*COMMIT)[^/]*?b\z)"},
      {"**", GLOB | SINGLE, '/', '`', R"((?s)\A[^/]*+\z)"},
      {"**/a", GLOB | SINGLE, '/', '`', R"((?s)\A[^/]*?/a\z)"},
      // Wildcards that match the separator.
      {"*.c", GLOB | WILD, '/', '`', R"((?s)\.c\z)"},
      {"*", GLOB | WILD, '/', '`', R"((?s))"},
      {"a*", GLOB | WILD, '/', '`', R"((?s)\Aa)"},
      {"a*b", GLOB | WILD, '/', '`', R"((?s)\Aa(*COMMIT).*?b\z)"},
      {"a?b", GLOB | WILD, '/', '`', R"((?s)\Aa.b\z)"},
      {"**/a", GLOB | WILD, '/', '`', R"((?s)(?:\A|/)a\z)"},
      {"**", GLOB | WILD | SINGLE, '/', '`', R"((?s))"},
  };
  run_table(cases, std::size(cases));
}

TEST(GlobConvert, LiteralsEscapesAndSeparators) {
  // A separator that is special in a pattern must be escaped wherever it is written, inside the
  // negated class of a star as well as on its own. The error row reports offset 2, just past the
  // dangling escape, and not the escape's own position 1.
  static const GlobCase cases[] = {
      {"a.(b)+{c}|^$", GLOB, '/', '`', R"((?s)\Aa\.\(b\)\+\{c\}\|\^\$\z)"},
      {"a`*b", GLOB, '/', '`', R"((?s)\Aa\*b\z)"},
      {"a``b", GLOB, '/', '`', R"((?s)\Aa`b\z)"},
      {"`[x]", GLOB, '/', '`', R"((?s)\A\[x\]\z)"},
      {"a`b", GLOB, '/', 0, R"((?s)\Aa`b\z)"},
      {R"(a\*b)", GLOB, '/', '\\', R"((?s)\Aa\*b\z)"},
      // The default backslash separator is written escaped.
      {"*.txt", GLOB, '\\', '`', R"((?s)\A[^\\]*?\.txt\z)"},
      {R"(x\**\y)", GLOB, '\\', '`', R"((?s)\Ax\\(*COMMIT)(?:.*?\\)??y\z)"},
      {R"(**\a)", GLOB, '\\', '`', R"((?s)(?:\A|\\)a\z)"},
      {"a?b", GLOB, '.', '`', R"((?s)\Aa[^\.]b\z)"},
      {"x.y", GLOB, '.', '`', R"((?s)\Ax\.y\z)"},
      // Errors.
      {"a`", GLOB, '/', '`', nullptr, TAVIX_RC_SYNTAX, 2},
  };
  run_table(cases, std::size(cases));
}

// A negated class excludes the separator by listing it first, as in [^/a]. A positive class that
// could match it gets a lookbehind instead: "[.-0]" runs from 0x2E to 0x30 and so covers the slash
// at 0x2F, which (?<!/) then rejects. "[0-9]" can't reach the slash and gets none.
TEST(GlobConvert, Classes) {
  // An unclosed class is reported at the end of the input: in "x[a`]" the escape makes the bracket
  // a literal, so the offset is 5. A reversed range is reported after its upper end, at 4 for
  // "[z-a]", but a class name used as the upper end at its opening bracket, at 5 in
  // "ab[a-[:alpha:]]".
  static const GlobCase cases[] = {
      {"[!a-c]x", GLOB, '/', '`', R"((?s)\A[^/a-c]x\z)"},
      {"[^a]", GLOB, '/', '`', R"((?s)\A[^/a]\z)"},
      {"[!a]", GLOB | WILD, '/', '`', R"((?s)\A[^a]\z)"},
      {"[!a]", GLOB, '\\', '`', R"((?s)\A[^\\a]\z)"},
      {"[!x]", GLOB, '.', '`', R"((?s)\A[^\.x]\z)"},
      {"[a/]", GLOB, '/', '`', R"((?s)\A[a/](?<!/)\z)"},
      {"[a/]", GLOB | WILD, '/', '`', R"((?s)\A[a/]\z)"},
      {"[!a/]", GLOB, '/', '`', R"((?s)\A[^/a/]\z)"},
      {R"([a\])", GLOB, '\\', '`', R"((?s)\A[a\\](?<!\\)\z)"},
      {"[]a]", GLOB, '/', '`', R"((?s)\A[\]a]\z)"},
      {"[!]a]", GLOB, '/', '`', R"((?s)\A[^/\]a]\z)"},
      {"[a-z]", GLOB, '/', '`', R"((?s)\A[a-z]\z)"},
      {"[]-a]", GLOB, '/', '`', R"((?s)\A[\]-a]\z)"},
      {"[a-]", GLOB, '/', '`', R"((?s)\A[a\-]\z)"},
      {"[-a]", GLOB, '/', '`', R"((?s)\A[\-a]\z)"},
      {"[a-c-e]", GLOB, '/', '`', R"((?s)\A[a-c\-e]\z)"},
      {"[`]]", GLOB, '/', '`', R"((?s)\A[\]]\z)"},
      {"[a`-z]", GLOB, '/', '`', R"((?s)\A[a\-z]\z)"},
      {R"([\[])", GLOB, '/', '`', R"((?s)\A[\\\[]\z)"},
      // A range that spans the separator may match it; so may one ending in it.
      {"[.-0]", GLOB, '/', '`', R"((?s)\A[.-0](?<!/)\z)"},
      {"[.-/]", GLOB, '/', '`', R"((?s)\A[.-/](?<!/)\z)"},
      {"[+-`]]", GLOB, '/', '`', R"((?s)\A[+-\]](?<!/)\z)"},
      {"[0-9]", GLOB, '/', '`', R"((?s)\A[0-9]\z)"},
      // POSIX class names.
      {"[[:alpha:]]", GLOB, '/', '`', R"((?s)\A[[:alpha:]]\z)"},
      {"[[:punct:]]", GLOB, '/', '`', R"((?s)\A[[:punct:]](?<!/)\z)"},
      {"[[:graph:]x]", GLOB, '.', '`', R"((?s)\A[[:graph:]x](?<!\.)\z)"},
      {"[[:word:][:space:]]", GLOB, '/', '`', R"((?s)\A[[:word:][:space:]]\z)"},
      {"[![:punct:]]", GLOB, '/', '`', R"((?s)\A[^/[:punct:]]\z)"},
      {"[[:foo:]]", GLOB, '/', '`', R"((?s)\A[\[:foo:]\]\z)"},
      {"[[:Alpha:]]", GLOB, '/', '`', R"((?s)\A[\[:Alpha:]\]\z)"},
      // Errors, at the position where they are found.
      {"[abc", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 4},
      {"[", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 1},
      {"[!", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 2},
      {"[]", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 2},
      {"[a-", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 3},
      {"[a-`", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 4},
      {"[`", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 2},
      {"x[a`]", GLOB, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 5},
      {"[z-a]", GLOB, '/', '`', nullptr, TAVIX_RC_SYNTAX, 4},
      {"ab[a-[:alpha:]]", GLOB, '/', '`', nullptr, TAVIX_RC_SYNTAX, 5},
  };
  run_table(cases, std::size(cases));
}

TEST(GlobConvert, Utf8) {
  // The reversed Greek range shows both readings. In UTF mode it runs from U+03C9 down to U+03B1
  // and fails at offset 6, after the second character. As bytes it is CF, the range 89 to CE, then
  // B1, which is in order and converts.
  static const GlobCase cases[] = {
      {"\xC3\xA9*", GLOB | UTF, '/', '`', "(?s)\\A\xC3\xA9(*COMMIT)[^/]*+\\z"},
      {"`\xC3\xA9", GLOB | UTF, '/', '`', "(?s)\\A\xC3\xA9\\z"},
      // Ranges compare code points in UTF mode and bytes otherwise.
      {"[\xCE\xB1-\xCF\x89]", GLOB | UTF, '/', '`', "(?s)\\A[\xCE\xB1-\xCF\x89]\\z"},
      {"[\xCF\x89-\xCE\xB1]", GLOB | UTF, '/', '`', nullptr, TAVIX_RC_SYNTAX, 6},
      {"[\xCF\x89-\xCE\xB1]", GLOB, '/', '`', "(?s)\\A[\xCF\x89-\xCE\xB1]\\z"},
      // Invalid UTF-8 is reported by the check, or tolerated without it.
      {"a\xC3", GLOB | UTF, '/', '`', nullptr, -3, 1},
      {"ab\xC3(", GLOB | UTF, '/', '`', nullptr, -8, 2},
      {"a\xC3", GLOB | UTF | NOCHECK, '/', '`', "(?s)\\Aa\xC3\\z"},
      {"[\xC3", GLOB | UTF | NOCHECK, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 2},
      {"[\xF4", GLOB | UTF | NOCHECK, '/', '`', nullptr, TAVIX_CERR_CLASS_NOT_CLOSED, 2},
  };
  run_table(cases, std::size(cases));
}

TEST(GlobConvert, NullContextUsesBackslashAndGraveAccent) {
  // One input shows both defaults: the star excludes a backslash, and the grave accent turns the
  // question mark into a literal.
  Outcome got = convert_every_way("*.txt`?", GLOB, nullptr);
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.text, R"((?s)\A[^\\]*?\.txt\?\z)");
}

// Only the low 8 bits of the context's characters count, and in UTF mode a
// separator or escape above 127 cannot be matched against whole characters.
// The setters cannot produce such values in the C locale, so the test sets
// the fields directly.
TEST(GlobConvert, ContextCharactersAboveAscii) {
  ConvertContextPtr context = make_convert_context('/', '`');
  context->glob_escape = 0xA7;
  Outcome got = convert_every_way("a\xA7*", GLOB, context.get());
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.text, R"((?s)\Aa\*\z)");
  // The escape is still 0xA7 here. The input doesn't contain it, yet the call fails at offset 0,
  // so the context is refused before any of the glob is converted.
  got = convert_every_way("a", GLOB | UTF, context.get());
  EXPECT_EQ(got.rc, TAVIX_RC_SYNTAX);
  EXPECT_EQ(got.offset, 0u);

  // The value is 0x121, whose low 8 bits are 0x21, the exclamation mark, so "!?" must convert to a
  // literal question mark.
  context->glob_escape = 0x100 | '!';
  got = convert_every_way("!?", GLOB, context.get());
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.text, R"((?s)\A\?\z)");
}

}  // namespace
}  // namespace tavix_test
