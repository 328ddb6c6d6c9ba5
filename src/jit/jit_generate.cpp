// SPDX-License-Identifier: BSD-3-Clause
// The pattern-to-code generator's driver: the refusals, the frame layout, the
// function layout (entry, start-position loop, attempt set-up, the pattern's
// code, the end-of-pattern checks, result conversion, partial exits, the
// failure of an attempt and the advance to the next start position), and the
// dispatch from opcodes to the item families (jit_gen_*.cpp).
//
// Anything the generator does not handle yet makes it refuse the pattern
// (-48); tavix_match_8 then runs the interpreter, so refusing is always safe.
//
// Frame words (offsets in words from FP):
//   0 scratch_slot0, 1 scratch_slot1, 2 poss_slot0, 3 poss_slot1,
//   4 budget_reload, 5 return address of local routines, 6..9 words kept
//   across stack growth, 10 CUR across native calls, 11 a word written by
//   native routines, 12 first_used, 13 partial_start, 14 match_start (\K),
//   15 the group closed last (callouts);
//   16..21 the jit_fragment record (the stretch being searched: the whole
//   subject, or in invalid-UTF mode one valid fragment), 22 the mark of the
//   current path ((*MARK) and named verbs), 23 the control list's head
//   ((*THEN) and (*SKIP:NAME)), 24 and 25 the named skips reached and
//   ignored in this attempt; then the ovector
//   words, two per pair 0 to
//   highest_group, holding subject pointers (unset: subject_begin - 1; the
//   start of pair 0 is the attempt's start), and one pending-start word per
//   group; then the private words of items (the main code's, then each
//   routine's), what is left of the call's match-limit count, the
//   early-fail words of leading repeats (jit_gen_early.cpp), and with
//   subroutine calls the recursion head and the newest call record
//   (jit_gen_recurse.cpp).
#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "jit/jit_gen_internal.h"
#include "jit/jit_gen_start.h"
#include "jit/jit_internal.h"
#include "jit/mc.h"
#include "tavix.h"

