// SPDX-License-Identifier: BSD-3-Clause
// Holds JIT-compiled code to the interpreter on arbitrary patterns and
// subjects. Each input is compiled, JIT-compiled for all three modes, and
// matched through tavix_match_8 (generated code where there is some), with
// TAVIX_INTERPRET_ONLY, and directly through tavix_jit_match_8 on an assigned
// JIT stack that starts at one page, so that the backtracking area has to
// grow while the code runs; result,
// ovector pairs and mark must agree, except where generated code differs
// by design: limits (the match limit counts other steps; depth and heap
// limits do not apply), the JIT stack running out, and the start positions
// that start-of-match shortcuts skip, which backtracking verbs and callouts
// can observe.
//
// Sanitizers do not see the loads of generated code, so every subject is
// copied to the very end of a readable page followed by an inaccessible
// one: a read beyond the subject faults at once. Start offsets never lie
// beyond the subject.
//
// Input layout: byte 0 compile options selector; byte 1 match options
// selector (bits 0-2), start offset (bits 3-6) and whether a callout
// function is set (bit 7); byte 2 split point (fraction of the rest taken
// by the pattern); then pattern bytes followed by subject bytes.
#include <sys/mman.h>
#include <unistd.h>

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
    TAVIX_NO_START_OPT,
    TAVIX_MATCH_INVALID_UTF,
    TAVIX_UTF | TAVIX_IGNORE_CASE,
};
constexpr uint32_t match_choices[] = {
    0,
    TAVIX_NOTEMPTY,
    TAVIX_PARTIAL_FALLBACK,
    TAVIX_PARTIAL_FIRST,
    TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE,
    TAVIX_NOTEMPTY_ATSTART,
    TAVIX_PARTIAL_FALLBACK | TAVIX_NOTEMPTY,
    TAVIX_SKIP_UTF_CHECK,
};

// Subjects live at the end of the first of two pages; the second is never
// readable.
struct GuardedBuffer {
  uint8_t *base = nullptr;
  size_t page = 0;
  GuardedBuffer() {
    page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base = static_cast<uint8_t *>(p);
    if (mprotect(base + page, page, PROT_NONE) != 0) std::abort();
  }
  // A copy of `length` units that ends at the guard page; null when it does
  // not fit.
  const uint8_t *place(const uint8_t *subject, size_t length) const {
    if (length > page) return nullptr;
    uint8_t *at = base + page - length;
    if (length != 0) std::memcpy(at, subject, length);
    return at;
  }
};

struct Outcome {
  int rc;
  size_t pairs[2 * 8];
  size_t pair_count;
  const uint8_t *mark;
};

enum class Via { general, interpreter, direct };

Outcome run(const tavix_code *code, const uint8_t *subject, size_t length, size_t start,
            uint32_t options, tavix_match_context *mc, tavix_match_data *md, Via via) {
  Outcome o{};
  if (via == Via::direct)
    o.rc = tavix_jit_match_8(code, subject, length, start, options, md, mc);
  else
    o.rc = tavix_match_8(code, subject, length, start,
                         options | (via == Via::interpreter ? TAVIX_INTERPRET_ONLY : 0), md, mc);
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  const uint32_t count = tavix_get_ovector_count_8(md);
  o.pair_count = o.rc > 0 ? static_cast<size_t>(o.rc) : o.rc == 0 ? count : o.rc == -2 ? 1 : 0;
  if (o.pair_count > 8) o.pair_count = 8;
  for (size_t i = 0; i < 2 * o.pair_count; i++) {
    o.pairs[i] = ov[i];
    if (ov[i] != TAVIX_UNSET && ov[i] > length) std::abort();
  }
  o.mark = o.rc >= TAVIX_RC_PARTIAL ? tavix_get_mark_8(md) : nullptr;
  return o;
}

bool by_design(int rc) {
  return rc == TAVIX_RC_MATCH_LIMIT || rc == TAVIX_RC_DEPTH_LIMIT || rc == TAVIX_RC_HEAP_LIMIT ||
         rc == TAVIX_RC_JIT_STACK_LIMIT || rc == TAVIX_RC_RECURSION_LOOP;
}

