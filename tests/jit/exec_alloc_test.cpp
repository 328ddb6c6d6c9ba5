// SPDX-License-Identifier: BSD-3-Clause
// The executable-memory pool: block sizes, splitting, merging in every order,
// the keep rule for wholly free chunks, refusal, threads, and that the memory
// really executes.
#include "jit/exec_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tavix.h"

namespace tavix {
namespace {

uint32_t word_at(const uint8_t *p, size_t index) {
  uint32_t w;
  std::memcpy(&w, p + 4 * index, 4);
  return w;
}

// Every test starts from an empty pool and leaves it empty.
class ExecPool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(exec_stats().bytes_in_use, 0u);
    exec_free_unused();
    ASSERT_EQ(exec_stats().chunks, 0u);
  }
  void TearDown() override {
    exec_refuse_new_chunks(false);
    exec_free_unused();
  }
};

// Walks the chunk that starts at `chunk` (usable bytes `usable`) and checks
// that its blocks tile it, that the size words agree, that no two free blocks
// are neighbours and that the end marker closes it. Returns the number of
// blocks in use.
int check_chunk(const uint8_t *chunk, size_t usable) {
  size_t at = 0, prev = 0;
  bool prev_free = false;
  int in_use = 0;
  while (at < usable) {
    const uint8_t *b = chunk + at;
    uint32_t size = word_at(b, 0);
    EXPECT_EQ(word_at(b, 1), prev) << "at " << at;
    bool is_free = size == 0;
    if (is_free) {
      // free_size sits after the two list pointers
      std::memcpy(&size, b + 8 + 2 * sizeof(void *), 4);
      EXPECT_FALSE(prev_free) << "two free neighbours at " << at;
    } else {
      ++in_use;
    }
    EXPECT_GE(size, 64u);
    EXPECT_EQ(size % 8, 0u);
    if (size < 64 || size % 8 != 0) return -1;
    prev_free = is_free;
    prev = size;
    at += size;
  }
  EXPECT_EQ(at, usable);
  EXPECT_EQ(word_at(chunk + usable, 0), 1u);
  EXPECT_EQ(word_at(chunk + usable, 1), prev);
  return in_use;
}

