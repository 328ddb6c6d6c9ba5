// SPDX-License-Identifier: BSD-3-Clause
// The failing allocator itself: it must refuse exactly the allocations it is
// told to, and its loop must notice a leak, or every allocation-failure test
// built on it proves nothing.
#include "support/failing_allocator.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace tavix::testing {
namespace {

TEST(FailingAllocator, FailsTheChosenAllocation) {
  FailingAllocator fa;
  MemoryFunctions mf = fa.functions();
  fa.fail_at(2);
  void *a = mf.alloc(8);
  void *b = mf.alloc(8);
  void *c = mf.alloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_TRUE(fa.injected());
  EXPECT_EQ(fa.allocations(), 3u);
  EXPECT_EQ(fa.live(), 2u);
  EXPECT_EQ(fa.live_bytes(), 16u);
  mf.free(a);
  mf.free(c);

  fa.fail_at(1, /*and_later=*/true);
  EXPECT_EQ(mf.alloc(1), nullptr);
  EXPECT_EQ(mf.alloc(1), nullptr);
  fa.fail_at(0);
  void *d = mf.alloc(1);
  EXPECT_NE(d, nullptr);
  EXPECT_FALSE(fa.injected());
  mf.free(d);
  EXPECT_EQ(fa.live(), 0u);
}

TEST(FailingAllocator, LoopRunsEveryFailurePointAndStops) {
  FailingAllocator fa;
  MemoryFunctions mf = fa.functions();
  int runs = 0;
  size_t made = for_each_allocation_failure(fa, [&] {
    runs++;
    void *blocks[3] = {};
    for (void *&b : blocks) b = mf.alloc(4);
    for (void *b : blocks) mf.free(b);
  });
  EXPECT_EQ(runs, 4);  // failing the 1st, 2nd and 3rd, then one clean run
  EXPECT_EQ(made, 3u);
}

TEST(FailingAllocator, LoopReportsALeakOnTheFailurePath) {
  EXPECT_NONFATAL_FAILURE(
      {
        FailingAllocator fa;
        MemoryFunctions mf = fa.functions();
        void *kept = nullptr;
        for_each_allocation_failure(fa, [&] {
          void *a = mf.alloc(4);
          void *b = mf.alloc(4);
          if (b == nullptr && a != nullptr) {
            kept = a;  // the fault under test: a is not released on this path
            return;
          }
          mf.free(a);
          mf.free(b);
        });
        // Release the "leaked" block so only the loop's report remains.
        mf.free(kept);
      },
      "leak with allocation 2 failing");
}

}  // namespace
}  // namespace tavix::testing