bool same(const Outcome &a, const Outcome &b) {
  if (a.rc != b.rc || a.pair_count != b.pair_count) return false;
  if (std::memcmp(a.pairs, b.pairs, sizeof(size_t) * 2 * a.pair_count) != 0) return false;
  if ((a.mark == nullptr) != (b.mark == nullptr)) return false;
  return a.mark == nullptr || std::strcmp(reinterpret_cast<const char *>(a.mark),
                                          reinterpret_cast<const char *>(b.mark)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const GuardedBuffer guarded;
  if (size < 3) return 0;
  const uint32_t compile_options = compile_choices[data[0] % 8];
  const uint32_t match_options = match_choices[data[1] % 8];
  const size_t rest = size - 3;
  const size_t pattern_length = rest * data[2] / 256;
  const uint8_t *pattern = data + 3;
  const size_t subject_length = rest - pattern_length;
  const uint8_t *subject = guarded.place(pattern + pattern_length, subject_length);
  if (subject == nullptr) return 0;

  int error = 0;
  size_t offset = 0;
  tavix_code *code =
      tavix_compile_8(pattern, pattern_length, compile_options, &error, &offset, nullptr);
  if (code == nullptr) return 0;
  const uint32_t jit_modes = TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FALLBACK | TAVIX_JIT_PARTIAL_FIRST;
  const int jit_rc = tavix_jit_compile_8(code, jit_modes);
  if (jit_rc != 0 && jit_rc != TAVIX_RC_NO_MEMORY && jit_rc != TAVIX_RC_BAD_JIT_OPTION)
    std::abort();

  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  (void)tavix_set_match_limit_8(mc, 20000);
  (void)tavix_set_call_match_limit_8(mc, 200000);
  const bool callouts = (data[1] & 0x80) != 0;
  if (callouts) (void)tavix_set_callout_8(mc, fuzz_callout, nullptr);
  tavix_match_data *md = tavix_match_data_create_8(8, nullptr);
  const size_t start = subject_length == 0 ? 0 : ((data[1] >> 3) & 0xF) % (subject_length + 1);
  // The direct call's context: the same limits and callout, a small stack.
  tavix_match_context *small = tavix_match_context_copy_8(mc);
  tavix_jit_stack *stack =
      tavix_jit_stack_create_8(static_cast<size_t>(sysconf(_SC_PAGESIZE)), 256 * 1024, nullptr);
  if (small == nullptr || stack == nullptr) std::abort();
  tavix_jit_stack_assign_8(small, nullptr, stack);

  // A caller that vouches for an invalid subject gets no defined result:
  // such inputs are left out.
  if ((match_options & TAVIX_SKIP_UTF_CHECK) != 0 && (compile_options & TAVIX_UTF) != 0) {
    const int check =
        tavix_match_8(code, subject, subject_length, start, TAVIX_INTERPRET_ONLY, md, nullptr);
    if ((check <= -3 && check >= -23) || check == TAVIX_RC_BAD_UTF_OFFSET) {
      tavix_match_data_free_8(md);
      tavix_jit_stack_free_8(stack);
      tavix_match_context_free_8(small);
      tavix_match_context_free_8(mc);
      tavix_code_free_8(code);
      return 0;
    }
  }

  // Verbs, marks and callouts ("(*" and "(?C") see the start positions;
  // compare their patterns only when no shortcut skips any. Other groups
  // are compared: no shortcut may change what they match.
  bool has_verb = false;
  for (size_t i = 0; i + 1 < pattern_length; i++)
    if (pattern[i] == '(' &&
        (pattern[i + 1] == '*' ||
         (pattern[i + 1] == '?' && i + 2 < pattern_length && pattern[i + 2] == 'C')))
      has_verb = true;
  const bool comparable = (!has_verb && !callouts) || (compile_options & TAVIX_NO_START_OPT) != 0;

  const Outcome interpreted =
      run(code, subject, subject_length, start, match_options, mc, md, Via::interpreter);
  const Outcome general =
      run(code, subject, subject_length, start, match_options, mc, md, Via::general);
  if (comparable && !by_design(interpreted.rc) && !by_design(general.rc) &&
      !same(interpreted, general))
    std::abort();
  // The direct call runs only where the general call would: code for the
  // mode and a subject already known to be valid.
  const bool utf_error = general.rc <= -3 && general.rc >= -23;
  if (jit_rc == 0 && !utf_error && general.rc != TAVIX_RC_BAD_UTF_OFFSET) {
    const Outcome direct =
        run(code, subject, subject_length, start, match_options, small, md, Via::direct);
    if (direct.rc != TAVIX_RC_BAD_JIT_OPTION && comparable && !by_design(interpreted.rc) &&
        !by_design(direct.rc) && !same(interpreted, direct))
      std::abort();
  }

  tavix_match_data_free_8(md);
  tavix_jit_stack_free_8(stack);
  tavix_match_context_free_8(small);
  tavix_match_context_free_8(mc);
  tavix_code_free_8(code);
  return 0;
}
