// SPDX-License-Identifier: BSD-3-Clause
// The JIT's public face: compiling a pattern's code for the requested modes
// and hanging it on the pattern, the fast match call that runs it, the
// configuration answers, and the narrow entry the general match call
// dispatches through (jit_dispatch.h). Releasing unused executable memory is
// the pool's own entry (exec_alloc.cpp).
//
// On a processor whose emitter output cannot run here, the compile and match
// calls answer -45 ("bad JIT option") for every pattern, so callers see a
// JIT that has nothing for any mode and the general match call interprets.
#include <atomic>
#include <cstring>

#include "compile/format.h"
#include "frame/config.h"
#include "frame/context.h"
#include "jit/exec_alloc.h"
#include "jit/jit_dispatch.h"
#include "jit/jit_internal.h"
#include "jit/mc.h"
#include "runtime/match_data.h"

namespace tavix {

namespace {

// Whether executable memory can be obtained: -1 not tried yet, 0 no, 1 yes.
// Decided by the first compile; threads that race to decide store the same
// answer unless the system changes its mind in between, and either answer
// is then a correct one.
std::atomic<int> jit_allocator_state{-1};

[[nodiscard]] int probe_executable_memory() {
  int state = jit_allocator_state.load(std::memory_order_acquire);
  if (state < 0) {
    void *block = exec_alloc(32);
    state = block != nullptr ? 1 : 0;
    exec_free(block);
    jit_allocator_state.store(state, std::memory_order_release);
  }
  return state == 1 ? 0 : TAVIX_RC_NO_MEMORY;
}

// Stores one mode's freshly generated code in the pattern's set, creating
// the set on first use.
[[nodiscard]] int store_generated(tavix_code *code, int mode, const jit_generated &generated) {
  auto *set = static_cast<jit_code_set *>(code->jit_code);
  if (set == nullptr) {
    set = static_cast<jit_code_set *>(code->memctl.alloc(sizeof(jit_code_set)));
    if (set == nullptr) {
      jit_free_generated(generated, code->memctl);
      return TAVIX_RC_NO_MEMORY;
    }
    std::memset(set, 0, sizeof *set);
    set->capture_pairs = uint32_t{code->highest_group} + 1;
    code->jit_code = set;
  }
  set->entry[mode] = generated.entry;
  set->rodata_head[mode] = generated.rodata_head;
  set->code_size[mode] = generated.code_size;
  return 0;
}

jit_stack_area *assigned_stack_area(const tavix_match_context *mcontext) {
  tavix_jit_stack *stack = mcontext->jit_stack_callback != nullptr
                               ? mcontext->jit_stack_callback(mcontext->jit_stack_data)
                               : static_cast<tavix_jit_stack *>(mcontext->jit_stack_data);
  return stack != nullptr ? stack->area : nullptr;
}

// Runs the code on an area over a buffer on the machine stack; the buffer
// cannot grow, so the code answers -46 when it is used up. Kept out of line
// so that only calls without a JIT stack pay for the buffer.
[[gnu::noinline]] int run_on_default_area(jit_function function, jit_match_args *args) {
  alignas(16) uint8_t buffer[JIT_DEFAULT_STACK_SIZE];
  jit_stack_area area;
  area.area_top = area.area_end = buffer + sizeof buffer;
  area.committed_low = area.reserved_low = buffer;
  args->stack = &area;
  return function(args);
}

}  // namespace

const jit_code_set *jit_code_of(const tavix_code *code) {
  return static_cast<const jit_code_set *>(code->jit_code);
}

bool jit_has_code_for(const tavix_code *code, uint32_t match_options) {
  const jit_code_set *set = jit_code_of(code);
  return set != nullptr && set->entry[jit_mode_for_match_options(match_options)] != nullptr;
}

size_t jit_code_size_of(const tavix_code *code) {
  const jit_code_set *set = jit_code_of(code);
  if (set == nullptr) return 0;
  size_t total = 0;
  for (size_t size : set->code_size) total += size;
  return total;
}

bool jit_config_available() {
  return MC_CODE_RUNS_HERE && jit_generator_ready();
}

const char *jit_config_target() {
  return MC_TARGET_NAME;
}

}  // namespace tavix

using namespace tavix;

