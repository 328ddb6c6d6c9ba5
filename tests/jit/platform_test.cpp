// SPDX-License-Identifier: BSD-3-Clause
// The platform layer: page size, reserve/commit/decommit/release, executable
// chunks, the first-use mutex under contention, compare-exchange, and the
// processor features.
#include "jit/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace tavix {
namespace {

TEST(Platform, PageSize) {
  size_t page = platform_page_size();
  EXPECT_GE(page, 4096u);
  EXPECT_EQ(page & (page - 1), 0u) << "a power of two";
  EXPECT_EQ(platform_page_size(), page) << "cached";
}

TEST(Platform, ReserveCommitDecommitRelease) {
  size_t page = platform_page_size();
  size_t size = 16 * page;
  auto *base = static_cast<uint8_t *>(platform_reserve(size));
  ASSERT_NE(base, nullptr);
  // commit the top two pages, as a downward-growing stack does
  uint8_t *top = base + size - 2 * page;
  ASSERT_TRUE(platform_commit(top, 2 * page));
  std::memset(top, 0x5A, 2 * page);
  // grow by one more page below
  ASSERT_TRUE(platform_commit(top - page, page));
  top[-1] = 1;
  EXPECT_EQ(top[0], 0x5A);
  // shrink again: the addresses stay reserved and can be committed afresh,
  // and what comes back holds no old data
  ASSERT_TRUE(platform_decommit(top - page, page));
  ASSERT_TRUE(platform_commit(top - page, page));
  EXPECT_EQ(top[-1], 0);
  EXPECT_EQ(top[2 * page - 1], 0x5A) << "pages above are untouched";
  platform_release(base, size);
}

TEST(Platform, ExecutableChunk) {
  auto *p = static_cast<uint8_t *>(platform_exec_obtain(65536));
  ASSERT_NE(p, nullptr);
  p[0] = 0xC3;
  p[65535] = 1;
#if defined(__i386__) || defined(__x86_64__)
  reinterpret_cast<void (*)()>(p)();  // a lone RET
#endif
  platform_exec_release(p, 65536);
}

TEST(Platform, CompareExchange) {
  int a = 0, b = 0;
  void *volatile slot = nullptr;
  EXPECT_EQ(platform_compare_exchange(&slot, nullptr, nullptr), nullptr);
  EXPECT_EQ(platform_compare_exchange(&slot, nullptr, &a), nullptr);
  EXPECT_EQ(slot, &a);
  EXPECT_EQ(platform_compare_exchange(&slot, nullptr, &b), &a) << "no exchange";
  EXPECT_EQ(slot, &a);
  EXPECT_EQ(platform_compare_exchange(&slot, &a, &b), &a);
  EXPECT_EQ(slot, &b);
}

TEST(Platform, FirstUseMutexUnderContention) {
  // Many threads race to create the mutex of one slot; exactly one is
  // installed, and it serialises the increments.
  void *volatile slot = nullptr;
  constexpr int THREADS = 8, ROUNDS = 20000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        ASSERT_TRUE(platform_lazy_mutex_lock(&slot));
        long v = counter;
        counter = v + 1;
        platform_lazy_mutex_unlock(&slot);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(counter, static_cast<long>(THREADS) * ROUNDS);
  ASSERT_NE(slot, nullptr);
  platform_mutex_destroy(slot);
}

TEST(Platform, ProcessorFeatures) {
  cpu_features f = platform_cpu_features();
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  // every 64-bit x86 processor, and any this build can run on, has both
  EXPECT_TRUE(f.cmov);
  EXPECT_TRUE(f.sse2);
#endif
  cpu_features again = platform_cpu_features();
  EXPECT_EQ(again.cmov, f.cmov);
  EXPECT_EQ(again.sse2, f.sse2);
}

}  // namespace
}  // namespace tavix
