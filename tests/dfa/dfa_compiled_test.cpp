// SPDX-License-Identifier: BSD-3-Clause
// The DFA matcher on compiled patterns: the documented cases, and the
// invariant that ties it to the interpreter. For a pattern without atomic
// groups, possessive repeats, verbs, \K and recursion, both find their match
// at the same start, and the interpreter's match end is one of the DFA's
// match ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/format.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

struct Compiled {
  tavix_code *code = nullptr;
  explicit Compiled(const std::string &pattern, uint32_t options = 0) {
    int error = 0;
    size_t offset = 0;
    code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(),
                           options, &error, &offset, nullptr);
    EXPECT_NE(code, nullptr) << pattern << ": error " << error << " at " << offset;
  }
  ~Compiled() { tavix_code_free_8(code); }
  Compiled(const Compiled &) = delete;
  Compiled &operator=(const Compiled &) = delete;
};

struct Result {
  int rc;
  std::vector<size_t> ov;
};

Result dfa(const tavix_code *code, const std::string &subject, uint32_t options = 0,
           uint32_t pairs = 20) {
  tavix_match_data *md = tavix_match_data_create_8(pairs, nullptr);
  std::vector<int32_t> ws(1000, 0);
  Result r;
  r.rc = tavix_dfa_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                           0, options, md, nullptr, ws.data(), ws.size());
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  const size_t n = r.rc > 0 ? static_cast<size_t>(r.rc) : r.rc == 0 ? pairs : r.rc == -2 ? 1 : 0;
  r.ov.assign(ov, ov + 2 * n);
  tavix_match_data_free_8(md);
  return r;
}

TEST(DfaCompiled, DocumentedCases) {
  struct Row {
    const char *pattern;
    uint32_t compile_options;
    const char *subject;
    uint32_t options;
    int rc;
    std::vector<size_t> ov;
  };
  const std::vector<Row> rows = {
      {"a|ab|abc", 0, "abcd", 0, 3, {0, 3, 0, 2, 0, 1}},
      {"(a)\\1", 0, "aa", 0, TAVIX_RC_DFA_UNSUPPORTED_ITEM, {}},
      {"(a)\\1", 0, "xy", 0, TAVIX_RC_NO_MATCH, {}},
      {"(a)(?(1)a|b)", 0, "ab", 0, TAVIX_RC_DFA_UNSUPPORTED_CONDITION, {}},
      {"(?(R)a|b)", 0, "b", 0, 1, {0, 1}},
      {"a*+a", 0, "aaa", 0, TAVIX_RC_NO_MATCH, {}},
      {"x(?=yz)", 0, "xyz", 0, 1, {0, 1}},
      {"a?", 0, "b", TAVIX_NOTEMPTY, TAVIX_RC_NO_MATCH, {}},
      {"abc\\z", 0, "ab", TAVIX_PARTIAL_FIRST, TAVIX_RC_PARTIAL, {0, 2}},
      {"abc", 0, "xxabcabc", 0, 1, {2, 5}},
      {"a+", TAVIX_NO_AUTO_POSSESS, "aaa", 0, 3, {0, 3, 0, 2, 0, 1}},
      {"a+", TAVIX_NO_AUTO_POSSESS, "aaa", TAVIX_DFA_STOP_AT_SHORTEST, 1, {0, 1}},
      {"abc", 0, "xab", TAVIX_PARTIAL_FIRST, TAVIX_RC_PARTIAL, {1, 3}},
      {"(?>a|ab)c", 0, "abc", 0, 1, {0, 3}},
      {"(a(?1)?b)", 0, "aaabbb", 0, 1, {0, 6}},
      {"\\d+(?:\\.\\d+)?", TAVIX_NO_AUTO_POSSESS, "pi 3.14", 0, 3, {3, 7, 3, 6, 3, 4}},
      {"\\d+(?:\\.\\d+)?", 0, "pi 3.14", 0, 2, {3, 7, 3, 4}},
      {"a+", 0, "aaa", 0, 1, {0, 3}},
      {"(?i)caf\\x{e9}", TAVIX_UTF, "CAF\xC3\x89!", 0, 1, {0, 5}},
      {"^b", TAVIX_LINE_ANCHORS, "a\nb", 0, 1, {2, 3}},
      // Where CR LF is a newline, no start between CR and LF is chosen by the
      // bumpalong or a skip (bitmap, line start) unless the pattern has an
      // explicit CR or LF; the start-of-match optimisations change nothing.
      {"(*CRLF)[\\x09-\\x0b]", 0, "a\r\nb", 0, TAVIX_RC_NO_MATCH, {}},
      {"(*ANY)[\\x09-\\x0b]", 0, "a\r\nb", 0, TAVIX_RC_NO_MATCH, {}},
      {"(*ANYCRLF)[\\x09-\\x0b]", TAVIX_NO_START_OPT, "a\r\nb", 0, TAVIX_RC_NO_MATCH, {}},
      {"(*LF)[\\x09-\\x0b]", 0, "a\r\nb", 0, 1, {2, 3}},
      {"(*CRLF)\\n", 0, "a\r\nb", 0, 1, {2, 3}},
      {"(*CRLF).*?\\n", 0, "kA\r\nA", 0, 1, {3, 4}},
      {"(*CRLF).*?\\n", TAVIX_NO_START_OPT, "kA\r\nA", 0, 1, {3, 4}},
      {"(*ANY).*?\\n", 0, "kA\r\nA", 0, 1, {3, 4}},
      {"(*ANYCRLF).*?\\n", TAVIX_NO_START_OPT, "kA\r\nA", 0, 1, {3, 4}},
  };
  for (const Row &r : rows) {
    Compiled c(r.pattern, r.compile_options);
    if (c.code == nullptr) continue;
    Result got = dfa(c.code, r.subject, r.options);
    EXPECT_EQ(got.rc, r.rc) << r.pattern << " on " << r.subject;
    if (got.rc == r.rc) {
      EXPECT_EQ(got.ov, r.ov) << r.pattern << " on " << r.subject;
    }
  }
}

