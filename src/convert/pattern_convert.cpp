// SPDX-License-Identifier: BSD-3-Clause
// The conversion entry points: argument and option checks, UTF-8 validation,
// the choice of output (caller's buffer, allocated block, or length only),
// and release of an allocated result.
//
// An allocated result is one block: the MemoryFunctions triple it was
// obtained with, then the converted text and its terminating zero. The
// caller holds a pointer to the text; freeing steps back over the triple.
#include <bit>

#include "chars/utf8.h"
#include "convert/convert.h"
#include "frame/context.h"
#include "tavix.h"

namespace tavix {
namespace {

constexpr uint32_t CONVERT_TYPE_BITS =
    TAVIX_CONV_POSIX_BRE | TAVIX_CONV_POSIX_ERE | TAVIX_CONV_GLOB;
constexpr uint32_t CONVERT_ALL_BITS = 0x7F;

[[nodiscard]] int run_converter(const uint8_t *pattern, size_t length, uint32_t options,
                                const GlobSettings &glob, ConvertOutput &out,
                                size_t *error_offset) {
  if ((options & TAVIX_CONV_GLOB) != 0)
    return convert_glob(pattern, length, glob, out, error_offset);
  return convert_posix(pattern, length, (options & TAVIX_CONV_POSIX_ERE) != 0, out, error_offset);
}

}  // namespace
}  // namespace tavix

using namespace tavix;

extern "C" TAVIX_EXPORT int tavix_pattern_convert_8(const uint8_t *pattern, size_t length,
                                                    uint32_t options, uint8_t **buffer_ref,
                                                    size_t *length_ref,
                                                    tavix_convert_context *caller_context) {
  if (pattern == nullptr || length_ref == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  if ((options & ~CONVERT_ALL_BITS) != 0 || std::popcount(options & CONVERT_TYPE_BITS) != 1) {
    *length_ref = 0;
    return TAVIX_RC_BAD_OPTION;
  }
  if (length == TAVIX_ZERO_TERMINATED)
    length = std::strlen(reinterpret_cast<const char *>(pattern));

  const tavix_convert_context *context =
      caller_context != nullptr ? caller_context : &default_convert_context;
  GlobSettings glob;
  glob.separator = static_cast<uint8_t>(context->glob_separator);
  glob.escape = static_cast<uint8_t>(context->glob_escape);
  glob.wildcards_match_sep =
      (options & TAVIX_CONV_GLOB_WILDCARDS_MATCH_SEP) == TAVIX_CONV_GLOB_WILDCARDS_MATCH_SEP;
  glob.double_star =
      (options & TAVIX_CONV_GLOB_SINGLE_STAR_ONLY) != TAVIX_CONV_GLOB_SINGLE_STAR_ONLY;
  glob.utf = (options & TAVIX_CONV_UTF8_INPUT) != 0;

  if (glob.utf && (options & TAVIX_CONV_SKIP_UTF_CHECK) == 0) {
    size_t error_offset = 0;
    int rc = utf8_validate(pattern, length, &error_offset);
    if (rc != 0) {
      *length_ref = error_offset;
      return rc;
    }
  }

  // A caller's buffer, or a first pass that only counts.
  bool into_caller_buffer = buffer_ref != nullptr && *buffer_ref != nullptr;
  ConvertOutput out = into_caller_buffer ? ConvertOutput::into(*buffer_ref, *length_ref)
                                         : ConvertOutput::counting();
  size_t error_offset = 0;
  int rc = run_converter(pattern, length, options, glob, out, &error_offset);
  if (rc != 0) {
    *length_ref = error_offset;
    return rc;
  }
  if (buffer_ref == nullptr || into_caller_buffer) {
    *length_ref = out.length();
    return 0;
  }

  // Allocate the counted length plus the zero, and convert again into it.
  size_t text_size, block_size;
  if (!size_add(out.length(), 1, &text_size) ||
      !size_add(text_size, sizeof(MemoryFunctions), &block_size)) {
    *length_ref = 0;
    return TAVIX_RC_NO_MEMORY;
  }
  const tavix_general_context general = {context->memctl};
  void *block = allocate_with_memory_functions(block_size, &general);
  if (block == nullptr) {
    *length_ref = 0;
    return TAVIX_RC_NO_MEMORY;
  }
  uint8_t *text = static_cast<uint8_t *>(block) + sizeof(MemoryFunctions);
  ConvertOutput second = ConvertOutput::into(text, text_size);
  rc = run_converter(pattern, length, options, glob, second, &error_offset);
  if (rc != 0 || second.length() != out.length()) {
    // The two passes read the same input; a difference means a converter
    // fault, never a caller error.
    tavix_converted_pattern_free_8(text);
    *length_ref = 0;
    return TAVIX_RC_INTERNAL;
  }
  *buffer_ref = text;
  *length_ref = second.length();
  return 0;
}

extern "C" TAVIX_EXPORT void tavix_converted_pattern_free_8(uint8_t *converted) {
  if (converted == nullptr) return;
  uint8_t *block = converted - sizeof(MemoryFunctions);
  MemoryFunctions memory;
  std::memcpy(&memory, block, sizeof memory);
  memory.release(block, memory.alloc_data);
}
