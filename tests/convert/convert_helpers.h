// SPDX-License-Identifier: BSD-3-Clause
// Shared helpers for the conversion tests: run a conversion in all three
// output modes (length only, allocated, caller's buffer) and check that they
// agree, and a convert context with a chosen separator and escape.
#ifndef TAVIX_TESTS_CONVERT_HELPERS_H
#define TAVIX_TESTS_CONVERT_HELPERS_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tavix.h"

namespace tavix_test {

// Short names for the option bits the tables use.
constexpr uint32_t GLOB = TAVIX_CONV_GLOB;
constexpr uint32_t WILD = TAVIX_CONV_GLOB_WILDCARDS_MATCH_SEP;
constexpr uint32_t SINGLE = TAVIX_CONV_GLOB_SINGLE_STAR_ONLY;
constexpr uint32_t UTF = TAVIX_CONV_UTF8_INPUT;
constexpr uint32_t NOCHECK = TAVIX_CONV_SKIP_UTF_CHECK;
constexpr uint32_t BRE = TAVIX_CONV_POSIX_BRE;
constexpr uint32_t ERE = TAVIX_CONV_POSIX_ERE;

struct ConvertContextDeleter {
  void operator()(tavix_convert_context *c) const { tavix_convert_context_free_8(c); }
};
using ConvertContextPtr = std::unique_ptr<tavix_convert_context, ConvertContextDeleter>;

// A convert context with the given separator and escape (both must be
// accepted by the setters).
inline ConvertContextPtr make_convert_context(uint32_t separator, uint32_t escape) {
  ConvertContextPtr context(tavix_convert_context_create_8(nullptr));
  EXPECT_NE(context, nullptr);
  if (context != nullptr) {
    EXPECT_EQ(tavix_set_glob_separator_8(context.get(), separator), 0);
    EXPECT_EQ(tavix_set_glob_escape_8(context.get(), escape), 0);
  }
  return context;
}

inline const uint8_t *units(std::string_view s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// The outcome of a conversion: rc 0 with the text and its length, or an
// error code with the offset left in length_ref.
struct Outcome {
  int rc;
  std::string text;  // the converted pattern when rc is 0
  size_t offset;     // length_ref after the call
};

// Converts in each output mode, checks they agree, and returns the outcome.
inline Outcome convert_every_way(std::string_view input, uint32_t options,
                                 tavix_convert_context *context) {
  size_t counted = 0;
  int rc_count =
      tavix_pattern_convert_8(units(input), input.size(), options, nullptr, &counted, context);

  uint8_t *allocated = nullptr;
  size_t allocated_length = 0;
  int rc_alloc = tavix_pattern_convert_8(units(input), input.size(), options, &allocated,
                                         &allocated_length, context);
  Outcome outcome{rc_alloc, {}, allocated_length};
  EXPECT_EQ(rc_count, rc_alloc) << "length-only and allocating runs disagree";
  if (rc_alloc != 0) {
    EXPECT_EQ(allocated, nullptr);
    EXPECT_EQ(counted, allocated_length) << "error offsets disagree";
    return outcome;
  }
  EXPECT_NE(allocated, nullptr);
  if (allocated == nullptr) return outcome;
  EXPECT_EQ(counted, allocated_length);
  EXPECT_EQ(allocated[allocated_length], 0) << "allocated result is not terminated";
  outcome.text.assign(reinterpret_cast<const char *>(allocated), allocated_length);
  tavix_converted_pattern_free_8(allocated);

  // Exactly the needed size (text and zero) in a caller's buffer.
  std::string buffer(allocated_length + 1, '\x7F');
  uint8_t *into = reinterpret_cast<uint8_t *>(buffer.data());
  size_t size = buffer.size();
  EXPECT_EQ(tavix_pattern_convert_8(units(input), input.size(), options, &into, &size, context), 0);
  EXPECT_EQ(size, allocated_length);
  EXPECT_EQ(buffer, outcome.text + std::string(1, '\0'));
  return outcome;
}

}  // namespace tavix_test

#endif  // TAVIX_TESTS_CONVERT_HELPERS_H
