// SPDX-License-Identifier: BSD-3-Clause
// The parts of the platform layer that are the same on every operating
// system: the cached page size, processor feature detection and the
// first-use mutex protocol.
#include <atomic>

#include "jit/platform.h"

#if defined(__i386__) || defined(__x86_64__)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace tavix {

namespace {

// 0 = not read yet; otherwise bit 0 set plus the feature bits below. Every
// thread that reads the processor stores the same value, so a relaxed store
// without a lock is enough.
std::atomic<uint32_t> cached_features{0};

constexpr uint32_t FEATURES_READ = 1u;
constexpr uint32_t FEATURE_CMOV = 2u;
constexpr uint32_t FEATURE_SSE2 = 4u;

uint32_t read_features() {
  uint32_t bits = FEATURES_READ;
#if defined(__i386__) || defined(__x86_64__)
  unsigned int edx = 0;
#if defined(_MSC_VER)
  int regs[4] = {0, 0, 0, 0};
  __cpuid(regs, 1);
  edx = static_cast<unsigned int>(regs[3]);
#else
  unsigned int eax = 0, ebx = 0, ecx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) edx = 0;
#endif
  if ((edx & (1u << 15)) != 0) bits |= FEATURE_CMOV;
  if ((edx & (1u << 26)) != 0) bits |= FEATURE_SSE2;
#endif
  return bits;
}

std::atomic<size_t> cached_page_size{0};

}  // namespace

size_t platform_page_size() {
  size_t size = cached_page_size.load(std::memory_order_relaxed);
  if (size == 0) {
    size = platform_query_page_size();
    if (size == 0) size = 4096;
    cached_page_size.store(size, std::memory_order_relaxed);
  }
  return size;
}

cpu_features platform_cpu_features() {
  uint32_t bits = cached_features.load(std::memory_order_relaxed);
  if (bits == 0) {
    bits = read_features();
    cached_features.store(bits, std::memory_order_relaxed);
  }
  return cpu_features{(bits & FEATURE_CMOV) != 0, (bits & FEATURE_SSE2) != 0};
}

bool platform_lazy_mutex_lock(void *volatile *slot) {
  // A compare-exchange of null against null is an atomic read of the slot.
  void *m = platform_compare_exchange(slot, nullptr, nullptr);
  if (m == nullptr) {
    void *created = platform_mutex_create();
    if (created == nullptr) return false;
    void *before = platform_compare_exchange(slot, nullptr, created);
    if (before == nullptr) {
      m = created;
    } else {
      platform_mutex_destroy(created);  // another thread installed one first
      m = before;
    }
  }
  platform_mutex_lock(m);
  return true;
}

void platform_lazy_mutex_unlock(void *volatile *slot) {
  platform_mutex_unlock(platform_compare_exchange(slot, nullptr, nullptr));
}

}  // namespace tavix