namespace tavix {

namespace {

constexpr size_t LOCAL_LIMIT = 65536;

mc_operand args_word(size_t offset) {
  return arg_field(offset);
}

// The items of the pattern: one family generator per group of opcodes.
const uint8_t *gen_item(Gen &g, const uint8_t *p) {
  const uint8_t op = *p;
  if (op >= OPC_LIT_STAR && op <= OPC_CTYPE_POSS_UPTO) return gen_repeat(g, p);
  if (g.routine >= 0 && routine_item(g, op)) return gen_routine_item(g, p);
  switch (op) {
    case OPC_AT_SUBJECT_START:
    case OPC_AT_SEARCH_START:
    case OPC_NON_BOUNDARY:
    case OPC_AT_BOUNDARY:
    case OPC_NON_BOUNDARY_UCP:
    case OPC_AT_BOUNDARY_UCP:
    case OPC_AT_END_OR_NL:
    case OPC_AT_SUBJECT_END:
    case OPC_DOLLAR:
    case OPC_DOLLAR_ML:
    case OPC_CARET:
    case OPC_CARET_ML:
    case OPC_STEP_BACK:
    case OPC_LIT:
    case OPC_LIT_NC:
    case OPC_NOT_LIT:
    case OPC_NOT_LIT_NC:
      return gen_chars(g, p);
    case OPC_BITSET:
    case OPC_BITSET_NEG:
    case OPC_WIDE_SET:
      return gen_class(g, p);
    case OPC_BACKREF:
    case OPC_BACKREF_NC:
    case OPC_BACKREF_DUP:
    case OPC_BACKREF_DUP_NC:
      return gen_backref(g, p);
    case OPC_GROUP:
    case OPC_CAPTURE:
    case OPC_GROUP_EMPTYOK:
    case OPC_CAPTURE_EMPTYOK:
    case OPC_RESET_START:
    case OPC_ZERO_GREEDY:
    case OPC_ZERO_LAZY:
    case OPC_SKIP_GROUP:
    case OPC_ATOMIC:
    case OPC_AHEAD:
    case OPC_AHEAD_NEG:
    case OPC_BEHIND:
    case OPC_BEHIND_NEG:
    case OPC_AHEAD_NA:
    case OPC_BEHIND_NA:
    case OPC_GROUP_POSS:
    case OPC_CAPTURE_POSS:
    case OPC_GROUP_POSS_EMPTYOK:
    case OPC_CAPTURE_POSS_EMPTYOK:
    case OPC_ZERO_POSS:
    case OPC_CONDITIONAL:
    case OPC_CONDITIONAL_EMPTYOK:
    case OPC_SCRIPT_RUN_GROUP:
      return gen_group(g, p);
    case OPC_VERB_FAIL:
      gen_fail(g);
      return p + 1;
    case OPC_VERB_COMMIT:
    case OPC_VERB_PRUNE:
    case OPC_VERB_SKIP:
    case OPC_VERB_MARK:
    case OPC_VERB_PRUNE_NAMED:
    case OPC_VERB_COMMIT_NAMED:
    case OPC_VERB_THEN:
    case OPC_VERB_THEN_NAMED:
    case OPC_VERB_SKIP_NAMED:
    case OPC_VERB_ACCEPT:
    case OPC_VERB_ACCEPT_ASSERT:
    case OPC_CLOSE_CAPTURE:
      return gen_verb(g, p);
    case OPC_CALLOUT_NUM:
    case OPC_CALLOUT_TEXT:
      return gen_callout(g, p);
    case OPC_CALL_GROUP:
      return gen_call(g, p);
    default:
      if (is_type_opcode(op)) return gen_chars(g, p);
      gen_refuse(g);
      return nullptr;
  }
}

bool newline_of(uint16_t code, Gen &g) {
  g.nl_kind = 0;
  g.nl_length = 1;
  switch (code) {
    case TAVIX_NL_CR:
      g.nl_units[0] = '\r';
      return true;
    case TAVIX_NL_LF:
      g.nl_units[0] = '\n';
      return true;
    case TAVIX_NL_CRLF:
      g.nl_length = 2;
      g.nl_units[0] = '\r';
      g.nl_units[1] = '\n';
      return true;
    case TAVIX_NL_ANY:
      g.nl_kind = 1;
      return true;
    case TAVIX_NL_ANYCRLF:
      g.nl_kind = 2;
      return true;
    case TAVIX_NL_NUL:
      g.nl_units[0] = 0;
      return true;
    default:
      return false;
  }
}

void lay_out(Gen &g) {
  g.off_scratch0 = 0;
  g.off_scratch1 = W;
  g.off_poss0 = 2 * W;
  g.off_poss1 = 3 * W;
  g.off_budget_reload = 4 * W;
  g.off_link = 5 * W;
  g.off_save = 6 * W;
  g.off_cur_save = 10 * W;
  g.off_native = 11 * W;
  g.off_first_used = 12 * W;
  g.off_partial_start = 13 * W;
  g.off_match_start = 14 * W;
  g.off_last_capture = 15 * W;
  g.off_fragment = 16 * W;
  static_assert(sizeof(jit_fragment) == 6 * sizeof(void *));
  g.off_path_mark = 22 * W;
  g.off_control_head = 23 * W;
  g.off_skips_seen = 24 * W;
  g.off_skips_ignored = 25 * W;
  g.off_ovector = 26 * W;
  const size_t pairs = size_t{g.highest_group} + 1;
  g.off_pending = g.off_ovector + static_cast<intptr_t>(2 * pairs) * W;
  g.off_private = g.off_pending + static_cast<intptr_t>(pairs) * W;
  g.off_call_left = g.off_private + static_cast<intptr_t>(g.private_count) * W;
  g.off_early = g.off_call_left + W;
  g.local_size = static_cast<size_t>(g.off_early) + size_t{g.early_words} * W;
  g.off_search = static_cast<intptr_t>(g.local_size);
  g.local_size += gen_start_frame_bytes(g);
}

// Writes the results of a match: converts the ovector words to offsets,
// stores the match start and returns 1 + the highest set pair.
void gen_accept(Gen &g) {
  mc_context *mc = g.mc;
  const intptr_t start_word = g.has_reset_start ? g.off_match_start : g.off_ovector;
  mc_move(mc, MC_WORD, frame(g.off_ovector + W), mc_r(CUR));
  // The reported start character is the attempt's start, as the
  // interpreter reports it, also when \K moved the match start.
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_ovector));
  mc_move(mc, MC_WORD, args_word(offsetof(jit_match_args, start_char)), mc_r(X0));
  if (g.has_marks) {
    // A match reports the mark of its own path.
    mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_path_mark));
    mc_move(mc, MC_WORD, args_word(offsetof(jit_match_args, mark)), mc_r(X0));
  }
  if (g.has_reset_start) {
    mc_move(mc, MC_WORD, mc_r(X0), frame(start_word));
    mc_move(mc, MC_WORD, frame(g.off_ovector), mc_r(X0));
  }

  // Conversion loop over the first ovector_slots words.
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(0));
  mc_move(mc, MC_WORD, mc_r(CUR), args_word(offsetof(jit_match_args, ovector)));
  mc_label_rec *loop = mc_label(mc);
  mc_jump_rec *done = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X1),
                                      args_word(offsetof(jit_match_args, ovector_slots)));
  mc_move(mc, MC_WORD, mc_r(X0), mc_mem_index(MC_FP, X1, MC_WORD_SHIFT, g.off_ovector));
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(X0), args_word(offsetof(jit_match_args, subject_begin)));
  mc_move(mc, MC_WORD, mc_mem_index(CUR, X1, MC_WORD_SHIFT), mc_r(X0));
  mc_binary(mc, MC_ADD, mc_r(X1), mc_r(X1), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
  mc_bind(done, mc_label(mc));

  // The highest set pair, scanning down (X1 counts words: 2 per pair).
  mc_move(mc, MC_WORD, mc_r(X2), args_word(offsetof(jit_match_args, subject_begin)));
  mc_binary(mc, MC_SUB, mc_r(X2), mc_r(X2), mc_imm(1));
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(static_cast<intptr_t>(2 * g.highest_group)));
  mc_label_rec *scan = mc_label(mc);
  mc_jump_rec *bottom = mc_compare_jump(mc, MC_EQUAL, mc_r(X1), mc_imm(0));
  mc_move(mc, MC_WORD, mc_r(X0), mc_mem_index(MC_FP, X1, MC_WORD_SHIFT, g.off_ovector));
  mc_jump_rec *set = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_r(X2));
  mc_binary(mc, MC_SUB, mc_r(X1), mc_r(X1), mc_imm(2));
  mc_bind(mc_jump(mc, MC_JUMP), scan);
  mc_label_rec *found = mc_label(mc);
  mc_bind(bottom, found);
  mc_bind(set, found);
  mc_binary(mc, MC_LSHR, mc_r(X0), mc_r(X1), mc_imm(1));
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), g.quit);
}

