// SPDX-License-Identifier: BSD-3-Clause
// The operating-system services the JIT needs, behind one small interface:
// virtual memory (reserve, commit, decommit, release, and executable chunks),
// the page size, a mutex whose handle is installed race-free on first use,
// pointer compare-exchange, and the processor's features.
//
// Two implementations exist: platform_posix.cpp and platform_windows.cpp; the
// build picks the one for the target. platform_common.cpp (page-size cache,
// processor features, first-use mutex) is shared by both. Nothing here allocates through the C
// runtime.
#ifndef TAVIX_JIT_PLATFORM_H
#define TAVIX_JIT_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace tavix {

// Page size of the virtual memory system, read once and cached.
size_t platform_page_size();
// Asks the system each time (0 when it does not say); platform_page_size
// caches it.
size_t platform_query_page_size();

// Reserves `size` bytes of address space without backing memory; null on
// failure. The range becomes usable (read/write) only through
// platform_commit. `size` is a multiple of the page size.
void *platform_reserve(size_t size);
// Backs [addr, addr + size) of a reservation with read/write memory.
[[nodiscard]] bool platform_commit(void *addr, size_t size);
// Gives the memory of [addr, addr + size) back; the addresses stay reserved.
[[nodiscard]] bool platform_decommit(void *addr, size_t size);
// Releases a whole reservation made by platform_reserve.
void platform_release(void *addr, size_t size);

// Reserves and commits `size` bytes readable, writable and executable at the
// same time, in one call; null when the system refuses. Released with
// platform_exec_release.
void *platform_exec_obtain(size_t size);
void platform_exec_release(void *addr, size_t size);

// An operating-system mutex. Handles are opaque and never null once created.
using platform_mutex = void *;
// Creates an unnamed, unowned mutex; null on failure.
platform_mutex platform_mutex_create();
void platform_mutex_destroy(platform_mutex m);
// Waits without time-out until the mutex is owned by the calling thread.
void platform_mutex_lock(platform_mutex m);
void platform_mutex_unlock(platform_mutex m);

// Atomically: if *target equals `expected`, store `desired`. Returns the value
// *target held before, so the exchange happened when the result == expected.
void *platform_compare_exchange(void *volatile *target, void *expected, void *desired);

// Locks the mutex kept in *slot, creating it on first use: the slot is read
// atomically, a new mutex is created when it is null and installed with a
// compare-exchange against null; a thread that loses that race destroys its
// own mutex and uses the installed one. Returns false only when no mutex
// could be created at all.
[[nodiscard]] bool platform_lazy_mutex_lock(void *volatile *slot);
void platform_lazy_mutex_unlock(void *volatile *slot);

// Registers `count` function-table entries at `table`, whose code and unwind
// records lie at offsets from `base`, so that the system's unwinder can walk
// through generated frames (64-bit Windows; a stack walk or an exception
// thrown from a callout then crosses them). Answers true without doing
// anything where the system needs no such records. The table stays in place
// until platform_unwind_unregister.
[[nodiscard]] bool platform_unwind_register(void *table, uint32_t count, void *base);
void platform_unwind_unregister(void *table);

// Processor features of the host, read once with the identification
// instruction (leaf 1). Both false on hosts without it.
struct cpu_features {
  bool cmov;  // conditional moves (leaf 1, EDX bit 15)
  bool sse2;  // SSE2 (leaf 1, EDX bit 26)
};
cpu_features platform_cpu_features();

}  // namespace tavix

#endif  // TAVIX_JIT_PLATFORM_H
