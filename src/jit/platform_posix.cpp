// SPDX-License-Identifier: BSD-3-Clause
// The platform layer on POSIX systems: mmap/mprotect/munmap for virtual
// memory, sysconf for the page size, a POSIX mutex kept in a page of its own
// (so that creating it never goes through the C runtime's allocator).
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "jit/platform.h"

#ifndef MAP_ANONYMOUS
#define MAP_ANONYMOUS MAP_ANON
#endif
#ifndef MAP_NORESERVE
#define MAP_NORESERVE 0
#endif

namespace tavix {

size_t platform_query_page_size() {
  long value = sysconf(_SC_PAGESIZE);
  return value > 0 ? static_cast<size_t>(value) : 0;
}

void *platform_reserve(size_t size) {
  void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool platform_commit(void *addr, size_t size) {
  return mprotect(addr, size, PROT_READ | PROT_WRITE) == 0;
}

bool platform_decommit(void *addr, size_t size) {
  // Mapping fresh inaccessible pages over the range drops the old contents
  // and their backing store while keeping the addresses reserved.
  void *p =
      mmap(addr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  return p == addr;
}

void platform_release(void *addr, size_t size) {
  munmap(addr, size);
}

void *platform_exec_obtain(size_t size) {
  void *p =
      mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void platform_exec_release(void *addr, size_t size) {
  munmap(addr, size);
}

platform_mutex platform_mutex_create() {
  size_t page = platform_page_size();
  void *p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto *m = new (p) pthread_mutex_t;
  if (pthread_mutex_init(m, nullptr) != 0) {
    munmap(p, page);
    return nullptr;
  }
  return m;
}

void platform_mutex_destroy(platform_mutex m) {
  if (m == nullptr) return;
  pthread_mutex_destroy(static_cast<pthread_mutex_t *>(m));
  munmap(m, platform_page_size());
}

void platform_mutex_lock(platform_mutex m) {
  pthread_mutex_lock(static_cast<pthread_mutex_t *>(m));
}

void platform_mutex_unlock(platform_mutex m) {
  pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m));
}

void *platform_compare_exchange(void *volatile *target, void *expected, void *desired) {
  __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return expected;  // on failure the builtin stored the value it found
}

bool platform_unwind_register(void *, uint32_t, void *) {
  return true;
}

void platform_unwind_unregister(void *) {}

}  // namespace tavix
