// SPDX-License-Identifier: BSD-3-Clause
// The shared copy of the character tables that restored patterns and copies
// made with their own tables point to (CF_OWNS_TABLES in code_flags): one
// block of the 1088 bytes of tables followed by a reference count.
//
// Compiled patterns may be copied and freed on several threads at once, and
// patterns that share one block may be among them, so the count is atomic.
// Taking a reference needs no ordering (the taker already holds one, which
// keeps the block alive); dropping one is a release, and the thread that
// drops the last reference acquires every other thread's earlier accesses
// before it frees the block.
#ifndef TAVIX_COMPILE_SHARED_TABLES_H
#define TAVIX_COMPILE_SHARED_TABLES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "compile/format.h"

namespace tavix {

using SharedTablesCount = std::atomic<size_t>;
// The count keeps the plain size type's place in the block (4 bytes after
// the tables in the 32-bit build) and never takes a lock.
static_assert(sizeof(SharedTablesCount) == sizeof(size_t));
static_assert(alignof(SharedTablesCount) == alignof(size_t));
static_assert(SharedTablesCount::is_always_lock_free);
// The block comes from an allocator, which aligns it, and the tables' length
// is a multiple of the count's alignment.
static_assert(SHARED_TABLES_LENGTH % alignof(SharedTablesCount) == 0);

inline constexpr size_t SHARED_TABLES_BLOCK_SIZE = SHARED_TABLES_LENGTH + sizeof(SharedTablesCount);

inline SharedTablesCount *shared_tables_count(const uint8_t *tables) {
  return std::launder(
      reinterpret_cast<SharedTablesCount *>(const_cast<uint8_t *>(tables) + SHARED_TABLES_LENGTH));
}

// Starts the count of a newly allocated block (the tables already copied in).
inline void shared_tables_init(uint8_t *tables, size_t references) {
  new (tables + SHARED_TABLES_LENGTH) SharedTablesCount(references);
}

// One more pattern points to the block.
inline void shared_tables_acquire(const uint8_t *tables) {
  shared_tables_count(tables)->fetch_add(1, std::memory_order_relaxed);
}

// One pattern lets go of the block. Returns true when that was the last
// reference: the caller then frees the block. A count that is already zero
// is left alone (and the block is not freed again).
[[nodiscard]] inline bool shared_tables_release(const uint8_t *tables) {
  SharedTablesCount *count = shared_tables_count(tables);
  size_t n = count->load(std::memory_order_relaxed);
  do {
    if (n == 0) return false;
  } while (!count->compare_exchange_weak(n, n - 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed));
  return n == 1;
}

// The number of patterns that point to the block.
inline size_t shared_tables_references(const uint8_t *tables) {
  return shared_tables_count(tables)->load(std::memory_order_acquire);
}

}  // namespace tavix

#endif  // TAVIX_COMPILE_SHARED_TABLES_H
