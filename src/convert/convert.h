// SPDX-License-Identifier: BSD-3-Clause
// Pattern conversion: the converters that turn a file-name glob or a POSIX
// basic or extended expression into this library's own pattern syntax, and
// the output sink they write through.
//
// The converters are purely textual. Each one walks its input once and
// writes through a ConvertOutput, which either stores into a buffer of fixed
// capacity or only counts; the entry point (pattern_convert.cpp) runs a
// converter in counting mode first when it has to allocate the result, then
// again into the allocated block.
#ifndef TAVIX_CONVERT_CONVERT_H
#define TAVIX_CONVERT_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "frame/memory.h"

namespace tavix {

// Where converted text goes. Failure is sticky: once a write does not fit
// (or the count would overflow), every later write is dropped and failed()
// stays true, so the converters check only once per input item. Nothing is
// ever written beyond the capacity.
class ConvertOutput {
 public:
  static ConvertOutput into(uint8_t *buffer, size_t capacity) {
    return ConvertOutput(buffer, capacity);
  }
  static ConvertOutput counting() { return ConvertOutput(nullptr, 0); }

  void write(const uint8_t *text, size_t count) {
    size_t next;
    if (failed_ || !size_add(used_, count, &next) || (buffer_ != nullptr && next > capacity_)) {
      failed_ = true;
      return;
    }
    if (buffer_ != nullptr && count != 0) std::memcpy(buffer_ + used_, text, count);
    used_ = next;
  }
  void put(uint8_t c) { write(&c, 1); }
  void put(std::string_view text) {
    write(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  }
  // A character that is to stand for itself outside a class: the escaped
  // literals get a backslash in front.
  void put_literal(uint8_t c) {
    if (is_escaped_literal(c)) put('\\');
    put(c);
  }
  // Writes the terminating zero, which does not count in length().
  void terminate() {
    if (failed_ || (buffer_ != nullptr && used_ >= capacity_)) {
      failed_ = true;
      return;
    }
    if (buffer_ != nullptr) buffer_[used_] = 0;
  }

  bool failed() const { return failed_; }
  size_t length() const { return used_; }

  // The characters written with a backslash in front when they stand for
  // themselves outside a class: \ ? * + | . ^ $ { } [ ] ( )
  static bool is_escaped_literal(uint32_t c) {
    return c < 0x80 && c != 0 && std::strchr("\\?*+|.^${}[]()", static_cast<int>(c)) != nullptr;
  }

 private:
  ConvertOutput(uint8_t *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  uint8_t *buffer_;  // null when only counting
  size_t capacity_;  // units available at buffer_, the terminating zero included
  size_t used_ = 0;  // units written (or counted) so far, without the zero
  bool failed_ = false;
};

// What the glob converter needs from the options and the convert context.
struct GlobSettings {
  uint8_t separator;         // path separator: '/', '\\' or '.'
  uint8_t escape;            // escape character, 0 for none
  bool wildcards_match_sep;  // '*' and '?' also match the separator
  bool double_star;          // '**' is special
  bool utf;                  // input is UTF-8
};

// Each converter returns 0 on success, with the output terminated, or an
// error code with *error_offset set to an input offset near the error.
[[nodiscard]] int convert_glob(const uint8_t *pattern, size_t length, const GlobSettings &settings,
                               ConvertOutput &out, size_t *error_offset);
[[nodiscard]] int convert_posix(const uint8_t *pattern, size_t length, bool extended,
                                ConvertOutput &out, size_t *error_offset);

}  // namespace tavix

#endif  // TAVIX_CONVERT_CONVERT_H
