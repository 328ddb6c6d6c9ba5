// SPDX-License-Identifier: BSD-3-Clause
// Holds the automaton fast path to the interpreter on arbitrary patterns
// that qualify for it, with a tiny heap limit so that the automaton's cache
// (at most half the heap limit) fills, clears and gives up constantly. The
// fast path must give the interpreter's result code and every pair, with a
// block for every group and with a block for group 0 only, unless the
// interpreter hit a limit (the automaton cannot run away).
//
// Input layout: byte 0 compile options selector (bits 0-2) and newline
// convention (bits 3-4); byte 1 match options selector (bits 0-2) and start
// offset (bits 3-7); byte 2 heap limit for the fast path (0: the default,
// otherwise 2 to 65 KiB); byte 3 split point (fraction of the rest taken by
// the pattern); then pattern bytes followed by subject bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavix.h"

namespace {

constexpr uint32_t compile_choices[] = {
    0,
    TAVIX_IGNORE_CASE,
    TAVIX_UTF,
    TAVIX_UTF | TAVIX_IGNORE_CASE,
    TAVIX_LINE_ANCHORS | TAVIX_DOT_NEWLINE,
    TAVIX_LINE_ANCHORS,
    TAVIX_DOLLAR_AT_END,
    TAVIX_UTF | TAVIX_LINE_ANCHORS,
};
constexpr uint32_t match_choices[] = {
    0,
    TAVIX_NOT_BEGIN_LINE,
    TAVIX_NOT_END_LINE,
    TAVIX_ANCHOR_START,
    TAVIX_ANCHOR_END,
    TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE,
    TAVIX_ANCHOR_START | TAVIX_ANCHOR_END,
    0,
};
constexpr uint32_t newline_choices[] = {TAVIX_NL_LF, TAVIX_NL_CRLF, TAVIX_NL_ANYCRLF, TAVIX_NL_ANY};

bool is_limit(int rc) {
  return rc == TAVIX_RC_MATCH_LIMIT || rc == TAVIX_RC_DEPTH_LIMIT || rc == TAVIX_RC_HEAP_LIMIT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint32_t compile_options = compile_choices[data[0] % 8];
  const uint32_t newline = newline_choices[(data[0] >> 3) % 4];
  const uint32_t match_options = match_choices[data[1] % 8];
  const unsigned heap_kib = data[2] == 0 ? 0 : 2 + data[2] % 64;
  const size_t rest = size - 4;
  const size_t pattern_length = rest * data[3] / 256;
  const uint8_t *pattern = data + 4;
  const uint8_t *subject = pattern + pattern_length;
  const size_t subject_length = rest - pattern_length;
  const size_t start = (data[1] >> 3) <= subject_length ? (data[1] >> 3) : 0;

  tavix_compile_context *cc = tavix_compile_context_create_8(nullptr);
  if (cc == nullptr) return 0;
  (void)tavix_set_newline_8(cc, newline);
  int errorcode;
  size_t erroroffset;
  tavix_code *code =
      tavix_compile_8(pattern, pattern_length, compile_options, &errorcode, &erroroffset, cc);
  tavix_compile_context_free_8(cc);
  if (code == nullptr) return 0;
  uint32_t has = 0;
  if (tavix_pattern_info_8(code, TAVIX_INFO_HAS_AUTOMATON, &has) != 0 || has == 0) {
    tavix_code_free_8(code);
    return 0;
  }

  tavix_match_context *reference = tavix_match_context_create_8(nullptr);
  tavix_match_context *tiny = tavix_match_context_create_8(nullptr);
  tavix_match_data *want = tavix_match_data_create_from_pattern_8(code, nullptr);
  tavix_match_data *all = tavix_match_data_create_from_pattern_8(code, nullptr);
  tavix_match_data *one = tavix_match_data_create_8(1, nullptr);
  if (reference != nullptr && tiny != nullptr && want != nullptr && all != nullptr &&
      one != nullptr) {
    (void)tavix_set_match_limit_8(reference, 100000);
    (void)tavix_set_match_limit_8(tiny, 100000);
    if (heap_kib != 0) (void)tavix_set_heap_limit_8(tiny, heap_kib);
    // Twice over, so that the second call meets the cache the first left.
    for (int round = 0; round < 2; round++) {
      const int rc = tavix_match_8(code, subject, subject_length, start,
                                   match_options | TAVIX_INTERPRET_ONLY, want, reference);
      const int rc_all =
          tavix_match_8(code, subject, subject_length, start, match_options, all, tiny);
      const int rc_one =
          tavix_match_8(code, subject, subject_length, start, match_options, one, tiny);
      if (is_limit(rc) || is_limit(rc_all) || rc_all == TAVIX_RC_NO_MEMORY) break;
      if (rc_all != rc) std::abort();
      const size_t *w = tavix_get_ovector_pointer_8(want);
      const size_t *a = tavix_get_ovector_pointer_8(all);
      const size_t *o = tavix_get_ovector_pointer_8(one);
      if (rc > 0 && std::memcmp(w, a, 2 * sizeof(size_t) * static_cast<size_t>(rc)) != 0)
        std::abort();
      if (rc_one == TAVIX_RC_NO_MEMORY || is_limit(rc_one)) continue;
      if ((rc >= 0) != (rc_one >= 0)) std::abort();
      if (rc >= 0 && (o[0] != w[0] || o[1] != w[1])) std::abort();
    }
  }
  tavix_match_data_free_8(want);
  tavix_match_data_free_8(all);
  tavix_match_data_free_8(one);
  tavix_match_context_free_8(reference);
  tavix_match_context_free_8(tiny);
  tavix_code_free_8(code);
  return 0;
}
