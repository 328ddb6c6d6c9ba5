// SPDX-License-Identifier: BSD-3-Clause
// Back references by number and by a shared name, alone or with a class
// quantifier. The comparison itself is the native jit_native_backref; the
// generated code picks the group (for a shared name, the first set group of
// the name at run time, else the last one), fills the comparison block in
// its frame and acts on the answer: the position after the copy, a
// mismatch, or a subject that ran out (reported for partial matching as the
// interpreter reports it).
//
// Greedy repeats give the copies back one at a time: copies of one length
// by stepping back from the end (one entry whatever their number), caseless
// UTF ones, whose lengths may differ, by pushing the position before every
// copy. Lazy repeats push [handler, position, count] and add a copy per
// backtrack.
#include "jit/jit_gen_internal.h"
#include "jit/jit_gen_native.h"

namespace tavix {

namespace {

intptr_t block_word(const Gen &g, int k) {
  return g.off_save + k * W;
}

// X0, X1 = start and end words of the referenced group.
void gen_select_group(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  auto load = [&](unsigned number) {
    const intptr_t pair = g.off_ovector + static_cast<intptr_t>(2 * number) * W;
    mc_move(mc, MC_WORD, mc_r(X0), frame(pair));
    mc_move(mc, MC_WORD, mc_r(X1), frame(pair + W));
  };
  const uint8_t op = *p;
  if (op == OPC_BACKREF || op == OPC_BACKREF_NC) {
    load(get_u16(p + 1));
    return;
  }
  const tavix_code *code = g.code;
  const unsigned index = get_u16(p + 1);
  const unsigned count = get_u16(p + 3);
  const uint8_t *entry = code->name_table() + static_cast<size_t>(index) * code->name_slot_size;
  JumpList found;
  mc_move(mc, MC_WORD, mc_r(X2), arg_field(offsetof(jit_match_args, subject_begin)));
  mc_binary(mc, MC_SUB, mc_r(X2), mc_r(X2), mc_imm(1));
  for (unsigned i = 0; i < count; i++, entry += code->name_slot_size) {
    load(get_u16(entry));
    if (i + 1 < count) jl_add(g, found, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_r(X2)));
  }
  jl_bind_here(g, found);
  jl_free(g, found);
}

uintptr_t ref_flags(const Gen &g, const uint8_t *p) {
  uintptr_t flags = 0;
  if (*p == OPC_BACKREF_NC || *p == OPC_BACKREF_DUP_NC) flags |= JIT_REF_CASELESS;
  if (g.utf || g.ucp) flags |= JIT_REF_UNICODE;
  if (g.utf) flags |= JIT_REF_UTF;
  if (g.mode != 0) flags |= JIT_REF_PARTIAL;
  if ((g.code->effective_options & TAVIX_UNSET_REF_EMPTY) != 0) flags |= JIT_REF_UNSET_EMPTY;
  return flags;
}

// One copy at CUR. Matched: CUR is past it. Otherwise CUR is unchanged and
// the jump goes to `failed` or `ran_out`.
void gen_copy(Gen &g, const uint8_t *p, JumpList &failed, JumpList &ran_out) {
  mc_context *mc = g.mc;
  gen_select_group(g, p);
  if (g.mode == 0 && (*p == OPC_BACKREF || *p == OPC_BACKREF_DUP)) {
    // Caseful in complete mode: compared inline, unit by unit, with X1
    // holding the distance from the group's text to the subject's.
    mc_move(mc, MC_WORD, mc_r(X2), arg_field(offsetof(jit_match_args, subject_begin)));
    mc_binary(mc, MC_SUB, mc_r(X2), mc_r(X2), mc_imm(1));
    mc_jump_rec *set = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_r(X2));
    mc_jump_rec *unset_empty = nullptr;
    if ((g.code->effective_options & TAVIX_UNSET_REF_EMPTY) != 0)
      unset_empty = mc_jump(mc, MC_JUMP);
    else
      jl_add(g, failed, mc_jump(mc, MC_JUMP));
    mc_bind(set, mc_label(mc));
    mc_binary(mc, MC_SUB, mc_r(X2), mc_r(END), mc_r(CUR));
    mc_binary(mc, MC_SUB, mc_r(X1), mc_r(X1), mc_r(X0));
    jl_add(g, ran_out, mc_compare_jump(mc, MC_LESS, mc_r(X2), mc_r(X1)));
    mc_move(mc, MC_WORD, frame(block_word(g, 0)), mc_r(CUR));
    mc_binary(mc, MC_ADD, mc_r(X1), mc_r(X1), mc_r(X0));
    mc_move(mc, MC_WORD, frame(block_word(g, 1)), mc_r(X1));
    mc_binary(mc, MC_SUB, mc_r(X1), mc_r(CUR), mc_r(X0));
    mc_label_rec *loop = mc_label(mc);
    mc_jump_rec *done = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), frame(block_word(g, 1)));
    mc_move(mc, MC_U8, mc_r(X2), mc_mem(X0, 0));
    mc_move(mc, MC_U8, mc_r(CUR), mc_mem_index(X0, X1, 0));
    mc_jump_rec *differ = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X2), mc_r(CUR));
    mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_imm(1));
    mc_bind(mc_jump(mc, MC_JUMP), loop);
    mc_bind(differ, mc_label(mc));
    mc_move(mc, MC_WORD, mc_r(CUR), frame(block_word(g, 0)));
    jl_add(g, failed, mc_jump(mc, MC_JUMP));
    mc_bind(done, mc_label(mc));
    mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(X0), mc_r(X1));
    if (unset_empty != nullptr) mc_bind(unset_empty, mc_label(mc));
    return;
  }
  mc_move(mc, MC_WORD, frame(block_word(g, 0)), mc_r(CUR));
  mc_move(mc, MC_WORD, frame(block_word(g, 1)), mc_r(X0));
  mc_move(mc, MC_WORD, frame(block_word(g, 2)), mc_r(X1));
  mc_move(mc, MC_WORD, frame(block_word(g, 3)), mc_imm(reinterpret_cast<intptr_t>(g.lcc)));
  mc_local_address(mc, mc_r(X0), block_word(g, 0));
  mc_local_address(mc, mc_r(MC_T1), g.off_fragment);
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(static_cast<intptr_t>(ref_flags(g, p))));
  gen_native(g, 3, reinterpret_cast<const void *>(&jit_native_backref));
  mc_move(mc, MC_WORD, mc_r(CUR), frame(block_word(g, 0)));
  jl_add(g, failed, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(JIT_REF_FAILED)));
  jl_add(g, ran_out, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(JIT_REF_RAN_OUT)));
  mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
}