// A recursion's matches are collected in a local ovector of 500 pairs; more
// than that is an error of its own.
TEST(DfaCompiled, TooManyRecursionMatches) {
  Compiled c("(?1)(a*)", TAVIX_NO_AUTO_POSSESS);
  ASSERT_NE(c.code, nullptr);
  EXPECT_EQ(dfa(c.code, std::string(600, 'a')).rc, TAVIX_RC_DFA_RECURSION);
  EXPECT_EQ(dfa(c.code, std::string(100, 'a')).rc, 0) << "more matches than the ovector holds";
}

TEST(DfaCompiled, ContinueMatchesWholeSubject) {
  Compiled c("abc");
  ASSERT_NE(c.code, nullptr);
  tavix_match_data *md = tavix_match_data_create_8(4, nullptr);
  std::vector<int32_t> ws(100, 0);
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  EXPECT_EQ(tavix_dfa_match_8(c.code, reinterpret_cast<const uint8_t *>("xab"), 3, 0,
                              TAVIX_PARTIAL_FIRST, md, nullptr, ws.data(), ws.size()),
            TAVIX_RC_PARTIAL);
  EXPECT_EQ(ov[0], 1u);
  EXPECT_EQ(ov[1], 3u);
  EXPECT_EQ(tavix_dfa_match_8(c.code, reinterpret_cast<const uint8_t *>("c"), 1, 0,
                              TAVIX_PARTIAL_FIRST | TAVIX_DFA_CONTINUE, md, nullptr, ws.data(),
                              ws.size()),
            1);
  EXPECT_EQ(ov[0], 0u);
  EXPECT_EQ(ov[1], 1u);
  tavix_match_data_free_8(md);
}