TAVIX_EXPORT int tavix_jit_compile_8(tavix_code *code, uint32_t options) {
  if (code == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  if (!MC_CODE_RUNS_HERE || (options & ~JIT_COMPILE_OPTIONS) != 0) return TAVIX_RC_BAD_JIT_OPTION;
  if ((options & TAVIX_JIT_BAD_UTF_OK) != 0 &&
      (code->effective_options & TAVIX_MATCH_INVALID_UTF) == 0) {
    // Code already generated assumed a valid subject.
    if (code->jit_code != nullptr) return TAVIX_RC_BAD_JIT_OPTION;
    code->effective_options |= TAVIX_MATCH_INVALID_UTF;
  }
  if ((code->code_flags & CF_NO_JIT) != 0) return 0;
  if (int rc = probe_executable_memory(); rc != 0) return rc;
  if ((code->effective_options & TAVIX_MATCH_INVALID_UTF) != 0) options |= TAVIX_JIT_BAD_UTF_OK;

  for (int mode = 0; mode < JIT_MODE_COUNT; ++mode) {
    if ((options & jit_mode_bit(mode)) == 0) continue;
    const jit_code_set *set = jit_code_of(code);
    if (set != nullptr && set->entry[mode] != nullptr) continue;
    jit_generated generated{};
    int rc = jit_generate(code, jit_mode_bit(mode) | (options & TAVIX_JIT_BAD_UTF_OK), code->memctl,
                          &generated);
    if (rc == 0) rc = store_generated(code, mode, generated);
    if (rc != 0) return rc;
  }
  return 0;
}

TAVIX_EXPORT int tavix_jit_match_8(const tavix_code *code, const uint8_t *subject, size_t length,
                                   size_t start_offset, uint32_t options,
                                   tavix_match_data *match_data, tavix_match_context *mcontext) {
  if (code == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  const jit_code_set *set = jit_code_of(code);
  if (set == nullptr) return TAVIX_RC_BAD_JIT_OPTION;
  const auto function =
      reinterpret_cast<jit_function>(set->entry[jit_mode_for_match_options(options)]);
  if (function == nullptr) return TAVIX_RC_BAD_JIT_OPTION;

  if (length == TAVIX_ZERO_TERMINATED)
    length = std::strlen(reinterpret_cast<const char *>(subject));
  // Like every match, this one starts by dropping what the previous match
  // left: a private subject copy must not survive as if it were this
  // subject.
  match_data_reset_for_match(match_data);

  const tavix_match_context *context = mcontext != nullptr ? mcontext : &default_match_context;
  const uint32_t pairs = set->capture_pairs < match_data->ovector_count ? set->capture_pairs
                                                                        : match_data->ovector_count;
  jit_match_args args;
  args.stack = nullptr;
  args.subject_ptr = subject + start_offset;
  args.subject_begin = subject;
  args.subject_end = subject + length;
  args.match_data = match_data;
  args.start_char = subject;
  args.mark = nullptr;
  args.callout = context->callout;
  args.callout_data = context->callout_data;
  args.offset_limit = context->offset_limit;
  args.match_limit = context->match_limit < code->pattern_match_limit ? context->match_limit
                                                                      : code->pattern_match_limit;
  args.ovector_slots = 2 * uintptr_t{pairs};
  args.options = options;
  args.ovector = match_data_ovector(match_data);
  args.call_limit =
      context->call_match_limit == LIMIT_NONE ? ~uintptr_t{0} : context->call_match_limit;

  int rc;
  if (jit_stack_area *area = assigned_stack_area(context); area != nullptr) {
    args.stack = area;
    rc = function(&args);
  } else {
    rc = run_on_default_area(function, &args);
  }

  if (rc > static_cast<int>(pairs)) rc = 0;
  match_data->matched_pattern = code;
  match_data->matched_subject = rc >= 0 || rc == TAVIX_RC_PARTIAL ? subject : nullptr;
  match_data->last_result = rc;
  match_data->startchar = static_cast<size_t>(args.start_char - subject);
  match_data->inspected_left = 0;
  match_data->inspected_right = 0;
  match_data->mark = args.mark;
  match_data->filled_by = MATCHER_JIT;
  return rc;
}