// The partial-match exit: X0 holds the partial match's start.
mc_label_rec *gen_partial_out(Gen &g) {
  mc_context *mc = g.mc;
  mc_label_rec *out = mc_label(mc);
  mc_move(mc, MC_WORD, args_word(offsetof(jit_match_args, start_char)), mc_r(X0));
  mc_move(mc, MC_WORD, mc_r(X1), args_word(offsetof(jit_match_args, ovector)));
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(X0), args_word(offsetof(jit_match_args, subject_begin)));
  mc_move(mc, MC_WORD, mc_mem(X1, 0), mc_r(X0));
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(END), args_word(offsetof(jit_match_args, subject_begin)));
  mc_move(mc, MC_WORD, mc_mem(X1, W), mc_r(X0));
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(TAVIX_RC_PARTIAL));
  mc_bind(mc_jump(mc, MC_JUMP), g.quit);
  return out;
}

void emit_function(Gen &g) {
  mc_context *mc = g.mc;
  const tavix_code *code = g.code;
  const uint32_t popts = code->effective_options;
  const uint32_t flags = code->code_flags;

  mc_enter(mc, MC_SCRATCH_COUNT, MC_PRESERVED_COUNT, 1, g.local_size);
  mc_move(mc, MC_WORD, mc_r(ARGP), mc_r(MC_P0));
  mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, stack)));
  mc_move(mc, MC_WORD, mc_r(BLIM), mc_mem(X0, offsetof(jit_stack_area, committed_low)));
  mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, match_limit)));
  mc_move(mc, MC_WORD, frame(g.off_budget_reload), mc_r(X0));
  mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, call_limit)));
  mc_move(mc, MC_WORD, frame(g.off_call_left), mc_r(X0));
  mc_move(mc, MC_WORD, mc_r(BUDGET), mc_imm(0));  // nothing to give back before the first attempt
  gen_unset_ovector(g);
  if (g.mode == 1) mc_move(mc, MC_WORD, frame(g.off_partial_start), mc_imm(-1));
  gen_early_fail_reset(g);
  // The stretch searched first: the whole subject, or the first valid
  // fragment.
  if (g.invalid_utf) {
    mc_local_address(mc, mc_r(X0), g.off_fragment);
    mc_move(mc, MC_WORD, mc_r(MC_T1), mc_r(ARGP));
    mc_move(mc, MC_WORD, mc_r(X1), mc_imm(code->lookbehind_max));
    mc_call_native(mc, 3, reinterpret_cast<const void *>(&jit_native_first_fragment));
  } else {
    mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, subject_begin)));
    mc_move(mc, MC_WORD, TAVIX_FRAGMENT_FIELD(g, valid_begin), mc_r(X0));
    mc_move(mc, MC_WORD, TAVIX_FRAGMENT_FIELD(g, true_begin), mc_r(X0));
    mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, subject_end)));
    mc_move(mc, MC_WORD, TAVIX_FRAGMENT_FIELD(g, current_end), mc_r(X0));
    mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, options)));
    mc_move(mc, MC_WORD, TAVIX_FRAGMENT_FIELD(g, options), mc_r(X0));
    mc_move(mc, MC_WORD, TAVIX_FRAGMENT_FIELD(g, last_invalid), mc_imm(0));
    mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, subject_ptr)));
    mc_move(mc, MC_WORD, TAVIX_FRAGMENT_FIELD(g, start), mc_r(X0));
  }
  mc_move(mc, MC_WORD, mc_r(END), TAVIX_FRAGMENT_FIELD(g, current_end));
  mc_move(mc, MC_WORD, mc_r(CUR), TAVIX_FRAGMENT_FIELD(g, start));
  gen_start_enter(g);
  mc_jump_rec *to_main = mc_jump(mc, MC_JUMP);

  gen_shared_routines(g);
  mc_label_rec *partial_out = g.mode != 0 ? gen_partial_out(g) : nullptr;
  JumpList next_fragment;
  if (g.mode == 2) {
    g.partial_hard = mc_label(mc);
    // A hard partial match at the end of a fragment that an invalid unit
    // ends is dropped, and the search goes on with the next fragment.
    if (g.invalid_utf)
      jl_add(g, next_fragment,
             mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(END),
                             args_word(offsetof(jit_match_args, subject_end))));
    mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_ovector));
    mc_bind(mc_jump(mc, MC_JUMP), partial_out);
  }

  // The start-position loop.
  mc_label_rec *attempt = mc_label(mc);
  mc_bind(to_main, attempt);
  JumpList no_more;
  gen_start_skip(g, no_more);
  if ((popts & TAVIX_USE_OFFSET_LIMIT) != 0) {
    // No attempt starts beyond the offset limit.
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(CUR), args_word(offsetof(jit_match_args, subject_begin)));
    jl_add(g, no_more,
           mc_compare_jump(mc, MC_GREATER, mc_r(X0),
                           args_word(offsetof(jit_match_args, offset_limit))));
  }
  mc_move(mc, MC_WORD, frame(g.off_ovector), mc_r(CUR));
  // The attempt's counter: the match limit, or what the call has left when
  // that is less. The previous attempt's unused count goes back first.
  // Without a call limit (all ones) the call's count is left alone.
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_call_left));
  mc_jump_rec *unlimited = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(-1));
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_r(BUDGET));
  mc_move(mc, MC_WORD, mc_r(BUDGET), frame(g.off_budget_reload));
  mc_jump_rec *within = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(BUDGET), mc_r(X0));
  mc_move(mc, MC_WORD, mc_r(BUDGET), mc_r(X0));
  mc_bind(within, mc_label(mc));
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(X0), mc_r(BUDGET));
  mc_move(mc, MC_WORD, frame(g.off_call_left), mc_r(X0));
  mc_jump_rec *counted = mc_jump(mc, MC_JUMP);
  mc_bind(unlimited, mc_label(mc));
  mc_move(mc, MC_WORD, mc_r(BUDGET), frame(g.off_budget_reload));
  mc_bind(counted, mc_label(mc));
  if (g.has_named_skip) mc_move(mc, MC_WORD, frame(g.off_skips_ignored), mc_imm(0));
  // An attempt made again at the same position (after a named skip found
  // no mark) starts here, with the same count and skips to pass over.
  mc_label_rec *again = mc_label(mc);
  if (g.mode != 0) mc_move(mc, MC_WORD, frame(g.off_first_used), mc_r(CUR));
  if (g.has_reset_start) mc_move(mc, MC_WORD, frame(g.off_match_start), mc_r(CUR));
  if (g.has_callouts) mc_move(mc, MC_WORD, frame(g.off_last_capture), mc_imm(0));
  if (g.has_marks) mc_move(mc, MC_WORD, frame(g.off_path_mark), mc_imm(0));
  if (g.has_control) mc_move(mc, MC_WORD, frame(g.off_control_head), mc_imm(0));
  if (g.has_named_skip) mc_move(mc, MC_WORD, frame(g.off_skips_seen), mc_imm(0));
  if (g.recursion != nullptr) gen_recursion_attempt(g);
  gen_early_fail_attempt(g);
  mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, stack)));
  mc_move(mc, MC_WORD, mc_r(BTOP), mc_mem(X0, offsetof(jit_stack_area, area_end)));
  AddrList attempt_failed;
  al_add(g, attempt_failed, gen_push_handler(g, 1));

  const uint8_t *stop = gen_item(g, g.program);
  if (stop == nullptr || g.refused || g.failed || *stop != OPC_STOP) {
    gen_refuse(g);
    al_free(g, attempt_failed);
    jl_free(g, no_more);
    jl_free(g, next_fragment);
    jl_free(g, g.to_accept);
    jl_free(g, g.to_commit);
    jl_free(g, g.to_skip);
    jl_free(g, g.to_retry);
    return;
  }
  if (g.to_retry.count != 0) {
    mc_jump_rec *over = mc_jump(mc, MC_JUMP);
    jl_bind_here(g, g.to_retry);
    mc_move(mc, MC_WORD, mc_r(CUR), frame(g.off_ovector));
    mc_bind(mc_jump(mc, MC_JUMP), again);
    mc_bind(over, mc_label(mc));
  }
  jl_free(g, g.to_retry);

  // End of the pattern (also reached by (*ACCEPT), with X2 = 1): the end
  // anchor and the empty-match rules. The empty check runs whatever the
  // pattern's flags say, and compares with the start \K may have moved. An
  // end anchor that fails at (*ACCEPT) fails the attempt: no other way of
  // matching from this start is tried.
  const bool accepts = g.to_accept.count != 0;
  if (accepts) mc_move(mc, MC_WORD, mc_r(X2), mc_imm(0));
  jl_bind_here(g, g.to_accept);
  jl_free(g, g.to_accept);
  const intptr_t start_word = g.has_reset_start ? g.off_match_start : g.off_ovector;
  mc_jump_rec *not_empty = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(CUR), frame(start_word));
  if ((flags & CF_NOTEMPTY_SET) != 0) {
    gen_fail(g);
  } else {
    mc_binary_flags(mc, MC_AND | MC_SET_Z, args_word(offsetof(jit_match_args, options)),
                    mc_imm(TAVIX_NOTEMPTY));
    mc_bind(mc_jump(mc, MC_NOT_ZERO), g.backtrack);
    mc_jump_rec *no_atstart = nullptr;
    if ((flags & CF_NOTEMPTY_ATSTART_SET) == 0) {
      mc_binary_flags(mc, MC_AND | MC_SET_Z, args_word(offsetof(jit_match_args, options)),
                      mc_imm(TAVIX_NOTEMPTY_ATSTART));
      no_atstart = mc_jump(mc, MC_ZERO);
    }
    mc_move(mc, MC_WORD, mc_r(X0), frame(start_word));
    gen_fail_if(g, MC_EQUAL, mc_r(X0), args_word(offsetof(jit_match_args, subject_ptr)));
    if (no_atstart != nullptr) mc_bind(no_atstart, mc_label(mc));
  }
  mc_bind(not_empty, mc_label(mc));
  mc_jump_rec *free_end = nullptr;
  if ((popts & TAVIX_ANCHOR_END) == 0) {
    mc_binary_flags(mc, MC_AND | MC_SET_Z, args_word(offsetof(jit_match_args, options)),
                    mc_imm(TAVIX_ANCHOR_END));
    free_end = mc_jump(mc, MC_ZERO);
  }
  mc_jump_rec *end_reached = mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), mc_r(END));
  if (accepts) {
    mc_jump_rec *plain_end = mc_compare_jump(mc, MC_EQUAL, mc_r(X2), mc_imm(0));
    gen_fail_attempt(g);
    mc_bind(plain_end, mc_label(mc));
  }
  gen_fail(g);
  mc_bind(end_reached, mc_label(mc));
  if (free_end != nullptr) mc_bind(free_end, mc_label(mc));
  gen_accept(g);

  // The attempt failed: the next start position. (*COMMIT) comes here too,
  // with X1 = 1: the partial-matching bookkeeping, then no more attempts;
  // and (*SKIP), with the next attempt's start in scratch0 (0: the usual
  // one).
  al_bind_here(g, attempt_failed);
  al_free(g, attempt_failed);
  const bool commits = g.to_commit.count != 0;
  const bool skips = g.to_skip.count != 0;
  if (commits || skips) {
    mc_move(mc, MC_WORD, mc_r(X1), mc_imm(0));
    if (skips) mc_move(mc, MC_WORD, frame(g.off_scratch0), mc_imm(0));
    mc_jump_rec *failed = mc_jump(mc, MC_JUMP);
    if (commits) {
      jl_bind_here(g, g.to_commit);
      mc_move(mc, MC_WORD, mc_r(X1), mc_imm(1));
    }
    mc_jump_rec *committed = mc_jump(mc, MC_JUMP);
    jl_bind_here(g, g.to_skip);
    mc_move(mc, MC_WORD, mc_r(X1), mc_imm(0));
    mc_label_rec *common = mc_label(mc);
    mc_bind(failed, common);
    mc_bind(committed, common);
  }
  jl_free(g, g.to_commit);
  jl_free(g, g.to_skip);
  if (g.mode == 1) {
    mc_jump_rec *no_hit = mc_compare_jump(mc, MC_NOT_EQUAL, frame(g.off_partial_start), mc_imm(0));
    mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_ovector));
    mc_move(mc, MC_WORD, frame(g.off_partial_start), mc_r(X0));
    mc_bind(no_hit, mc_label(mc));
  }
  if (commits) jl_add(g, no_more, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(0)));
  mc_move(mc, MC_WORD, mc_r(CUR), frame(early_fail_restart_word(g)));
  if ((popts & TAVIX_ANCHOR_START) == 0) {
    if ((popts & TAVIX_START_IN_FIRST_LINE) != 0) {
      // The first line ends the search: no attempt after a newline.
      jl_add(g, no_more, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END)));
      gen_newline_length(g);
      jl_add(g, no_more, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0)));
    }
    mc_binary_flags(mc, MC_AND | MC_SET_Z, args_word(offsetof(jit_match_args, options)),
                    mc_imm(TAVIX_ANCHOR_START));
    jl_add(g, no_more, mc_jump(mc, MC_NOT_ZERO));
    mc_jump_rec *skipped = nullptr;
    if (skips) {
      // A skip target lies on a character boundary, at most at the end.
      mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_scratch0));
      mc_jump_rec *usual = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0));
      mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
      skipped = mc_jump(mc, MC_JUMP);
      mc_bind(usual, mc_label(mc));
    }
    jl_add(g, no_more, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END)));
    mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
    if (g.utf) {
      mc_label_rec *skip = mc_label(mc);
      mc_jump_rec *at_end = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END));
      mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
      mc_binary(mc, MC_AND, mc_r(X0), mc_r(X0), mc_imm(0xC0));
      mc_jump_rec *lead = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0x80));
      mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
      mc_bind(mc_jump(mc, MC_JUMP), skip);
      mc_bind(at_end, mc_label(mc));
      mc_bind(lead, mc_label(mc));
    }
    gen_start_after_failure(g);
    if (skipped != nullptr) mc_bind(skipped, mc_label(mc));
    const bool crlf_newline = g.nl_kind != 0 || g.nl_length == 2;
    if (crlf_newline && (flags & CF_HAS_CR_OR_LF) == 0) {
      // Never start between CR and LF.
      mc_jump_rec *at_end = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END));
      mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, -1));
      mc_jump_rec *not_cr = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm('\r'));
      mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
      mc_jump_rec *not_lf = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm('\n'));
      mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
      mc_label_rec *on = mc_label(mc);
      mc_bind(at_end, on);
      mc_bind(not_cr, on);
      mc_bind(not_lf, on);
    }
    mc_bind(mc_jump(mc, MC_JUMP), attempt);
  }
  jl_bind_here(g, no_more);
  jl_free(g, no_more);
  if (g.invalid_utf) {
    // The next valid fragment, if any; what an earlier fragment found for
    // partial matching does not carry over.
    mc_jump_rec *last = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(END),
                                        args_word(offsetof(jit_match_args, subject_end)));
    jl_bind_here(g, next_fragment);
    if (g.mode == 1) mc_move(mc, MC_WORD, frame(g.off_partial_start), mc_imm(-1));
    // A dropped hard partial match left its attempt's captures behind.
    if (g.mode == 2) gen_unset_ovector(g);
    mc_local_address(mc, mc_r(X0), g.off_fragment);
    mc_move(mc, MC_WORD, mc_r(MC_T1), mc_r(ARGP));
    mc_call_native(mc, 2, reinterpret_cast<const void *>(&jit_native_next_fragment));
    mc_jump_rec *none = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0));
    mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
    mc_move(mc, MC_WORD, mc_r(END), TAVIX_FRAGMENT_FIELD(g, current_end));
    gen_start_new_fragment(g);
    mc_bind(mc_jump(mc, MC_JUMP), attempt);
    mc_label_rec *done = mc_label(mc);
    mc_bind(none, done);
    mc_bind(last, done);
  }
  jl_free(g, next_fragment);
  if (g.mode == 1) {
    mc_jump_rec *none = mc_compare_jump(mc, MC_EQUAL, frame(g.off_partial_start), mc_imm(-1));
    mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_partial_start));
    mc_bind(mc_jump(mc, MC_JUMP), partial_out);
    mc_bind(none, mc_label(mc));
  }
  if (g.invalid_utf) {
    // No match: the match data's start character tells the last invalid
    // unit.
    mc_move(mc, MC_WORD, mc_r(X0), TAVIX_FRAGMENT_FIELD(g, last_invalid));
    mc_jump_rec *valid = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0));
    mc_move(mc, MC_WORD, args_word(offsetof(jit_match_args, start_char)), mc_r(X0));
    mc_bind(valid, mc_label(mc));
  }
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(TAVIX_RC_NO_MATCH));
  mc_bind(mc_jump(mc, MC_JUMP), g.quit);
}

