// SPDX-License-Identifier: BSD-3-Clause
// Start-of-match searches of generated code, in their vector and scalar
// forms, inline or through the runtime start search: every subject length up
// to a few blocks, the wanted text at every place or nowhere, every start
// offset, and the subject placed right after and right before a page that
// cannot be read. Both forms must give what the interpreter gives. And the
// start loop's searches change no result: with start optimisation off, the
// vector forms off, or by the interpreter, every match mode, first-line
// rule, offset limit, newline convention and invalid-UTF subject gives the
// same outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "jit/jit_gen_start.h"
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

struct Search {
  const char *pattern;
  uint32_t options;
  const char *wanted;  // what the search must find (as much as fits)
  uint8_t filler;      // a unit it must pass over
  // Every start offset (the inline vector forms shift out the units before
  // it), or only those at, just before and just after the wanted text.
  bool every_offset = true;
};

const Search searches[] = {
    {"q", 0, "q", 'x'},
    {"(?i)q", 0, "Q", 'p'},
    {"(?i)\\xe9", TAVIX_UCP, "\xC9", 0xE8},
    {"qa|q", 0, "q", 'a'},
    {"q", TAVIX_NO_START_OPT, "q", 'x'},
    {"[0-9]x?", 0, "5", 'a'},
    {"[a-c]|[x-z]|@", 0, "y", 'd'},
    {"\\d|[A-F]|_", 0, "_", 'G'},
    {"[0-9a-fA-F_]", 0, "B", 'g'},
    {"(?m)^x", 0, "\n", 'x'},
    {"(?m)^x|^\\n", 0, "\n", 'x'},
    {"(?m)^", TAVIX_ALT_CARET, "\n", 'x'},
    // Through the runtime search: literal prefixes, a required string that
    // starts every match, the literal after a leading run, a lead property.
    {"river|castle", 0, "castle", 'r', false},
    {"(?i)lamp", 0, "lAmP", 'l', false},
    {"quixotic", 0, "quixotic", 'q', false},
    {"[a-z]+ing", 0, "ing", 'i', false},
    {"\\p{Greek}", TAVIX_UTF, "\xCE\xB1", 'a', false},
    // Inline, with the required unit, the required string and the run skip.
    {"a.*z", 0, "z", 'a', false},
    {"(?i)b\\w*Q", 0, "q", 'b', false},
    {"(?m)^.*ab", 0, "ab", 'a', false},
    {"\\w+!", 0, "!", 'w', false},
    // Position sets: one unit at an offset, a pair (the second block of the
    // vector form unaligned, up to 11 units further), a skip table with and
    // without a checked position, the positions every alternative reaches.
    {"\\d\\d:\\d\\d", 0, "12:34", '9'},
    {"\\w[a-c]x\\d", 0, "_cx1", 'x'},
    {"(?i)q.z", 0, "Q-z", 'q'},
    {"\\dx\\dy", 0, "1x2y", 'x'},
    {"a.{10}b", 0, "a0123456789b", 'a'},
    {"[a-e][f-j][k-o][p-t]", 0, "bhmr", 'g'},
    {"[a-e][f-j][k-o][p-t]\\dx", 0, "bhmr5x", 'r'},
    {"(?:\\dabc|)[ab]x", 0, "bx", 'a'},
};
#if defined(__unix__)  // the page-edge subjects are made with mmap and mprotect
CodePtr compile_jit(const char *pattern, uint32_t options, bool vectors) {
  int error = 0;
  size_t offset = 0;
  CodePtr code(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern), TAVIX_ZERO_TERMINATED,
                               options, &error, &offset, nullptr));
  if (code == nullptr) return code;
  tavix::jit_set_vector_search(vectors);
  const int rc = tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FALLBACK);
  tavix::jit_set_vector_search(true);
  size_t size = 0;
  if (rc != 0 || tavix_pattern_info_8(code.get(), TAVIX_INFO_JIT_CODE_SIZE, &size) != 0 ||
      size == 0)
    return CodePtr(nullptr);
  return code;
}

