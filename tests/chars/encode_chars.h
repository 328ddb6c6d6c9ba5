// SPDX-License-Identifier: BSD-3-Clause
// Test helper: a sequence of code points as UTF-8 bytes.
#ifndef TAVIX_TESTS_CHARS_ENCODE_CHARS_H
#define TAVIX_TESTS_CHARS_ENCODE_CHARS_H

#include <cstdint>
#include <vector>

#include "chars/utf8.h"

namespace tavix_test {

inline std::vector<uint8_t> encode_utf8(const std::vector<uint32_t> &chars) {
  std::vector<uint8_t> out;
  for (uint32_t c : chars) {
    uint8_t buffer[6];
    unsigned n = tavix::utf8_encode(c, buffer);
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

}  // namespace tavix_test

#endif  // TAVIX_TESTS_CHARS_ENCODE_CHARS_H