// Facts the layout needs, and refusals decided before any code is emitted.
bool pre_scan(Gen &g) {
  const uint8_t *p = g.program;
  const uint8_t *end = g.program + g.code->program_size();
  while (p < end && *p != OPC_STOP) {
    if (*p == OPC_RESET_START) g.has_reset_start = true;
    if (*p == OPC_CALLOUT_NUM || *p == OPC_CALLOUT_TEXT) g.has_callouts = true;
    if (*p == OPC_VERB_MARK || *p == OPC_VERB_PRUNE_NAMED || *p == OPC_VERB_COMMIT_NAMED ||
        *p == OPC_VERB_THEN_NAMED)
      g.has_marks = true;
    if (*p == OPC_VERB_SKIP_NAMED) g.has_named_skip = true;
    if (*p == OPC_VERB_THEN || *p == OPC_VERB_THEN_NAMED || *p == OPC_VERB_SKIP_NAMED)
      g.has_control = true;
    g.private_count += group_private_words(p);
    if (g.private_count > 16384) return false;
    p = next_item(p, g.utf);
  }
  return true;
}

}  // namespace

// Every ovector word but the first becomes unset (subject_begin - 1).
void gen_unset_ovector(Gen &g) {
  mc_context *mc = g.mc;
  mc_move(mc, MC_WORD, mc_r(X0), args_word(offsetof(jit_match_args, subject_begin)));
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(X0), mc_imm(1));
  const size_t words = 2 * (size_t{g.highest_group} + 1);
  if (words < 8) {
    for (size_t i = 1; i < words; i++)
      mc_move(mc, MC_WORD, frame(g.off_ovector + static_cast<intptr_t>(i) * W), mc_r(X0));
    return;
  }
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(static_cast<intptr_t>(words - 1)));
  mc_label_rec *loop = mc_label(mc);
  mc_move(mc, MC_WORD, mc_mem_index(MC_FP, X1, MC_WORD_SHIFT, g.off_ovector), mc_r(X0));
  mc_binary(mc, MC_SUB | MC_SET_Z, mc_r(X1), mc_r(X1), mc_imm(1));
  mc_bind(mc_jump(mc, MC_NOT_ZERO), loop);
}

