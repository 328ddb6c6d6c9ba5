// SPDX-License-Identifier: BSD-3-Clause
// Small helpers for the tests of substrings, substitution, serialization and
// pattern information: compiling a pattern into an owning handle, and
// matching into an owning match data block.
#ifndef TAVIX_TESTS_UTIL_UTIL_HELPERS_H
#define TAVIX_TESTS_UTIL_UTIL_HELPERS_H

#include <gtest/gtest.h>

#include <string>

#include "support/owned_handles.h"
#include "tavix.h"

namespace tavix::testing {

inline const uint8_t *u8(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}
inline const uint8_t *u8(const char *s) {
  return reinterpret_cast<const uint8_t *>(s);
}

// Compiles `pattern` or fails the current test.
inline CodePtr compile(const std::string &pattern, uint32_t options = 0,
                       tavix_compile_context *ccontext = nullptr) {
  int error = 0;
  size_t offset = 0;
  tavix_code *code =
      tavix_compile_8(u8(pattern), pattern.size(), options, &error, &offset, ccontext);
  EXPECT_NE(code, nullptr) << "pattern /" << pattern << "/ error " << error << " at " << offset;
  return CodePtr(code);
}

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_UTIL_UTIL_HELPERS_H
