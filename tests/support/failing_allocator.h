// SPDX-License-Identifier: BSD-3-Clause
// Memory functions for tests that fail a chosen allocation and count the
// blocks that are still live, so a test can show that a call whose
// allocation fails returns its documented error and leaks nothing.
//
// Typical use:
//
//   FailingAllocator fa;
//   for_each_allocation_failure(fa, [&] {
//     tavix_match_context *m = tavix_match_context_create_8(fa.general_context());
//     if (fa.injected()) {
//       EXPECT_EQ(m, nullptr);
//     } else {
//       ASSERT_NE(m, nullptr);
//       tavix_match_context_free_8(m);
//     }
//   });
//
// for_each_allocation_failure runs the body with the 1st, 2nd, 3rd, ...
// allocation failing until a run goes through without a failure injected,
// and after every run expects the live-block count back where it started.
#ifndef TAVIX_TESTS_SUPPORT_FAILING_ALLOCATOR_H
#define TAVIX_TESTS_SUPPORT_FAILING_ALLOCATOR_H

#include <cstddef>
#include <functional>

#include "frame/context.h"
#include "frame/memory.h"

namespace tavix::testing {

class FailingAllocator {
 public:
  FailingAllocator();
  FailingAllocator(const FailingAllocator &) = delete;
  FailingAllocator &operator=(const FailingAllocator &) = delete;
  // Blocks still live at destruction are reported as a test failure.
  ~FailingAllocator();

  // Arms the allocator: the n-th allocation from now (1-based) fails; with
  // `and_later`, every allocation after it fails too. 0 disarms it.
  void fail_at(size_t n, bool and_later = false);

  // Allocations attempted since the last fail_at (failed ones included).
  size_t allocations() const { return allocations_; }
  // Whether an allocation has been refused since the last fail_at.
  bool injected() const { return injected_; }
  // Blocks obtained and not yet released.
  size_t live() const { return live_; }
  // Bytes in live blocks.
  size_t live_bytes() const { return live_bytes_; }

  // The triple that allocates through this object.
  MemoryFunctions functions() { return {allocate, release, this}; }
  // A general context carrying that triple. It lives inside this object (it
  // is not allocated), so it must not be passed to a free function.
  tavix_general_context *general_context() { return &general_context_; }

  static void *allocate(size_t size, void *self);
  static void release(void *block, void *self);

 private:
  tavix_general_context general_context_;
  size_t fail_at_ = 0;
  bool and_later_ = false;
  size_t allocations_ = 0;
  bool injected_ = false;
  size_t live_ = 0;
  size_t live_bytes_ = 0;
};

// Runs `body` with the 1st, 2nd, ... allocation of `fa` failing, until a run
// in which no failure was injected, and expects no change in the number of
// live blocks across each run. Returns the number of allocations the last
// (complete) run made. The body decides what the call must return in each
// case by asking fa.injected().
size_t for_each_allocation_failure(FailingAllocator &fa, const std::function<void()> &body);

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_SUPPORT_FAILING_ALLOCATOR_H