const uint8_t *gen_sequence(Gen &g, const uint8_t *p) {
  for (;;) {
    const uint8_t op = *p;
    if (op == OPC_OR || (op >= OPC_GROUP_END && op <= OPC_GROUP_END_REPEAT_POSS) || op == OPC_STOP)
      return p;
    p = gen_item(g, p);
    if (p == nullptr || g.refused || g.failed) return nullptr;
  }
}

int jit_generate(const tavix_code *code, uint32_t mode, const MemoryFunctions &mf,
                 jit_generated *out) {
  *out = jit_generated{};
  if (!MC_CODE_RUNS_HERE) return TAVIX_RC_NO_MEMORY;
  Gen g{};
  g.code = code;
  g.program = code->program();
  g.mf = mf;
  const uint32_t mode_bits = mode & JIT_MODE_BITS;
  g.mode = mode_bits == TAVIX_JIT_PARTIAL_FIRST      ? 2
           : mode_bits == TAVIX_JIT_PARTIAL_FALLBACK ? 1
                                                     : 0;
  const uint32_t popts = code->effective_options;
  g.utf = (popts & TAVIX_UTF) != 0;
  g.ucp = (popts & TAVIX_UCP) != 0;
  g.empty_partial_ok = code->lookbehind_max != 0 || (code->code_flags & CF_MATCHES_EMPTY) != 0;
  g.lcc = code->tables + LOWER_CASE_OFFSET;
  g.fcc = code->tables + FLIP_CASE_OFFSET;
  g.ctypes = code->tables + CTYPES_OFFSET;
  g.highest_group = code->highest_group;
  if (!newline_of(code->newline, g)) return TAVIX_RC_INTERNAL;

  g.invalid_utf = g.utf && (popts & TAVIX_MATCH_INVALID_UTF) != 0;
  if (!pre_scan(g) || !recurse_pre_scan(g)) {
    recurse_free(g);
    return TAVIX_RC_NO_MEMORY;
  }
  early_fail_select(g);
  lay_out(g);
  recurse_lay_out(g);
  if (g.failed || g.local_size > LOCAL_LIMIT) {
    recurse_free(g);
    jit_free_generated(jit_generated{nullptr, 0, g.rodata_head}, mf);
    return TAVIX_RC_NO_MEMORY;
  }

  g.mc = mc_create(mf);
  if (g.mc == nullptr) {
    recurse_free(g);
    jit_free_generated(jit_generated{nullptr, 0, g.rodata_head}, mf);
    return TAVIX_RC_NO_MEMORY;
  }
  emit_function(g);
  if (!g.refused && !g.failed) gen_routines(g);
  recurse_free(g);
  if (g.refused || g.failed || mc_error(g.mc) != MC_OK) {
    mc_free(g.mc);
    jit_free_generated(jit_generated{nullptr, 0, g.rodata_head}, mf);
    return TAVIX_RC_NO_MEMORY;
  }
  void *entry = mc_generate(g.mc);
  const size_t size = mc_code_size(g.mc);
  mc_free(g.mc);
  if (entry == nullptr) {
    jit_free_generated(jit_generated{nullptr, 0, g.rodata_head}, mf);
    return TAVIX_RC_NO_MEMORY;
  }
  out->entry = entry;
  out->code_size = size;
  out->rodata_head = g.rodata_head;
  return 0;
}

bool jit_generator_ready() {
  return true;
}

}  // namespace tavix