TEST_F(ExecPool, RequestSizes) {
  struct Case {
    size_t size, block;
  };
  const Case cases[] = {{0, 64}, {1, 64}, {55, 64}, {56, 64}, {57, 72}, {64, 72}, {100, 112}};
  for (const Case &c : cases) {
    void *p = exec_alloc(c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(exec_stats().bytes_in_use, c.block) << c.size;
    EXPECT_EQ(word_at(static_cast<uint8_t *>(p) - 8, 0), c.block) << c.size;
    exec_free(p);
    EXPECT_EQ(exec_stats().bytes_in_use, 0u);
  }
}

TEST_F(ExecPool, FirstAllocationObtainsOneChunk) {
  auto *p = static_cast<uint8_t *>(exec_alloc(100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  exec_pool_stats s = exec_stats();
  EXPECT_EQ(s.chunks, 1u);
  EXPECT_EQ(s.bytes_in_chunks, 65528u);
  const uint8_t *chunk = p - 8;
  EXPECT_EQ(word_at(chunk, 0), 112u);
  EXPECT_EQ(word_at(chunk, 1), 0u);
  // the free remainder right after it
  EXPECT_EQ(word_at(chunk + 112, 0), 0u);
  EXPECT_EQ(word_at(chunk + 112, 1), 112u);
  uint32_t free_size;
  std::memcpy(&free_size, chunk + 112 + 8 + 2 * sizeof(void *), 4);
  EXPECT_EQ(free_size, 65416u);
  EXPECT_EQ(check_chunk(chunk, 65528), 1);
  std::memset(p, 0xAB, 100);  // writable
  exec_free(p);
}

TEST_F(ExecPool, ChunkSizes) {
  struct Case {
    size_t size, chunk_usable, block;
  };
  const Case cases[] = {{65520, 65528, 65528}, {65521, 131064, 65536}, {131064, 196600, 131072}};
  for (const Case &c : cases) {
    void *p = exec_alloc(c.size);
    ASSERT_NE(p, nullptr);
    exec_pool_stats s = exec_stats();
    EXPECT_EQ(s.bytes_in_chunks, c.chunk_usable) << c.size;
    EXPECT_EQ(s.bytes_in_use, c.block) << c.size;
    EXPECT_EQ(check_chunk(static_cast<uint8_t *>(p) - 8, c.chunk_usable), 1);
    exec_free(p);
    exec_free_unused();
  }
}

TEST_F(ExecPool, SplitsOnlyWithMoreThan64BytesLeft) {
  // A first block leaves a free remainder of exactly request + 64 (taken
  // whole) or request + 72 (split, 72 bytes stay free).
  struct Case {
    size_t remainder, expected_use;
  };
  const Case cases[] = {{1000 + 64, 1064}, {1000 + 72, 1000}};
  for (const Case &c : cases) {
    void *first = exec_alloc(65528 - c.remainder - 8);
    ASSERT_NE(first, nullptr);
    size_t before = exec_stats().bytes_in_use;
    ASSERT_EQ(before, 65528 - c.remainder);
    void *second = exec_alloc(992);  // a request of 1000
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(exec_stats().bytes_in_use - before, c.expected_use);
    EXPECT_EQ(exec_stats().chunks, 1u);
    EXPECT_EQ(check_chunk(static_cast<uint8_t *>(first) - 8, 65528), 2);
    exec_free(second);
    exec_free(first);
    exec_free_unused();
  }
}

TEST_F(ExecPool, FreesMergeInEveryOrder) {
  // Four blocks and a free tail in one chunk; freeing them in each of the 24
  // orders exercises merging left, right, both ways and not at all.
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    std::array<uint8_t *, 4> p;
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<uint8_t *>(exec_alloc(200 + 40 * i));
      ASSERT_NE(p[i], nullptr);
    }
    const uint8_t *chunk = *std::min_element(p.begin(), p.end()) - 8;
    EXPECT_EQ(check_chunk(chunk, 65528), 4);
    for (int k = 0; k < 4; ++k) {
      exec_free(p[order[k]]);
      EXPECT_EQ(check_chunk(chunk, 65528), 3 - k);
    }
    // all free again: one free block covers the chunk, and it was kept
    EXPECT_EQ(word_at(chunk, 0), 0u);
    EXPECT_EQ(exec_stats().chunks, 1u);
    exec_free_unused();
    EXPECT_EQ(exec_stats().chunks, 0u);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ExecPool, FreedBlocksAreReusedFirstFit) {
  void *a = exec_alloc(300);
  void *b = exec_alloc(300);
  void *c = exec_alloc(300);
  exec_free(b);
  // b's 312-byte block is the head of the free list: a 112-byte request is
  // cut from its end, a 264-byte one takes it whole
  void *d = exec_alloc(100);
  EXPECT_EQ(d, static_cast<void *>(static_cast<uint8_t *>(b) + 200));
  exec_free(d);
  d = exec_alloc(250);
  EXPECT_EQ(d, b);
  exec_free(a);
  exec_free(c);
  exec_free(d);
}

TEST_F(ExecPool, KeepRuleForWhollyFreeChunks) {
  // The only block of the only chunk: kept (0 is not above 1.5 * 0).
  void *only = exec_alloc(100);
  exec_free(only);
  EXPECT_EQ(exec_stats().chunks, 1u);
  exec_free_unused();
  EXPECT_EQ(exec_stats().chunks, 0u);

  // Two chunks; the other chunk holds a small block: released at once.
  void *small = exec_alloc(100);
  void *big = exec_alloc(65520);
  ASSERT_EQ(exec_stats().chunks, 2u);
  exec_free(big);
  EXPECT_EQ(exec_stats().chunks, 1u);
  exec_free(small);

  // Two chunks, each filled by one block: the freed one is kept, since the
  // other chunk alone is not above 1.5 times the bytes still in use.
  exec_free_unused();
  void *full1 = exec_alloc(65520);
  void *full2 = exec_alloc(65520);
  ASSERT_EQ(exec_stats().chunks, 2u);
  exec_free(full2);
  EXPECT_EQ(exec_stats().chunks, 2u);
  // now the kept chunk alone is above 1.5 * 0: the second one goes at once
  exec_free(full1);
  EXPECT_EQ(exec_stats().chunks, 1u);
  exec_free_unused();
  EXPECT_EQ(exec_stats().chunks, 0u);
}

TEST_F(ExecPool, PublicFreeUnusedReleasesWhollyFreeChunks) {
  void *kept = exec_alloc(100);
  void *other = exec_alloc(65520);
  exec_free(kept);  // wholly free, kept: the other chunk is not above 1.5 x 65528
  ASSERT_EQ(exec_stats().chunks, 2u);
  tavix_jit_free_unused_memory_8(nullptr);
  EXPECT_EQ(exec_stats().chunks, 1u);
  EXPECT_EQ(exec_stats().bytes_in_use, 65528u);
  exec_free(other);
}

TEST_F(ExecPool, RefusedChunkChangesNothing) {
  void *a = exec_alloc(100);
  exec_pool_stats before = exec_stats();
  exec_refuse_new_chunks(true);
  EXPECT_EQ(exec_alloc(70000), nullptr);
  exec_pool_stats after = exec_stats();
  EXPECT_EQ(after.bytes_in_use, before.bytes_in_use);
  EXPECT_EQ(after.bytes_in_chunks, before.bytes_in_chunks);
  // what fits into the chunk already held is still served
  void *b = exec_alloc(1000);
  EXPECT_NE(b, nullptr);
  exec_refuse_new_chunks(false);
  exec_free(b);
  exec_free(a);
}

TEST_F(ExecPool, ManyThreadsAtOnce) {
  constexpr int THREADS = 6, ROUNDS = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      std::mt19937 rng(t + 1);
      std::vector<std::pair<uint8_t *, size_t>> held;
      for (int i = 0; i < ROUNDS; ++i) {
        if (held.empty() || rng() % 3 != 0) {
          size_t size = rng() % 3000;
          if (rng() % 50 == 0) size += 70000;
          auto *p = static_cast<uint8_t *>(exec_alloc(size));
          ASSERT_NE(p, nullptr);
          std::memset(p, t, size);
          held.emplace_back(p, size);
        } else {
          size_t k = rng() % held.size();
          auto [p, size] = held[k];
          for (size_t j = 0; j < size; ++j) ASSERT_EQ(p[j], t);
          exec_free(p);
          held[k] = held.back();
          held.pop_back();
        }
      }
      for (auto [p, size] : held) exec_free(p);
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(exec_stats().bytes_in_use, 0u);
  exec_free_unused();
  EXPECT_EQ(exec_stats().chunks, 0u);
  EXPECT_EQ(exec_stats().bytes_in_chunks, 0u);
}

#if defined(__i386__) || defined(__x86_64__)
TEST_F(ExecPool, MemoryExecutes) {
  // mov eax, 0x12345678 ; ret  (the same bytes on 32-bit and 64-bit x86)
  const uint8_t code[] = {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3};
  void *p = exec_alloc(sizeof code);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, code, sizeof code);
  auto fn = reinterpret_cast<uint32_t (*)()>(p);
  EXPECT_EQ(fn(), 0x12345678u);
  exec_free(p);
}
#endif

}  // namespace
}  // namespace tavix
