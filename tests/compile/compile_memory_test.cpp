// SPDX-License-Identifier: BSD-3-Clause
// Compiling under a failing allocator: each allocation a compile makes is
// refused in turn, and every run must either succeed or fail with 121,
// leaving nothing allocated. The patterns use each allocation the driver
// can make: the result block, a heap parsed-pattern buffer, a grown
// named-group list and a heap group-length cache.
#include <gtest/gtest.h>

#include <string>

#include "support/failing_allocator.h"
#include "tavix.h"

namespace tavix {
namespace {

using testing::FailingAllocator;
using testing::for_each_allocation_failure;

std::string many_groups(int n, bool named) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += named ? "(?<n" + std::to_string(i) + ">a)" : "(a)";
  }
  return s;
}

TEST(CompileMemory, EveryAllocationFailureIsReportedAndNothingLeaks) {
  struct Case {
    std::string pattern;
    size_t allocations;  // at least, not counting a verifying build's scratch
  };
  const Case cases[] = {
      {"abc", 1},
      {std::string(3000, 'x'), 2},                        // a heap parsed-pattern buffer
      {many_groups(30, true) + "\\k<n7>", 2},             // the named-group list grows
      {"(?<=x)" + many_groups(130, false) + "\\130", 2},  // a heap group-length cache
      {"(?<=(?1))" + many_groups(200, true) + std::string(1500, 'y') + "(?2)", 6},
  };
  for (const Case &c : cases) {
    const std::string &pattern = c.pattern;
    FailingAllocator fa;
    tavix_compile_context *ctx = tavix_compile_context_create_8(fa.general_context());
    ASSERT_NE(ctx, nullptr);
    const size_t allocations = for_each_allocation_failure(fa, [&] {
      int error = 0;
      size_t offset = 0;
      tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()),
                                         pattern.size(), 0, &error, &offset, ctx);
      if (fa.injected()) {
        EXPECT_EQ(code, nullptr) << pattern.substr(0, 30);
        EXPECT_EQ(error, TAVIX_CERR_NO_MEMORY) << pattern.substr(0, 30);
      } else {
        EXPECT_NE(code, nullptr) << pattern.substr(0, 30) << ": error " << error;
      }
      tavix_code_free_8(code);
    });
    EXPECT_GE(allocations, c.allocations) << pattern.substr(0, 30);
    tavix_compile_context_free_8(ctx);
  }
}

}  // namespace
}  // namespace tavix
