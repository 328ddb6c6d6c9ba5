// SPDX-License-Identifier: BSD-3-Clause
// POSIX conversion: each row is a basic or extended expression and the
// converted pattern, or the error code (always reported at the input length).
#include <gtest/gtest.h>

#include "convert_helpers.h"

namespace tavix_test {
namespace {

constexpr uint32_t BOTH = BRE | ERE;  // a row that holds for either syntax

struct PosixCase {
  std::string_view input;
  uint32_t syntax;
  std::string_view expected;  // without the leading (*NUL); empty for errors
  int rc = 0;
};

void run_table(const PosixCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const PosixCase &c = cases[i];
    for (uint32_t syntax : {BRE, ERE}) {
      if ((c.syntax & syntax) == 0) continue;
      const char *name = syntax == BRE ? "basic " : "extended ";
      Outcome got = convert_every_way(c.input, syntax, nullptr);
      if (c.rc == 0) {
        std::string expected = "(*NUL)" + std::string(c.expected);
        EXPECT_EQ(got.rc, 0) << name << c.input;
        EXPECT_EQ(got.text, expected) << name << c.input;
        EXPECT_EQ(got.offset, expected.size()) << name << c.input;
      } else {
        EXPECT_EQ(got.rc, c.rc) << name << c.input;
        EXPECT_EQ(got.offset, c.input.size()) << name << c.input;
      }
    }
  }
}

TEST(PosixConvert, Basic) {
  static const PosixCase cases[] = {
      {"^a*b$", BRE, "^a*b$"},
      {"*a", BRE, R"(\*a)"},
      {"**a", BRE, R"(\**a)"},
      {"a**", BRE, "a*"},
      {"^*a", BRE, R"(^\*a)"},
      {"a^b", BRE, R"(a\^b)"},
      {"^^", BRE, R"(^\^)"},
      {R"(a\(b\)\1)", BRE, R"(a(b)\1)"},
      {R"(\(^a\))", BRE, "(^a)"},
      {R"(\(*a\))", BRE, R"((\*a))"},
      {R"(\(\)*)", BRE, "()*"},
      {R"(\(\)^)", BRE, R"(()\^)"},
      {"a{2}", BRE, R"(a\{2\})"},
      {R"(a\{2\})", BRE, "a{2}"},
      {"a|b+c?", BRE, R"(a\|b\+c\?)"},
      {"(a)", BRE, R"(\(a\))"},
      {R"(\.\*\[\\\a\|)", BRE, R"(\.\*\[\\a\|)"},
      {"a.c$", BRE, "a.c$"},
      // A class is an atom: a star after it repeats it.
      {"[a]*", BRE, "[a]*"},
      {"a*[b]*", BOTH, "a*[b]*"},
  };
  run_table(cases, std::size(cases));
}

TEST(PosixConvert, Extended) {
  static const PosixCase cases[] = {
      {"(a|b)+", ERE, "(a|b)+"},
      {"a)", ERE, R"(a\))"},
      {"(a))", ERE, R"((a)\))"},
      {"((a))", ERE, "((a))"},
      {"a{2,3}?^", ERE, "a{2,3}?^"},
      {"a**b", ERE, "a*b"},
      {"^*", ERE, "^*"},
      {R"(\(\)\1\{)", ERE, R"(\(\)1\{)"},
      {R"(\a\.)", ERE, R"(a\.)"},
  };
  run_table(cases, std::size(cases));
}

TEST(PosixConvert, Classes) {
  static const PosixCase cases[] = {
      {"[^]a-c]", BOTH, "[^]a-c]"},
      {"[]]", BOTH, "[]]"},
      {"[[:alpha:]x]", BOTH, "[[:alpha:]x]"},
      // ":]" closes the name, not the class.
      {"[[:alpha:]]x", BOTH, "[[:alpha:]]x"},
      {"[[:a]b]", BOTH, R"([[:a]b\])"},
      {"[[x]", BOTH, "[[x]"},
      // No escapes in a class: a backslash stands for itself.
      {R"([\]a)", BOTH, R"([\\]a)"},
      {"[.*+?(|{$^]", BOTH, "[.*+?(|{$^]"},
      {"[abc", BOTH, "", TAVIX_CERR_CLASS_NOT_CLOSED},
      {"[", BOTH, "", TAVIX_CERR_CLASS_NOT_CLOSED},
      {"[^", BOTH, "", TAVIX_CERR_CLASS_NOT_CLOSED},
      {"[]", BOTH, "", TAVIX_CERR_CLASS_NOT_CLOSED},
      {"[^]", BOTH, "", TAVIX_CERR_CLASS_NOT_CLOSED},
      {"[[:alpha:]", BOTH, "", TAVIX_CERR_CLASS_NOT_CLOSED},
      {R"([a\)", BOTH, "", TAVIX_CERR_CLASS_NOT_CLOSED},
  };
  run_table(cases, std::size(cases));
}

TEST(PosixConvert, BackslashAtEndAndOddBytes) {
  using namespace std::string_view_literals;
  static const PosixCase cases[] = {
      {R"(a\)", BOTH, "", TAVIX_CERR_BACKSLASH_AT_END},
      {R"(\)", BOTH, "", TAVIX_CERR_BACKSLASH_AT_END},
      {"", BOTH, ""},
      // NUL and bytes above 127 are ordinary characters.
      {"a\0b"sv, BOTH, "a\0b"sv},
      {"\xC3\xA9*", BOTH, "\xC3\xA9*"},
  };
  run_table(cases, std::size(cases));
}

}  // namespace
}  // namespace tavix_test
