// SPDX-License-Identifier: BSD-3-Clause
// Start-of-match searches of generated code, in their vector and scalar
// forms: every subject length up to a few blocks, the wanted unit at every
// place or nowhere, every start offset, and the subject placed right after
// and right before a page that cannot be read. Both forms must give what the
// interpreter gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
  uint8_t wanted;  // a unit the search must find
  uint8_t filler;  // a unit it must pass over
};

const Search searches[] = {
    {"q", 0, 'q', 'x'},
    {"(?i)q", 0, 'Q', 'p'},
    {"(?i)\\xe9", TAVIX_UCP, 0xC9, 0xE8},
    {"qa|q", 0, 'q', 'a'},
    {"q", TAVIX_NO_START_OPT, 'q', 'x'},
    {"[0-9]x?", 0, '5', 'a'},
    {"[a-c]|[x-z]|@", 0, 'y', 'd'},
    {"\\d|[A-F]|_", 0, '_', 'G'},
    {"[0-9a-fA-F_]", 0, 'B', 'g'},
    {"(?m)^x", 0, '\n', 'x'},
    {"(?m)^x|^\\n", 0, '\n', 'x'},
    {"(?m)^", TAVIX_ALT_CARET, '\n', 'x'},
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
          if (at < n) subject[at] = s.wanted;
          for (size_t offset = 0; offset <= n; offset++) {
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

}  // namespace
