// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the runtime-layer tests: compiling a pattern into an owning
// handle, and a page of text followed by an inaccessible page, so that a
// read beyond a subject that ends at the page's end faults.
#ifndef TAVIX_TESTS_RUNTIME_TEST_HELPERS_H
#define TAVIX_TESTS_RUNTIME_TEST_HELPERS_H

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>

#include "support/owned_handles.h"
#include "tavix.h"

namespace tavix::testing {

inline CodePtr compile_pattern(const std::string &pattern, uint32_t options = 0) {
  int rc = 0;
  size_t offset = 0;
  return CodePtr(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(),
                                 options, &rc, &offset, nullptr));
}

// One readable page filled with `text` over and over, then a page that may
// not be touched. end() is the first unit of the inaccessible page.
class GuardedPage {
 public:
  explicit GuardedPage(const std::string &text) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    void *area = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(area, nullptr);
    base_ = static_cast<uint8_t *>(area);
    DWORD old = 0;
    EXPECT_NE(VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old), 0);
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *area =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(area, MAP_FAILED);
    base_ = static_cast<uint8_t *>(area);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
#endif
    for (size_t i = 0; i < page_; i++) base_[i] = static_cast<uint8_t>(text[i % text.size()]);
  }
#ifdef _WIN32
  ~GuardedPage() {
    VirtualFree(base_, 0, MEM_RELEASE);
  }
#else
  ~GuardedPage() {
    munmap(base_, 2 * page_);
  }
#endif
  GuardedPage(const GuardedPage &) = delete;
  GuardedPage &operator=(const GuardedPage &) = delete;
  const uint8_t *end() const {
    return base_ + page_;
  }

 private:
  size_t page_;
  uint8_t *base_;
};

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_RUNTIME_TEST_HELPERS_H
