// SPDX-License-Identifier: BSD-3-Clause
// The failing allocator. Each block carries a small header (a tag and its
// size) in front of what the caller sees. The tag is a best-effort check that
// a block comes back through the functions that made it, once; the sanitizer
// build reports such faults precisely.
#include "support/failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace tavix::testing {
namespace {

constexpr uint64_t LIVE_TAG = 0x4641494C4C495645;  // live block
constexpr uint64_t DEAD_TAG = 0x4641494C44454144;  // released block

struct alignas(std::max_align_t) BlockHeader {
  uint64_t tag;
  size_t size;
};

}  // namespace

FailingAllocator::FailingAllocator() : general_context_{{allocate, release, this}} {}

FailingAllocator::~FailingAllocator() {
  EXPECT_EQ(live_, 0u) << "blocks still live when the failing allocator went away";
}

void FailingAllocator::fail_at(size_t n, bool and_later) {
  fail_at_ = n;
  and_later_ = and_later;
  allocations_ = 0;
  injected_ = false;
}

void *FailingAllocator::allocate(size_t size, void *self) {
  auto *fa = static_cast<FailingAllocator *>(self);
  fa->allocations_++;
  if (fa->fail_at_ != 0 &&
      (fa->allocations_ == fa->fail_at_ || (fa->and_later_ && fa->allocations_ > fa->fail_at_))) {
    fa->injected_ = true;
    return nullptr;
  }
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto *header = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->tag = LIVE_TAG;
  header->size = size;
  fa->live_++;
  fa->live_bytes_ += size;
  return header + 1;
}

void FailingAllocator::release(void *block, void *self) {
  if (block == nullptr) return;
  auto *fa = static_cast<FailingAllocator *>(self);
  auto *header = static_cast<BlockHeader *>(block) - 1;
  if (header->tag != LIVE_TAG) {
    ADD_FAILURE() << (header->tag == DEAD_TAG ? "block released twice"
                                              : "block not from this allocator");
    return;
  }
  header->tag = DEAD_TAG;
  fa->live_--;
  fa->live_bytes_ -= header->size;
  std::free(header);
}

size_t for_each_allocation_failure(FailingAllocator &fa, const std::function<void()> &body) {
  // A bound that no call under test comes near; it only stops a runaway loop.
  constexpr size_t MAX_RUNS = 100000;
  for (size_t n = 1; n <= MAX_RUNS; n++) {
    const size_t before = fa.live();
    fa.fail_at(n);
    body();
    const bool injected = fa.injected();
    const size_t made = fa.allocations();
    fa.fail_at(0);
    EXPECT_EQ(fa.live(), before) << "leak with allocation " << n << " failing";
    if (!injected) return made;
  }
  ADD_FAILURE() << "allocation failures still being injected after " << MAX_RUNS << " runs";
  return 0;
}

}  // namespace tavix::testing
