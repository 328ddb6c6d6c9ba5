// SPDX-License-Identifier: BSD-3-Clause
// Executable memory: a process-wide pool that hands out blocks of memory that
// is readable, writable and executable at once, carved from chunks of 64 KB
// multiples obtained from the operating system. Used for generated machine
// code; every operation runs under one lock, so any thread may allocate and
// free at any time.
#ifndef TAVIX_JIT_EXEC_ALLOC_H
#define TAVIX_JIT_EXEC_ALLOC_H

#include <cstddef>
#include <cstdint>

namespace tavix {

// Chunks are obtained and returned in multiples of this size.
inline constexpr size_t EXEC_CHUNK_UNIT = 65536;

// `size` usable bytes, 8-byte aligned relative to their chunk; null when the
// operating system refuses a new chunk (nothing changes then).
void *exec_alloc(size_t size);
// `ptr` must come from exec_alloc and not be freed yet. Null is ignored.
void exec_free(void *ptr);
// Returns every chunk that holds no block in use to the operating system.
void exec_free_unused();

// The pool's counters, read under the lock (for tests and diagnostics).
struct exec_pool_stats {
  size_t bytes_in_use;     // sum of the sizes of blocks in use, headers included
  size_t bytes_in_chunks;  // sum over chunks of (chunk size - 8)
  size_t chunks;           // chunks currently held
};
exec_pool_stats exec_stats();

// Test seam: while set, every request for a new chunk is refused as if the
// operating system had said no.
void exec_refuse_new_chunks(bool refuse);

}  // namespace tavix

#endif  // TAVIX_JIT_EXEC_ALLOC_H