TEST(JitStartSearch, VectorAndScalarFormsAgreeAtPageEdges) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *block = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  auto *base = static_cast<uint8_t *>(block);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  constexpr size_t longest = 40;

  for (const Search &s : searches) {
    CodePtr forms[2] = {compile_jit(s.pattern, s.options, true),
                        compile_jit(s.pattern, s.options, false)};
    ASSERT_NE(forms[0], nullptr) << s.pattern;
    ASSERT_NE(forms[1], nullptr) << s.pattern;
    MatchDataPtr md(tavix_match_data_create_from_pattern_8(forms[0].get(), nullptr));
    for (size_t n = 0; n <= longest; n++) {
      for (size_t at = 0; at <= n; at++) {  // at == n: the unit is absent
        for (uint8_t *subject : {base + page, base + 2 * page - n}) {
          std::memset(subject, s.filler, n);
          for (size_t k = 0; s.wanted[k] != 0 && at + k < n; k++)
            subject[at + k] = static_cast<uint8_t>(s.wanted[k]);
          for (size_t offset = 0; offset <= n; offset++) {
            if (!s.every_offset && offset > 1 && offset != n &&
                (offset + 1 < at || offset > at + 1))
              continue;
            for (uint32_t mode : {0u, static_cast<uint32_t>(TAVIX_PARTIAL_FALLBACK)}) {
              int rc = tavix_match_8(forms[0].get(), subject, n, offset,
                                     mode | TAVIX_INTERPRET_ONLY, md.get(), nullptr);
              const std::string expected = outcome(rc, md.get());
              for (int form = 0; form < 2; form++) {
                rc = tavix_match_8(forms[form].get(), subject, n, offset, mode, md.get(), nullptr);
                ASSERT_EQ(outcome(rc, md.get()), expected)
                    << s.pattern << (form == 0 ? " vector" : " scalar") << " length " << n
                    << " unit at " << at << " offset " << offset << " mode " << mode
                    << (subject == base + page ? " after" : " before") << " a guard page";
              }
            }
          }
        }
      }
    }
  }
  munmap(block, 3 * page);
}
#endif

// A pattern of the start-loop table below and the subjects it runs on.
struct StartCase {
  const char *pattern;
  uint32_t options;
  std::vector<std::string> subjects;
};

CodePtr compile_all_modes(const std::string &pattern, uint32_t options, bool vectors) {
  int error = 0;
  size_t offset = 0;
  CodePtr code(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(),
                               options, &error, &offset, nullptr));
  if (code == nullptr) return code;
  tavix::jit_set_vector_search(vectors);
  const int rc = tavix_jit_compile_8(
      code.get(), TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FALLBACK | TAVIX_JIT_PARTIAL_FIRST);
  tavix::jit_set_vector_search(true);
  return rc == 0 ? std::move(code) : CodePtr(nullptr);
}

// The outcome and, after a match, the mark.
std::string outcome_and_mark(int rc, tavix_match_data *md) {
  std::string s = outcome(rc, md);
  const uint8_t *mark = tavix_get_mark_8(md);
  if (rc > 0 && mark != nullptr) s += " mark " + std::string(reinterpret_cast<const char *>(mark));
  return s;
}

