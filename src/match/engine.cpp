// SPDX-License-Identifier: BSD-3-Clause
// The interpreter loop: frame calls and returns, growth of the frame vector,
// the limits, and the one dispatch from opcodes and resume points to the
// handlers of each opcode family (engine_*.cpp).
//
// Invariants kept here:
// - The current frame is the last one in use; a call always starts the frame
//   just after it, so the vector is used as a stack growing upward.
// - A new frame copies only the live capture slots (below captures_top) of
//   its caller; slots above the top are never read before being written.
// - Nothing but the loop moves between frames, except handlers that
//   deliberately make an earlier frame current (recursion end).
#include "match/engine.h"

#include <cstring>

#include "compile/format.h"
#include "match/engine_state.h"
#include "runtime/match_data.h"
#include "tavix.h"

namespace tavix {

namespace {

// Grows the frame vector so that a frame fits at byte offset `in_use`.
// Doubles the size, bounded by the heap limit (in KiB) and by what a size
// can hold. The frames in use are copied; they hold no addresses of each
// other, so nothing needs fixing.
[[nodiscard]] int grow_frames(Engine &e, size_t in_use) {
  const size_t size = e.frames_size;
  const size_t largest = ~static_cast<size_t>(0);
  size_t wanted;
  if (size >= largest / 2) {
    if (size == largest - 1) return TAVIX_RC_NO_MEMORY;
    wanted = largest - 1;
  } else {
    wanted = 2 * size;
  }
  const size_t limit = e.run->heap_limit;
  if (wanted / 1024 >= limit) {
    if (limit <= size / 1024) return TAVIX_RC_HEAP_LIMIT;
    wanted = size + 1024 * (limit - size / 1024);
    if (size % 1024 != 0) wanted -= 1024 - size % 1024;
  }
  if (wanted < in_use || wanted - in_use < e.frame_size) return TAVIX_RC_HEAP_LIMIT;

  tavix_match_data *md = e.md;
  auto *grown = static_cast<uint8_t *>(md->memory.alloc(wanted));
  if (grown == nullptr) return TAVIX_RC_NO_MEMORY;
  std::memcpy(grown, e.frames, in_use);
  const size_t current = frame_offset(e, e.f);
  md->memory.free(md->heapframes);
  md->heapframes = grown;
  md->heapframes_size = wanted;
  e.frames = grown;
  e.frames_size = wanted;
  e.f = frame_at(e, current);
  return 0;
}

// Starts the frame requested by a handler (e.call_code, e.call_kind).
inline Step push_frame(Engine &e) {
  size_t offset = frame_offset(e, e.f) + e.frame_size;
  // At least one byte must stay free after the new frame.
  if (offset + e.frame_size >= e.frames_size) {
    int rc = grow_frames(e, offset);
    if (rc != 0) return leave(e, rc);
  }
  backtrack_frame *caller = e.f;
  backtrack_frame *f = frame_at(e, offset);
  copy_travelling(e, f, caller);
  f->depth = caller->depth + 1;
  f->group_kind = e.call_kind;
  f->code_pos = e.call_code;
  f->back_distance = e.frame_size;
  if (e.call_kind != 0) {
    f->group_link = offset;
    if ((e.call_kind & GROUP_KIND_MASK) == GROUP_RECURSION)
      f->active_recursion = e.call_kind & 0xFFFF;
  }
  match_run *run = e.run;
  if (run->frames_started++ >= run->match_limit) return leave(e, TAVIX_RC_MATCH_LIMIT);
  if (f->depth >= run->depth_limit) return leave(e, TAVIX_RC_DEPTH_LIMIT);
  e.f = f;
  e.ecode = e.call_code;
  return Step::next;
}

Step resume(Engine &e) {
  uint8_t rp = e.f->resume_point;
  switch (rp) {
    case RP_GROUP:
    case RP_PLAIN_GROUP:
    case RP_POSS_GROUP:
    case RP_GREEDY_GROUP_END:
    case RP_LAZY_GROUP_END:
    case RP_OPTIONAL_GROUP:
    case RP_SKIPPED_GROUP:
      return resume_groups(e, rp);
    case RP_REPEAT_GREEDY:
    case RP_REPEAT_LAZY:
      return resume_repeat(e, rp);
    case RP_BACKREF_GREEDY:
    case RP_BACKREF_LAZY:
      return resume_backref(e, rp);
    case RP_ASSERT:
    case RP_ASSERT_NEG:
    case RP_STEP_BACK_VAR:
    case RP_CONDITION:
    case RP_COND_BODY:
      return resume_assertions(e, rp);
    case RP_RECURSION:
      return resume_recursion(e);
    case RP_VERB:
      return resume_verb(e);
    default:
      return leave(e, TAVIX_RC_INTERNAL);
  }
}

// Returns from the current frame with e.result.
inline Step pop_frame(Engine &e) {
  backtrack_frame *f = e.f;
  match_run *run = e.run;
  if (f->subject_pos > run->last_inspected) run->last_inspected = f->subject_pos;
  if (f->depth == 0) return Step::exit;
  // A frame returns to one below it in the vector, a whole number of frames down.
  TAVIX_DEBUG_ASSERT(f->back_distance != 0 && f->back_distance % e.frame_size == 0 &&
                     f->back_distance <= frame_offset(e, f));
  e.f = reinterpret_cast<backtrack_frame *>(reinterpret_cast<uint8_t *>(f) - f->back_distance);
  if (run->callout_record != nullptr)
    run->callout_record->event_flags |= TAVIX_CALLOUT_AFTER_BACKTRACK;
  return resume(e);
}

inline Step dispatch(Engine &e) {
  TAVIX_DEBUG_ASSERT(e.ecode >= e.run->code_start && e.ecode < e.run->code_end);
  uint8_t op = *e.ecode;
  switch (op) {
    case OPC_STOP:
    case OPC_VERB_ACCEPT:
      return op_end_of_pattern(e, op);
    case OPC_AT_SUBJECT_START:
    case OPC_AT_SEARCH_START:
    case OPC_AT_END_OR_NL:
    case OPC_AT_SUBJECT_END:
    case OPC_DOLLAR:
    case OPC_DOLLAR_ML:
    case OPC_CARET:
    case OPC_CARET_ML:
      return op_anchor(e, op);
    case OPC_RESET_START:
      return op_reset_start(e);
    case OPC_NON_BOUNDARY:
    case OPC_AT_BOUNDARY:
    case OPC_NON_BOUNDARY_UCP:
    case OPC_AT_BOUNDARY_UCP:
      return op_boundary(e, op);
    case OPC_LIT:
    case OPC_LIT_NC:
    case OPC_NOT_LIT:
    case OPC_NOT_LIT_NC:
      return op_literal(e, op);
    case OPC_BITSET:
    case OPC_BITSET_NEG:
    case OPC_WIDE_SET:
      return op_class(e, op);
    case OPC_BACKREF:
    case OPC_BACKREF_NC:
    case OPC_BACKREF_DUP:
    case OPC_BACKREF_DUP_NC:
      return op_backref(e, op);
    case OPC_CALL_GROUP:
      return op_call_group(e);
    case OPC_CALLOUT_NUM:
    case OPC_CALLOUT_TEXT:
      return op_callout(e, op);
    case OPC_OR:
      return op_or(e);
    case OPC_GROUP_END:
    case OPC_GROUP_END_REPEAT:
    case OPC_GROUP_END_REPEAT_LAZY:
    case OPC_GROUP_END_REPEAT_POSS:
      return op_group_end(e, op);
    case OPC_STEP_BACK:
    case OPC_STEP_BACK_VAR:
      return op_step_back(e, op);
    case OPC_AHEAD:
    case OPC_AHEAD_NEG:
    case OPC_BEHIND:
    case OPC_BEHIND_NEG:
    case OPC_AHEAD_NA:
    case OPC_BEHIND_NA:
      return op_assertion(e, op);
    case OPC_GROUP:
      return op_group(e);
    case OPC_ATOMIC:
    case OPC_SCRIPT_RUN_GROUP:
    case OPC_CAPTURE:
    case OPC_GROUP_EMPTYOK:
    case OPC_CAPTURE_EMPTYOK:
      return op_group_general(e, op);
    case OPC_GROUP_POSS:
    case OPC_CAPTURE_POSS:
    case OPC_GROUP_POSS_EMPTYOK:
    case OPC_CAPTURE_POSS_EMPTYOK:
      return op_possessive_group(e, false);
    case OPC_ZERO_POSS:
      e.ecode++;
      return op_possessive_group(e, true);
    case OPC_CONDITIONAL:
    case OPC_CONDITIONAL_EMPTYOK:
      return op_conditional(e, op);
    case OPC_ZERO_GREEDY:
    case OPC_ZERO_LAZY:
    case OPC_SKIP_GROUP:
      return op_zero_prefix(e, op);
    case OPC_VERB_MARK:
    case OPC_VERB_PRUNE:
    case OPC_VERB_PRUNE_NAMED:
    case OPC_VERB_SKIP:
    case OPC_VERB_SKIP_NAMED:
    case OPC_VERB_THEN:
    case OPC_VERB_THEN_NAMED:
    case OPC_VERB_COMMIT:
    case OPC_VERB_COMMIT_NAMED:
    case OPC_VERB_FAIL:
    case OPC_VERB_ACCEPT_ASSERT:
      return op_verb(e, op);
    case OPC_CLOSE_CAPTURE:
      return op_close_capture(e);
    default:
      if (op >= OPC_NON_DIGIT && op <= OPC_GRAPHEME) return op_single_type(e, op);
      if (op >= OPC_LIT_STAR && op <= OPC_CTYPE_POSS_UPTO) return op_char_repeat(e, op);
      // Quantifiers without an item, conditions outside a conditional
      // group, and unknown values.
      return leave(e, TAVIX_RC_INTERNAL);
  }
}

}  // namespace

int engine_match(const uint8_t *start, const uint8_t *program, uint16_t highest_group,
                 size_t frame_size, tavix_match_data *results, match_run *run) {
  Engine e;
  e.run = run;
  e.md = results;
  e.frames = static_cast<uint8_t *>(results->heapframes);
  e.frames_size = results->heapframes_size;
  e.frame_size = frame_size;
  e.highest_group = highest_group;
  e.subject_begin = run->subject_begin;
  e.subject_end = run->subject_end;
  e.lcc = run->lower_case_table;
  e.fcc = run->flip_case_table;
  e.ctypes = run->ctype_table;
  e.utf = (run->pattern_options & TAVIX_UTF) != 0;
  e.ucp = (run->pattern_options & TAVIX_UCP) != 0;
  e.stop_partial = false;
  e.branch_end = nullptr;
  e.accept_frame = 0;
  e.accept_code = nullptr;
  e.result = ENG_FAILED;
  e.call_code = nullptr;
  e.call_kind = 0;

  backtrack_frame *f = reinterpret_cast<backtrack_frame *>(e.frames);
  f->depth = 0;
  f->last_capture = 0;
  f->active_recursion = NO_RECURSION;
  f->subject_pos = start;
  f->match_start = start;
  f->path_mark = nullptr;
  f->captures_top = 0;
  f->group_link = NO_GROUP_LINK;
  f->group_kind = 0;
  f->code_pos = program;
  f->back_distance = frame_size;
  f->resume_point = RP_NONE;
  if (run->frames_started++ >= run->match_limit) return TAVIX_RC_MATCH_LIMIT;
  if (run->depth_limit == 0) return TAVIX_RC_DEPTH_LIMIT;
  e.f = f;
  e.ecode = program;

  Step step = Step::next;
  for (;;) {
    switch (step) {
      case Step::next:
        step = dispatch(e);
        break;
      case Step::call:
        step = push_frame(e);
        break;
      case Step::back:
        step = pop_frame(e);
        break;
      case Step::exit:
        return e.result;
    }
  }
}

}  // namespace tavix