// A subject fed in two pieces, the first with a hard partial match and the
// second continuing it, gives the matches of the whole subject (anchored at
// its start) that end inside the second piece, shifted by the first piece's
// length. (A lookahead cannot look across the boundary: it is decided at the
// end of the first piece, so none is split here.)
TEST(DfaCompiled, PiecesGiveTheMatchesOfTheWhole) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"abc", "abc"},
      {"ab|abcd", "abcd"},
      {"a(b|cd)+e", "abcdbe"},
      {"x\\d{2,4}", "x12345"},
      {"(?:ab)*c", "ababc"},
      {"a.*?z", "abcz"},
      {"\\w+\\s", "word "},
      {"b(?=c)|abc", "abc"},
      {"a(?:b(?R)?c)?", "abbccx"},
      {"caf\\x{e9}s?", "caf\xC3\xA9s"},
  };
  for (const auto &row : rows) {
    Compiled c(row.first, TAVIX_UTF);
    if (c.code == nullptr) continue;
    const std::string &subject = row.second;
    const Result whole = dfa(c.code, subject, TAVIX_ANCHOR_START);
    ASSERT_GT(whole.rc, 0) << row.first;
    for (size_t split = 1; split < subject.size(); split++) {
      if ((static_cast<uint8_t>(subject[split]) & 0xC0) == 0x80) continue;  // inside a character
      tavix_match_data *md = tavix_match_data_create_8(20, nullptr);
      std::vector<int32_t> ws(1000, 0);
      const std::string first = subject.substr(0, split), second = subject.substr(split);
      int rc = tavix_dfa_match_8(c.code, reinterpret_cast<const uint8_t *>(first.data()),
                                 first.size(), 0, TAVIX_PARTIAL_FIRST | TAVIX_ANCHOR_START, md,
                                 nullptr, ws.data(), ws.size());
      const std::string what = "/" + row.first + "/ split at " + std::to_string(split);
      std::vector<size_t> expected;
      for (size_t i = 1; i < whole.ov.size(); i += 2)
        if (whole.ov[i] > split) expected.push_back(whole.ov[i] - split);
      if (rc != TAVIX_RC_PARTIAL) {
        EXPECT_TRUE(expected.empty()) << what << ": first piece gave " << rc;
        tavix_match_data_free_8(md);
        continue;
      }
      rc =
          tavix_dfa_match_8(c.code, reinterpret_cast<const uint8_t *>(second.data()), second.size(),
                            0, TAVIX_DFA_CONTINUE, md, nullptr, ws.data(), ws.size());
      std::vector<size_t> ends;
      const size_t *ov = tavix_get_ovector_pointer_8(md);
      for (int i = 0; i < rc; i++) {
        EXPECT_EQ(ov[2 * i], 0u) << what;
        if (ov[2 * i + 1] > 0) ends.push_back(ov[2 * i + 1]);
      }
      EXPECT_EQ(ends, expected) << what;
      tavix_match_data_free_8(md);
    }
  }
}

// The interpreter and the DFA matcher over a grid of patterns and subjects.
TEST(DfaCompiled, AgreesWithTheInterpreter) {
  const std::vector<std::string> patterns = {
      "a",           "ab|a",     "a*b",          "a+?b",    "(a|b)*c", "x(a|bc)+y", "[a-c]{2,3}",
      "\\w+\\s\\w+", "^a|b$",    "(?m)^b$",      "a.c",     "(?s)a.c", "\\bb",      "b\\B",
      "a(?=b)",      "a(?!b)",   "(?<=a)b",      "(?<!a)b", "(a)?b",   "(?:ab){2}", "a{2,}",
      "a{0,2}b",     "\\d{1,3}", "(?i)AB",       "[^a]+",   "\\Aab",   "ab\\Z",     "ab\\z",
      "\\Gb",        "(?:a|)+b", "(?(?=a)ab|c)", "a\\Rb",   "\\h+",    "x*",        "(?:)",
      "c|a(b|)",
  };
  const std::vector<std::string> subjects = {
      "",    "a",    "b",      "ab",  "ba",  "aab",    "abab", "abc", "xbcay",
      "cab", "a\nb", "a\r\nb", "a b", "aaa", "xyz 12", "a\tb", "ac",  "ABab",
  };
  for (const std::string &pattern : patterns) {
    for (uint32_t compile_options : {0u, static_cast<uint32_t>(TAVIX_NO_AUTO_POSSESS)}) {
      Compiled c(pattern, compile_options);
      if (c.code == nullptr) continue;
      tavix_match_data *md = tavix_match_data_create_8(20, nullptr);
      for (const std::string &subject : subjects) {
        const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
        const int irc = tavix_match_8(c.code, s, subject.size(), 0, 0, md, nullptr);
        const size_t *ov = tavix_get_ovector_pointer_8(md);
        const size_t istart = ov[0], iend = ov[1];
        Result d = dfa(c.code, subject);
        const std::string what = "/" + pattern + "/ on \"" + subject + "\"";
        ASSERT_EQ(irc >= 0, d.rc >= 0) << what << ": interpreter " << irc << ", DFA " << d.rc;
        if (irc < 0) {
          EXPECT_EQ(irc, d.rc) << what;
          continue;
        }
        ASSERT_GE(d.ov.size(), 2u) << what;
        EXPECT_EQ(d.ov[0], istart) << what;
        bool found = false;
        for (size_t i = 0; i + 1 < d.ov.size(); i += 2) {
          EXPECT_EQ(d.ov[i], istart) << what;
          if (d.ov[i + 1] == iend) found = true;
          if (i >= 2) {
            EXPECT_LT(d.ov[i + 1], d.ov[i - 1]) << what << ": longest first";
          }
        }
        EXPECT_TRUE(found) << what << ": interpreter end " << iend;
      }
      tavix_match_data_free_8(md);
    }
  }
}

}  // namespace
}  // namespace tavix::testing