TEST(JitStartLoop, SearchesChangeNoResult) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const std::string prose =
      "the river bent; Castle Lantern\r\nsinging 7 a@b.c x-y@zz.org end, lamp\n"
      "[12] ab  quixotic az words then 5\r\rzz\nb--q B\n";
  const std::vector<std::string> text = {prose, "", "ab", "\r\n", "aaaaz\naz", "ing ing"};
  const std::vector<std::string> utf = {"\xCE\xB1\xCE\xB2 x \xCE\xB3!",
                                        "a\xFF\xCE\xB1"
                                        "b\xCE\xB1\xC0z",
                                        "\xCE\xB1"};
  const std::vector<std::string> positional = {prose,
                                               "",
                                               "ax12 bx9 cx34\r\nbx",
                                               "12:3 12:34:56",
                                               "Q-z q z qzz\nq\nz",
                                               "adgj- adg bfhk-",
                                               "\r\nbx",
                                               "abcbx 5abcax",
                                               "bhmr bhmq2x bhmr2x 1x2 3x4y",
                                               "ahlpahlp-x"};
  const StartCase cases[] = {
      {"river|castle|lamp", TAVIX_IGNORE_CASE, text},
      {"quixotic", 0, text},
      {"[a-z]+ing", 0, text},
      {"[\\w.+-]+@[\\w-]+\\.\\w+", 0, text},
      {"\\b\\w+(?=,)", 0, text},
      {"\\w+", 0, text},
      {"(\\w+\\s+){2}\\d", 0, text},
      {"(?m)^\\S+ (ab|\\[)", 0, text},
      {"(?m)^$", 0, text},
      {"a.*z", 0, text},
      {"(?i)b[^x]*Q", 0, text},
      {"\\d|end", 0, text},
      {"x?$", 0, text},
      {"\\G[a-c]", 0, text},
      {"(*MARK:m)a|z", 0, text},
      {"\\p{Greek}+", TAVIX_UTF, utf},
      {"(?i)\\x{3b2}|z", TAVIX_UTF, utf},
      {"\\w+\\W", TAVIX_UTF | TAVIX_MATCH_INVALID_UTF, utf},
      {"[^a]z|\\p{Greek}b?", TAVIX_MATCH_INVALID_UTF, utf},
      {"\\p{Greek}+", TAVIX_MATCH_INVALID_UTF, utf},
      {"\\x{3b1}\\x{3b2}|\\x{3b3}!|b\\x{3b1}", TAVIX_MATCH_INVALID_UTF, utf},
      {"\\w[a-c]x\\d\\d", 0, positional},
      {"\\d\\d:\\d\\d", 0, positional},
      {"(?i)q.z", 0, positional},
      {"\\dx\\dy", 0, positional},
      {"[a-e][f-j][k-o][p-t]-?", 0, positional},
      {"[a-e][f-j][k-o][p-t]\\dx", 0, positional},
      {"(?:\\dabc|)[ab]x", 0, positional},
      {"\\s[a-c]x", 0, positional},
  };
  // Newline conventions, and the first-line and offset-limit rules.
  const char *heads[] = {"", "(*CRLF)", "(*ANYCRLF)", "(*CR)"};
  const uint32_t extras[] = {0, TAVIX_START_IN_FIRST_LINE, TAVIX_USE_OFFSET_LIMIT};
  const uint32_t modes[] = {0, TAVIX_PARTIAL_FALLBACK, TAVIX_PARTIAL_FIRST};
  tavix_match_context *mctx = tavix_match_context_create_8(nullptr);
  ASSERT_NE(mctx, nullptr);
  for (const StartCase &c : cases) {
    for (const char *head : heads) {
      for (uint32_t extra : extras) {
        const std::string pattern = std::string(head) + c.pattern;
        const uint32_t options = c.options | extra;
        CodePtr forms[3] = {compile_all_modes(pattern, options, true),
                            compile_all_modes(pattern, options, false),
                            compile_all_modes(pattern, options | TAVIX_NO_START_OPT, true)};
        for (const CodePtr &form : forms) ASSERT_NE(form, nullptr) << pattern;
        MatchDataPtr md(tavix_match_data_create_from_pattern_8(forms[0].get(), nullptr));
        for (const std::string &subject : c.subjects) {
          const auto *s = reinterpret_cast<const uint8_t *>(subject.data());
          for (size_t limit : {size_t{3}, size_t{40}}) {
            if (extra != TAVIX_USE_OFFSET_LIMIT && limit != 3) continue;
            tavix_set_offset_limit_8(mctx, extra == TAVIX_USE_OFFSET_LIMIT ? limit : TAVIX_UNSET);
            for (size_t offset = 0; offset <= subject.size(); offset++) {
              for (uint32_t mode : modes) {
                int rc = tavix_match_8(forms[0].get(), s, subject.size(), offset,
                                       mode | TAVIX_INTERPRET_ONLY, md.get(), mctx);
                const std::string expected = outcome_and_mark(rc, md.get());
                for (int form = 0; form < 3; form++) {
                  rc = tavix_match_8(forms[form].get(), s, subject.size(), offset, mode, md.get(),
                                     mctx);
                  ASSERT_EQ(outcome_and_mark(rc, md.get()), expected)
                      << pattern << " options " << options << " form " << form << " subject "
                      << testing::PrintToString(subject) << " offset " << offset << " mode " << mode
                      << " limit " << limit;
                }
              }
            }
          }
        }
      }
    }
  }
  tavix_match_context_free_8(mctx);
}

// Where the interpreter's search makes an attempt that cannot match (at the
// first line's end, at the last first unit before a missing required one),
// a pattern with callouts or marks sees it: the generated code makes it too.
TEST(JitStartLoop, CalloutsSeeTheAttemptsTheInterpreterMakes) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  struct Case {
    const char *pattern;
    uint32_t options;
    const char *subject;
  };
  const Case cases[] = {
      {"(?C1)a", TAVIX_START_IN_FIRST_LINE, "xyz\nab"},
      {"(?C1)[ab]c", TAVIX_START_IN_FIRST_LINE, "xyz\nbc"},
      {"(?C1)\"[^\"]*\"", 0, "x \"a\" \"b"},
      {"(?i)(?C1)q.*Q", 0, "q q"},
  };
  tavix_match_context *mctx = tavix_match_context_create_8(nullptr);
  ASSERT_NE(mctx, nullptr);
  int calls = 0;
  tavix_set_callout_8(
      mctx, [](tavix_callout_info *, void *data) { return ++*static_cast<int *>(data), 0; },
      &calls);
  for (const Case &c : cases) {
    CodePtr code = compile_all_modes(c.pattern, c.options, true);
    ASSERT_NE(code, nullptr) << c.pattern;
    MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
    const auto *s = reinterpret_cast<const uint8_t *>(c.subject);
    const size_t n = std::strlen(c.subject);
    for (size_t offset = 0; offset <= n; offset++) {
      std::string seen[2];
      for (int jit = 0; jit < 2; jit++) {
        calls = 0;
        const int rc =
            tavix_match_8(code.get(), s, n, offset, jit ? 0 : TAVIX_INTERPRET_ONLY, md.get(), mctx);
        seen[jit] = outcome(rc, md.get()) + " callouts " + std::to_string(calls);
      }
      EXPECT_EQ(seen[1], seen[0]) << c.pattern << " offset " << offset;
    }
  }
  tavix_match_context_free_8(mctx);
}

}  // namespace
