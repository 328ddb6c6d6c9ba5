// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for tavix_substitute_8: an arbitrary pattern, subject and
// replacement with arbitrary compile and substitution options, into an
// output buffer of arbitrary size (allocated to exactly that size, so any
// write past it is caught). Checks beyond "no crash, hang or leak":
// - with the needed-length report, an overflowing call reports a length
//   with which the same call then succeeds and fills the buffer exactly;
// - a successful result fits the buffer and is terminated.
//
// Input layout: bytes 0-1 choose compile options, bytes 2-3 substitution and
// match options (bit 7 of byte 3: a substitution callout), byte 4 the buffer
// size; the rest is pattern, subject and
// replacement separated by the first two 0xFF bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavix.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

uint32_t compile_options(uint8_t a, uint8_t b) {
  static const uint32_t bits[] = {TAVIX_IGNORE_CASE,  TAVIX_UTF,
                                  TAVIX_UCP,          TAVIX_LINE_ANCHORS,
                                  TAVIX_DOT_NEWLINE,  TAVIX_DUPNAMES,
                                  TAVIX_FREE_SPACING, TAVIX_MATCH_INVALID_UTF,
                                  TAVIX_ALT_ESCAPES,  TAVIX_NO_AUTO_POSSESS,
                                  TAVIX_NO_START_OPT, TAVIX_UNSET_REF_EMPTY,
                                  TAVIX_LITERAL,      TAVIX_INVERT_GREED,
                                  TAVIX_ANCHOR_START, TAVIX_NO_DOTSTAR_ANCHOR};
  const unsigned chosen = a | (unsigned{b} << 8);
  uint32_t options = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if ((chosen >> i) & 1) options |= bits[i];
  }
  return options;
}

uint32_t substitute_options(uint8_t a, uint8_t b) {
  static const uint32_t bits[] = {
      TAVIX_SUBSTITUTE_ALL,
      TAVIX_SUBSTITUTE_RICH_SYNTAX,
      TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET,
      TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN,
      TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH,
      TAVIX_SUBSTITUTE_VERBATIM,
      TAVIX_SUBSTITUTE_ONLY_REPLACEMENTS,
      TAVIX_NOTEMPTY,
      TAVIX_NOTEMPTY_ATSTART,
      TAVIX_NOT_BEGIN_LINE,
      TAVIX_NOT_END_LINE,
      TAVIX_ANCHOR_START,
      TAVIX_ANCHOR_END,
      TAVIX_PARTIAL_FIRST,
      TAVIX_SUBSTITUTE_PREMATCHED,
      0,  // bit 15: install the substitution callout
  };
  const unsigned chosen = a | (unsigned{b} << 8);
  uint32_t options = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if ((chosen >> i) & 1) options |= bits[i];
  }
  return options;
}

// Keeps, withdraws, or withdraws and stops, by turns; checks the record.
int substitute_callout(tavix_substitute_info *info, void *) {
  check(info->record_version == 0);
  check(info->output_range[0] <= info->output_range[1]);
  check(info->replacement_number >= 1);
  check(info->pairs_set >= 1);
  check(info->offsets[0] <= info->offsets[1]);
  return static_cast<int>(info->replacement_number % 3) - 1;
}

// Splits [p, end) at the next 0xFF byte.
const uint8_t *field(const uint8_t **p, const uint8_t *end, size_t *length) {
  const uint8_t *start = *p;
  const void *stop = std::memchr(start, 0xFF, static_cast<size_t>(end - start));
  const uint8_t *e = stop != nullptr ? static_cast<const uint8_t *>(stop) : end;
  *length = static_cast<size_t>(e - start);
  *p = e < end ? e + 1 : end;
  return start;
}

struct Outcome {
  int rc;
  size_t length;
};

Outcome run(const tavix_code *code, const uint8_t *subject, size_t subject_length, uint32_t options,
            tavix_match_data *md, tavix_match_context *mc, const uint8_t *replacement,
            size_t replacement_length, size_t size) {
  // Exactly `size` units (one for size 0, unused), so ASan sees any overrun.
  auto *buffer = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
  Outcome o;
  o.length = size;
  o.rc = tavix_substitute_8(code, subject, subject_length, 0, options, md, mc, replacement,
                            replacement_length, size == 0 ? nullptr : buffer, &o.length);
  if (o.rc >= 0) {
    check(o.length < size);
    check(buffer[o.length] == 0);
  }
  std::free(buffer);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const uint32_t copts = compile_options(data[0], data[1]);
  // The caller's promise of valid UTF-8 is not fuzzed: it is a precondition.
  const uint32_t sopts = substitute_options(data[2], data[3]);
  const bool with_callout = (data[3] & 0x80) != 0;
  const size_t buffer_size = data[4];
  const uint8_t *p = data + 5;
  const uint8_t *end = data + size;
  size_t pattern_length, subject_length, replacement_length;
  const uint8_t *pattern = field(&p, end, &pattern_length);
  const uint8_t *subject = field(&p, end, &subject_length);
  const uint8_t *replacement = field(&p, end, &replacement_length);

  int error = 0;
  size_t error_offset = 0;
  tavix_code *code =
      tavix_compile_8(pattern, pattern_length, copts, &error, &error_offset, nullptr);
  if (code == nullptr) return 0;
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  check(mc != nullptr);
  // Keep pathological patterns from turning into hangs (the limit counts per
  // start position, and a global substitution makes many matches).
  check(tavix_set_match_limit_8(mc, 1000) == 0);
  check(tavix_set_depth_limit_8(mc, 2000) == 0);
  if (with_callout) check(tavix_set_substitute_callout_8(mc, substitute_callout, nullptr) == 0);
  tavix_match_data *md = nullptr;
  if ((sopts & TAVIX_SUBSTITUTE_PREMATCHED) != 0) {
    md = tavix_match_data_create_8(data[4] & 7, nullptr);
    check(md != nullptr);
    (void)tavix_match_8(code, subject, subject_length, 0, sopts & 0xFF, md, mc);
  }

  const Outcome first = run(code, subject, subject_length, sopts, md, mc, replacement,
                            replacement_length, buffer_size);
  // Once the output has overflowed no callout is made, so with a callout the
  // reported length may exceed what a large enough buffer then holds.
  if (first.rc == TAVIX_RC_NO_MEMORY && (sopts & TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH) != 0 &&
      first.length != TAVIX_UNSET && !with_callout) {
    check(first.length > buffer_size);
    // A pre-made match is copied, never changed, so it gives the same run.
    const Outcome second = run(code, subject, subject_length, sopts, md, mc, replacement,
                               replacement_length, first.length);
    check(second.rc >= 0);
    check(second.length + 1 == first.length);
  }
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  tavix_code_free_8(code);
  return 0;
}
