// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for tavix_pattern_convert_8: arbitrary input, options and
// context settings, converted in every output mode. The modes must agree
// (same result code, same offset or length, same text), a buffer one unit
// short must be refused, and nothing may crash, hang, leak or read or write
// out of bounds.
//
// Input layout: byte 0 chooses the options, byte 1 the separator, byte 2 the
// escape character, byte 3 a buffer size; the rest is the pattern.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavix.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

uint32_t choose_options(uint8_t b) {
  // Mostly well-formed options, so that the converters get the time; bit 7
  // hands the raw byte over to exercise the option check too.
  if ((b & 0x80) != 0) return (b & 0x40) != 0 ? (b & 0x3Fu) | 0x80u : b & 0x3Fu;
  static const uint32_t types[] = {TAVIX_CONV_GLOB, TAVIX_CONV_POSIX_BRE, TAVIX_CONV_POSIX_ERE,
                                   TAVIX_CONV_GLOB};
  uint32_t options = types[b & 3];
  if ((b & 0x04) != 0) options |= TAVIX_CONV_UTF8_INPUT;
  if ((b & 0x08) != 0) options |= TAVIX_CONV_SKIP_UTF_CHECK;
  if ((options & TAVIX_CONV_GLOB) != 0) {
    if ((b & 0x10) != 0) options |= TAVIX_CONV_GLOB_WILDCARDS_MATCH_SEP;
    if ((b & 0x20) != 0) options |= TAVIX_CONV_GLOB_SINGLE_STAR_ONLY;
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t options = choose_options(data[0]);
  static const uint32_t separators[] = {'/', '\\', '.', '/'};
  uint32_t separator = separators[data[1] & 3];
  uint32_t escape = data[2];
  size_t buffer_size = data[3];
  const uint8_t *pattern = data + 4;
  size_t length = size - 4;

  tavix_convert_context *context = tavix_convert_context_create_8(nullptr);
  check(context != nullptr);
  check(tavix_set_glob_separator_8(context, separator) == 0);
  int escape_rc = tavix_set_glob_escape_8(context, escape);
  check(escape_rc == 0 || !(escape == 0 || std::ispunct(static_cast<int>(escape))));

  size_t counted = 0;
  int rc = tavix_pattern_convert_8(pattern, length, options, nullptr, &counted, context);

  uint8_t *allocated = nullptr;
  size_t allocated_length = 0;
  int rc_alloc =
      tavix_pattern_convert_8(pattern, length, options, &allocated, &allocated_length, context);
  check(rc_alloc == rc);
  check(allocated_length == counted);
  check((allocated != nullptr) == (rc == 0));
  if (rc != 0) check(counted <= length);

  if (rc == 0) {
    check(allocated[counted] == 0);
    // Every glob result starts with (?s), every POSIX one with (*NUL).
    const char *prefix = (options & TAVIX_CONV_GLOB) != 0 ? "(?s)" : "(*NUL)";
    check(counted >= std::strlen(prefix) &&
          std::memcmp(allocated, prefix, std::strlen(prefix)) == 0);
    // Exactly the needed size works; one unit less is refused.
    uint8_t *exact = static_cast<uint8_t *>(std::malloc(counted + 1));
    size_t exact_length = counted + 1;
    check(tavix_pattern_convert_8(pattern, length, options, &exact, &exact_length, context) == 0);
    check(exact_length == counted);
    check(std::memcmp(exact, allocated, counted + 1) == 0);
    std::free(exact);

    uint8_t *short_buffer = static_cast<uint8_t *>(std::malloc(counted == 0 ? 1 : counted));
    size_t short_length = counted;
    check(tavix_pattern_convert_8(pattern, length, options, &short_buffer, &short_length,
                                  context) == TAVIX_RC_NO_MEMORY);
    std::free(short_buffer);
  }

  // A buffer of a size chosen by the input: fits exactly when big enough.
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(buffer_size == 0 ? 1 : buffer_size));
  size_t buffer_length = buffer_size;
  int rc_buffer =
      tavix_pattern_convert_8(pattern, length, options, &buffer, &buffer_length, context);
  if (rc != 0)
    check(rc_buffer == rc || rc_buffer == TAVIX_RC_NO_MEMORY);
  else if (buffer_size > counted)
    check(rc_buffer == 0 && buffer_length == counted &&
          std::memcmp(buffer, allocated, counted + 1) == 0);
  else
    check(rc_buffer == TAVIX_RC_NO_MEMORY);
  std::free(buffer);

  tavix_converted_pattern_free_8(allocated);
  tavix_convert_context_free_8(context);
  return 0;
}
