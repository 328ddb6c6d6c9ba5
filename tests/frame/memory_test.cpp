// SPDX-License-Identifier: BSD-3-Clause
// The memory-function triple and its RAII holder.
#include "frame/memory.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

// Checks that a MemoryBlock gives its memory back once, through the functions it was made with,
// and that size arithmetic reports overflow. Both callbacks keep their count of live blocks in a
// Counting reached through the data pointer.
struct Counting {
  int live = 0;
};

void *counting_allocate(size_t size, void *data) {
  ++static_cast<Counting *>(data)->live;
  return default_allocate(size, nullptr);
}
void counting_release(void *block, void *data) {
  --static_cast<Counting *>(data)->live;
  default_release(block, nullptr);
}

TEST(MemoryBlock, ReleasesThroughItsOwnFunctions) {
  Counting c;
  MemoryFunctions mf{counting_allocate, counting_release, &c};
  {
    MemoryBlock b(mf, 16);
    ASSERT_TRUE(b);
    EXPECT_EQ(c.live, 1);
    MemoryBlock moved = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c.live, 1);
  }
  EXPECT_EQ(c.live, 0);
  MemoryBlock kept(mf, 8);
  // take() hands the block to the caller, so the count stays at 1 until the explicit free.
  void *p = kept.take();
  EXPECT_EQ(c.live, 1);
  mf.free(p);
  EXPECT_EQ(c.live, 0);
}

TEST(SizeArithmetic, DetectsOverflow) {
  size_t r;
  EXPECT_TRUE(size_add(1, 2, &r));
  EXPECT_EQ(r, 3u);
  EXPECT_FALSE(size_add(SIZE_MAX, 1, &r));
  // Doubling SIZE_MAX / 2 + 1 gives SIZE_MAX + 1, one too many; doubling SIZE_MAX / 2 gives
  // SIZE_MAX - 1, which fits.
  EXPECT_FALSE(size_mul(SIZE_MAX / 2 + 1, 2, &r));
  EXPECT_TRUE(size_mul(SIZE_MAX / 2, 2, &r));
}

}  // namespace
}  // namespace tavix