// The failure of a copy that had to match: the end check (at the subject
// end when it ran out, at CUR when a mismatch happened there), then fail.
void gen_copy_failures(Gen &g, JumpList &failed, JumpList &ran_out) {
  mc_context *mc = g.mc;
  jl_bind_here(g, ran_out);
  gen_end_check(g, END, false);
  gen_fail(g);
  jl_bind_here(g, failed);
  mc_jump_rec *inside = mc_compare_jump(g.mc, MC_LESS, mc_r(CUR), mc_r(END));
  gen_end_check(g, CUR, false);
  mc_bind(inside, mc_label(mc));
  gen_fail(g);
}

void gen_required_copy(Gen &g, const uint8_t *p) {
  JumpList failed, ran_out;
  gen_copy(g, p, failed, ran_out);
  mc_jump_rec *ok = mc_jump(g.mc, MC_JUMP);
  gen_copy_failures(g, failed, ran_out);
  mc_bind(ok, mc_label(g.mc));
  jl_free(g, failed);
  jl_free(g, ran_out);
}

}  // namespace

const uint8_t *gen_backref(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  RepShape s;
  const uint8_t *next;
  const bool repeated = read_class_quantifier(p + opcode_length[*p], s, &next);
  if (!repeated) {
    gen_required_copy(g, p);
    return next;
  }

  // A reference to an empty group, or to an unset one that may match
  // nothing, repeats nothing.
  JumpList skip;
  gen_select_group(g, p);
  mc_move(mc, MC_WORD, mc_r(X2), arg_field(offsetof(jit_match_args, subject_begin)));
  mc_binary(mc, MC_SUB, mc_r(X2), mc_r(X2), mc_imm(1));
  mc_jump_rec *set = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_r(X2));
  if (s.min == 0 || (g.code->effective_options & TAVIX_UNSET_REF_EMPTY) != 0)
    jl_add(g, skip, mc_jump(mc, MC_JUMP));
  mc_jump_rec *unset_done = mc_jump(mc, MC_JUMP);
  mc_bind(set, mc_label(mc));
  jl_add(g, skip, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_r(X1)));
  mc_bind(unset_done, mc_label(mc));

  gen_count_budget(g);
  if (s.min > 0) {
    mc_move(mc, MC_WORD, frame(g.off_poss0), mc_imm(s.min));
    mc_label_rec *loop = mc_label(mc);
    gen_required_copy(g, p);
    mc_binary(mc, MC_SUB | MC_SET_Z, frame(g.off_poss0), frame(g.off_poss0), mc_imm(1));
    mc_bind(mc_jump(mc, MC_NOT_ZERO), loop);
  }
  if (s.min != s.max) {
    const bool limited = s.max != REPEAT_UNLIMITED;
    if (s.kind == RepeatKind::lazy) {
      AddrList handler;
      al_add(g, handler, gen_push_handler(g, 3));
      mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
      mc_move(mc, MC_WORD, entry_word(2), mc_imm(s.min));
      mc_jump_rec *cont = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      JumpList exhausted, failed, ran_out;
      mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
      if (limited)
        jl_add(g, exhausted, mc_compare_jump(mc, MC_GREATER_EQUAL, entry_word(2), mc_imm(s.max)));
      gen_copy(g, p, failed, ran_out);
      mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
      mc_binary(mc, MC_ADD, entry_word(2), entry_word(2), mc_imm(1));
      mc_jump_rec *resume = mc_jump(mc, MC_JUMP);
      jl_bind_here(g, ran_out);
      gen_end_check(g, END, false);
      jl_add(g, exhausted, mc_jump(mc, MC_JUMP));
      jl_bind_here(g, failed);
      mc_jump_rec *inside = mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END));
      gen_end_check(g, CUR, false);
      mc_bind(inside, mc_label(mc));
      jl_bind_here(g, exhausted);
      gen_pop(g, 3);
      gen_fail(g);
      mc_label_rec *after = mc_label(mc);
      mc_bind(cont, after);
      mc_bind(resume, after);
      jl_free(g, exhausted);
      jl_free(g, failed);
      jl_free(g, ran_out);
      al_free(g, handler);
    } else {
      const bool greedy = s.kind == RepeatKind::greedy;
      // Greedy copies are given back from one entry whatever their number.
      // Copies of one length (all but caseless UTF ones) step back that
      // length from the end: [handler, floor, end, length]. Caseless UTF
      // copies keep [handler, floor, end, length, count, uniform]: while
      // every copy had the captured length they step back the same way,
      // otherwise the copies are matched again from the floor, one fewer.
      const bool stepped = greedy && !(g.utf && (*p == OPC_BACKREF_NC || *p == OPC_BACKREF_DUP_NC));
      const bool counted = greedy && !stepped;
      AddrList handler;
      if (greedy) {
        gen_select_group(g, p);
        mc_binary(mc, MC_SUB, mc_r(X1), mc_r(X1), mc_r(X0));
        mc_move(mc, MC_WORD, frame(g.off_poss1), mc_r(X1));
        mc_move(mc, MC_WORD, frame(g.off_scratch0), mc_r(CUR));
      }
      if (counted) {
        al_add(g, handler, gen_push_handler(g, 6));
        mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
        mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_poss1));
        mc_move(mc, MC_WORD, entry_word(3), mc_r(X0));
        mc_move(mc, MC_WORD, entry_word(4), mc_imm(0));
        mc_move(mc, MC_WORD, entry_word(5), mc_imm(1));
      }
      JumpList stop, failed, ran_out;
      if (limited) mc_move(mc, MC_WORD, frame(g.off_poss0), mc_imm(s.max - s.min));
      mc_label_rec *loop = mc_label(mc);
      if (limited) jl_add(g, stop, mc_compare_jump(mc, MC_EQUAL, frame(g.off_poss0), mc_imm(0)));
      mc_move(mc, MC_WORD, frame(g.off_scratch1), mc_r(CUR));
      gen_copy(g, p, failed, ran_out);
      jl_add(g, stop, mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), frame(g.off_scratch1)));
      if (counted) {
        mc_binary(mc, MC_ADD, entry_word(4), entry_word(4), mc_imm(1));
        mc_binary(mc, MC_SUB, mc_r(X0), mc_r(CUR), frame(g.off_scratch1));
        mc_jump_rec *same = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), frame(g.off_poss1));
        mc_move(mc, MC_WORD, entry_word(5), mc_imm(0));
        mc_bind(same, mc_label(mc));
      }
      if (limited) mc_binary(mc, MC_SUB, frame(g.off_poss0), frame(g.off_poss0), mc_imm(1));
      mc_bind(mc_jump(mc, MC_JUMP), loop);
      // The subject ran out: reported when the attempt had looked at
      // anything before the end.
      jl_bind_here(g, ran_out);
      if (g.mode != 0) {
        mc_jump_rec *nothing =
            mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(END), frame(g.off_first_used));
        gen_end_check(g, END, true);
        mc_bind(nothing, mc_label(mc));
      }
      jl_bind_here(g, failed);
      jl_bind_here(g, stop);
      mc_jump_rec *cont = nullptr;
      if (stepped) {
        mc_jump_rec *none = mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), frame(g.off_scratch0));
        al_add(g, handler, gen_push_handler(g, 4));
        mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_scratch0));
        mc_move(mc, MC_WORD, entry_word(1), mc_r(X0));
        mc_move(mc, MC_WORD, entry_word(2), mc_r(CUR));
        mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_poss1));
        mc_move(mc, MC_WORD, entry_word(3), mc_r(X0));
        mc_jump_rec *on = mc_jump(mc, MC_JUMP);
        // Backtracking: one copy fewer.
        al_bind_here(g, handler);
        mc_move(mc, MC_WORD, mc_r(CUR), entry_word(2));
        mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), entry_word(3));
        mc_move(mc, MC_WORD, entry_word(2), mc_r(CUR));
        mc_jump_rec *more = mc_compare_jump(mc, MC_GREATER, mc_r(CUR), entry_word(1));
        gen_pop(g, 4);
        mc_label_rec *after = mc_label(mc);
        mc_bind(none, after);
        mc_bind(on, after);
        mc_bind(more, after);
      } else if (counted) {
        mc_move(mc, MC_WORD, entry_word(2), mc_r(CUR));
        mc_jump_rec *some = mc_compare_jump(mc, MC_NOT_EQUAL, entry_word(4), mc_imm(0));
        gen_pop(g, 6);
        mc_jump_rec *none = mc_jump(mc, MC_JUMP);
        // Backtracking: one copy fewer.
        al_bind_here(g, handler);
        JumpList resume;
        mc_binary(mc, MC_SUB | MC_SET_Z, entry_word(4), entry_word(4), mc_imm(1));
        mc_jump_rec *rescan = mc_jump(mc, MC_NOT_ZERO);
        mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
        gen_pop(g, 6);
        jl_add(g, resume, mc_jump(mc, MC_JUMP));
        mc_bind(rescan, mc_label(mc));
        mc_move(mc, MC_WORD, mc_r(CUR), entry_word(2));
        mc_jump_rec *uneven = mc_compare_jump(mc, MC_EQUAL, entry_word(5), mc_imm(0));
        mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), entry_word(3));
        mc_move(mc, MC_WORD, entry_word(2), mc_r(CUR));
        jl_add(g, resume, mc_jump(mc, MC_JUMP));
        // Copies of different lengths: match count of them again.
        mc_bind(uneven, mc_label(mc));
        mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
        mc_move(mc, MC_WORD, mc_r(X0), entry_word(4));
        mc_move(mc, MC_WORD, frame(g.off_poss0), mc_r(X0));
        JumpList lost, lost_end;
        mc_label_rec *again = mc_label(mc);
        gen_copy(g, p, lost, lost_end);
        mc_binary(mc, MC_SUB | MC_SET_Z, frame(g.off_poss0), frame(g.off_poss0), mc_imm(1));
        mc_bind(mc_jump(mc, MC_NOT_ZERO), again);
        mc_move(mc, MC_WORD, entry_word(2), mc_r(CUR));
        jl_add(g, resume, mc_jump(mc, MC_JUMP));
        // A copy that matched before always matches again; defensively,
        // the repeat is then exhausted.
        jl_bind_here(g, lost);
        jl_bind_here(g, lost_end);
        gen_pop(g, 6);
        gen_fail(g);
        jl_bind_here(g, resume);
        mc_bind(some, mc_label(mc));
        mc_bind(none, mc_label(mc));
        jl_free(g, resume);
        jl_free(g, lost);
        jl_free(g, lost_end);
      }
      cont = mc_jump(mc, MC_JUMP);
      mc_bind(cont, mc_label(mc));
      jl_free(g, stop);
      jl_free(g, failed);
      jl_free(g, ran_out);
      al_free(g, handler);
    }
  }
  jl_bind_here(g, skip);
  jl_free(g, skip);
  return next;
}

}  // namespace tavix
