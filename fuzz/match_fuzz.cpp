// SPDX-License-Identifier: BSD-3-Clause
// Compiles an arbitrary pattern and matches it against an arbitrary subject
// with reduced limits, in several option combinations, checking that the
// interpreter never crashes, hangs or leaks and that its results are
// consistent: offsets inside the subject, start before end, and the same
// outcome with and without the start-of-match optimisations.
//
// Input layout: byte 0 compile options selector; byte 1 match options
// selector (bits 0-2), start offset (bits 3-6) and whether a callout
// function is set (bit 7); byte 2 split point (fraction of the rest taken
// by the pattern); then pattern bytes followed by subject bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_callout.h"
#include "tavix.h"

namespace {

constexpr uint32_t compile_choices[] = {
    0,
    TAVIX_IGNORE_CASE,
    TAVIX_UTF,
    TAVIX_UTF | TAVIX_UCP,
    TAVIX_LINE_ANCHORS | TAVIX_DOT_NEWLINE,
    TAVIX_FREE_SPACING,
    TAVIX_MATCH_INVALID_UTF,
    TAVIX_UTF | TAVIX_IGNORE_CASE,
};
constexpr uint32_t match_choices[] = {
    0,
    TAVIX_NOTEMPTY,
    TAVIX_PARTIAL_FALLBACK,
    TAVIX_PARTIAL_FIRST,
    TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE,
    TAVIX_ANCHOR_START,
    TAVIX_NOTEMPTY_ATSTART,
    TAVIX_ANCHOR_END,
};

int run(const tavix_code *code, const uint8_t *subject, size_t length, size_t start,
        uint32_t options, tavix_match_context *mc, tavix_match_data *md) {
  int rc = tavix_match_8(code, subject, length, start, options, md, mc);
  if (rc >= 0 || rc == TAVIX_RC_PARTIAL) {
    const size_t *ov = tavix_get_ovector_pointer_8(md);
    if (ov[1] > length || (rc >= 0 && ov[0] > length)) std::abort();
    if (rc == TAVIX_RC_PARTIAL && ov[0] > ov[1]) std::abort();
  }
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint32_t compile_options = compile_choices[data[0] % 8];
  const uint32_t match_options = match_choices[data[1] % 8];
  const size_t rest = size - 3;
  const size_t pattern_length = rest * data[2] / 256;
  const uint8_t *pattern = data + 3;
  const uint8_t *subject = pattern + pattern_length;
  const size_t subject_length = rest - pattern_length;

  int error = 0;
  size_t offset = 0;
  tavix_code *code =
      tavix_compile_8(pattern, pattern_length, compile_options, &error, &offset, nullptr);
  if (code == nullptr) return 0;
  tavix_code *plain = tavix_compile_8(pattern, pattern_length, compile_options | TAVIX_NO_START_OPT,
                                      &error, &offset, nullptr);

  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  (void)tavix_set_match_limit_8(mc, 20000);
  // The call's total effort too, over all its start positions.
  (void)tavix_set_call_match_limit_8(mc, 200000);
  (void)tavix_set_depth_limit_8(mc, 2000);
  (void)tavix_set_heap_limit_8(mc, 2000);
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
  if ((data[1] & 0x80) != 0) (void)tavix_set_callout_8(mc, fuzz_callout, nullptr);
  // Bits 3-6 of the match selector choose a start offset.
  const size_t start = subject_length == 0 ? 0 : ((data[1] >> 3) & 0xF) % (subject_length + 1);

  const uint32_t options = match_options;
  int rc = run(code, subject, subject_length, start, options, mc, md);
  // Backtracking verbs legitimately see different start positions when the
  // shortcuts skip some, so the comparison leaves them out.
  bool has_verb = false;
  for (size_t i = 0; i + 1 < pattern_length; i++)
    if (pattern[i] == '(' && pattern[i + 1] == '*') has_verb = true;
  if (plain != nullptr && !has_verb) {
    // Whether a match exists must not depend on the start-of-match
    // shortcuts (limits aside, which the two runs may reach differently, and
    // a recursion loop, which only a start position the shortcuts skip may
    // run into).
    int rc_plain = run(plain, subject, subject_length, start, options, mc, md);
    auto stopped = [](int r) {
      return r == TAVIX_RC_MATCH_LIMIT || r == TAVIX_RC_DEPTH_LIMIT || r == TAVIX_RC_HEAP_LIMIT ||
             r == TAVIX_RC_RECURSION_LOOP;
    };
    bool limited = stopped(rc) || stopped(rc_plain);
    if (!limited && (rc >= 0) != (rc_plain >= 0)) std::abort();
  }
  tavix_code_free_8(plain);

  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  tavix_code_free_8(code);
  return 0;
}
