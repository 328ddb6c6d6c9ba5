// SPDX-License-Identifier: BSD-3-Clause
// Recursion and subroutine calls ((?R), (?n), (?&name), ...).
//
// A call to a group whose body changes no shared state and holds no call,
// no verb and no recursion condition is generated inline at the call site.
// Every other called group is generated once more as a routine of its own,
// after the main function, with private words of its own; the main code's
// copy of the group is not used by calls.
//
// A call pushes a call record and jumps to the routine:
//   word 0  the record's handler: every alternative failed (or a verb inside
//           gave up the call): the caller's words come back, the record goes
//   word 1  the return address (the code after the call site)
//   word 2  the previous recursion head (the caller's active call)
//   word 3  the previous newest call record, word 4 the group number (the
//           chain that verbs inside calls search; kept only when they exist)
//   word 5  the count of named skips passed before the call, word 6 the
//           position of the call (to start it again; with (*SKIP:NAME))
//   then    the path's mark and the \K start at the call (when the pattern
//           has them), restored when the call is given up or left
//           atomically
//   then    the caller's values of the words the body may change: the
//           ovector pairs and pending starts of the groups inside, the group
//           closed last (callouts) and the routine's private words.
// recursion_head points at the innermost active call's record.
//
// A numbered group's routine returns at the group's end, as the
// interpreter's recursion does: the caller's words come back, and a return
// entry keeps the values the body produced, so that backtracking into the
// call restores them and resumes the body's own choices. A whole-pattern
// recursion, and any recursion left by (*ACCEPT), is atomic: the body's
// choices are cut away, the caller's words come back and the record stays
// as a plain undo entry for the mark and the \K start, which keep the values
// the body gave them.
//
// Verbs inside a routine do not escape the call. Backtracking into
// (*COMMIT), (*PRUNE), (*SKIP), or a (*THEN) with no trap in the routine (a
// group of the body with alternatives, or the called group's own), gives up
// the newest call of the same group on the stack (the one whose resume
// point the interpreter's verb result meets first), found through the chain
// of call records. (*SKIP:NAME) gives it up when its mark was passed inside
// that call, and otherwise starts the call again with the named skips
// passed so far passed over. Such a routine's calls also save the words of
// every routine it can be re-entered from, whose return entries giving up
// the call cuts away.
#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

constexpr intptr_t RECORD_FIXED = 7;  // see the layout above

struct Routine {
  const uint8_t *target;  // the called group's opening (the program for the whole pattern)
  uint32_t number;        // 0: the whole pattern
  size_t first;           // offset of the first alternative's items from target
  bool inlined;           // calls are generated inline
  bool verbs;             // holds a verb that the call confines
  uint32_t words;         // private words of one copy of the body
  uint32_t base;          // the routine's first private word
  // Generation.
  intptr_t *saved;  // frame offsets of the words a call saves
  uint32_t saved_count;
  uint32_t snap_count;  // of which the first are the mark and \K words
  JumpList entry;       // call sites waiting for the entry label
  mc_label_rec *entry_label;
  mc_label_rec *restart;  // the body's start, with the record filled
  AddrList done;          // atomic ends waiting for the done handler
};

}  // namespace

struct RecursionPlan {
  Routine *items;
  uint32_t count;
  Routine *current;  // the routine being generated
  bool chain;        // some routine confines verbs: keep the chain of records
};

namespace {

inline bool is_then(uint8_t op) {
  return op == OPC_VERB_THEN || op == OPC_VERB_THEN_NAMED;
}

inline bool is_confined_verb(uint8_t op) {
  return op == OPC_VERB_COMMIT || op == OPC_VERB_COMMIT_NAMED || op == OPC_VERB_PRUNE ||
         op == OPC_VERB_PRUNE_NAMED || op == OPC_VERB_SKIP || is_then(op);
}

const uint8_t *body_end(const Routine &r) {
  return closing_of(r.target);
}

Routine *routine_of(const Gen &g, const uint8_t *target) {
  RecursionPlan *plan = g.recursion;
  for (uint32_t i = 0; i < plan->count; i++)
    if (plan->items[i].target == target) return &plan->items[i];
  return nullptr;
}

// Private words of the items from `from` to `to`, calls inlined there
// included (an inlined body holds no call).
uint32_t words_of(const Gen &g, const uint8_t *from, const uint8_t *to) {
  uint32_t words = 0;
  for (const uint8_t *q = from; q < to; q = next_item(q, g.utf)) {
    words += group_private_words(q);
    if (*q == OPC_CALL_GROUP) {
      const Routine *r = routine_of(g, g.program + get_u16(q + 1));
      if (r != nullptr && r->inlined) words += r->words;
    }
  }
  return words;
}

// Whether the routine of `from` reaches the routine of `to` through calls.
bool reaches(const Gen &g, uint32_t from, uint32_t to, bool *seen) {
  const RecursionPlan *plan = g.recursion;
  if (seen[from]) return false;
  seen[from] = true;
  const Routine &r = plan->items[from];
  for (const uint8_t *q = r.target + r.first; q < body_end(r); q = next_item(q, g.utf)) {
    if (*q != OPC_CALL_GROUP) continue;
    const Routine *callee = routine_of(g, g.program + get_u16(q + 1));
    if (callee == nullptr || callee->inlined) continue;
    const auto index = static_cast<uint32_t>(callee - plan->items);
    if (index == to || reaches(g, index, to, seen)) return true;
  }
  return false;
}

// The groups and private words a call of `r` saves: its own body's, and
// when it confines verbs, those of every routine it can be re-entered from
// through calls of its own: giving up a call of `r` then cuts away the
// return entries of such routines, whose words must come back as they were
// when the call began. Marks `in_set` for those routines' indexes.
void saved_routines(Gen &g, const Routine &r, bool *in_set, bool *seen) {
  const RecursionPlan *plan = g.recursion;
  const auto self = static_cast<uint32_t>(&r - plan->items);
  for (uint32_t m = 0; m < plan->count; m++) {
    in_set[m] = m == self;
    if (m == self || !r.verbs || plan->items[m].inlined) continue;
    for (uint32_t i = 0; i < plan->count; i++) seen[i] = false;
    if (!reaches(g, self, m, seen)) continue;
    for (uint32_t i = 0; i < plan->count; i++) seen[i] = false;
    in_set[m] = reaches(g, m, self, seen);
  }
}

// The words a call of `r` saves: the snapshot (mark, \K start), then the
// ovector pairs and pending starts of the groups inside, the group closed
// last, and private words (saved_routines).
bool plan_saved_words(Gen &g, Routine &r) {
  if (r.saved != nullptr) return true;
  const RecursionPlan *plan = g.recursion;
  const uint32_t groups = g.highest_group + 1;
  auto *taken = static_cast<bool *>(g.mf.alloc(groups + 2 * size_t{plan->count}));
  if (taken == nullptr) return false;
  bool *in_set = taken + groups;
  bool *seen = in_set + plan->count;
  for (uint32_t i = 0; i < groups; i++) taken[i] = false;
  saved_routines(g, r, in_set, seen);
  uint32_t captures = 0;
  size_t words = 0;
  for (uint32_t m = 0; m < plan->count; m++) {
    if (!in_set[m]) continue;
    const Routine &member = plan->items[m];
    words += member.words;
    const uint8_t *end = body_end(member);
    for (const uint8_t *q = member.target + member.first; q < end; q = next_item(q, g.utf)) {
      if (!is_capture(*q)) continue;
      const unsigned number = get_u16(q + 3);
      if (number < groups && !taken[number]) {
        taken[number] = true;
        captures++;
      }
    }
  }
  const size_t count = size_t{g.has_marks} + size_t{g.has_reset_start} + 3 * size_t{captures} +
                       size_t{captures != 0 && g.has_callouts} + words;
  r.saved = static_cast<intptr_t *>(g.mf.alloc((count + 1) * sizeof(intptr_t)));
  if (r.saved == nullptr) {
    g.mf.free(taken);
    return false;
  }
  uint32_t k = 0;
  if (g.has_marks) r.saved[k++] = g.off_path_mark;
  if (g.has_reset_start) r.saved[k++] = g.off_match_start;
  r.snap_count = k;
  for (uint32_t number = 1; number < groups; number++) {
    if (!taken[number]) continue;
    const intptr_t pair = g.off_ovector + static_cast<intptr_t>(2 * number) * W;
    r.saved[k++] = pair;
    r.saved[k++] = pair + W;
    r.saved[k++] = g.off_pending + static_cast<intptr_t>(number) * W;
  }
  if (captures != 0 && g.has_callouts) r.saved[k++] = g.off_last_capture;
  for (uint32_t m = 0; m < plan->count; m++) {
    if (!in_set[m]) continue;
    const Routine &member = plan->items[m];
    for (uint32_t i = 0; i < member.words; i++)
      r.saved[k++] = g.off_private + static_cast<intptr_t>(member.base + i) * W;
  }
  r.saved_count = k;
  g.mf.free(taken);
  return true;
}

intptr_t record_words(const Routine &r) {
  return RECORD_FIXED + r.saved_count;
}

// The frame words saved from `first` on come back from the record at X0.
void gen_restore_from_record(Gen &g, const Routine &r, uint32_t first) {
  for (uint32_t k = first; k < r.saved_count; k++) {
    mc_move(g.mc, MC_WORD, mc_r(X1), mc_mem(X0, (RECORD_FIXED + k) * W));
    mc_move(g.mc, MC_WORD, frame(r.saved[k]), mc_r(X1));
  }
}

// The entry: the call site reserved the record and stored the return
// address.
void gen_routine_entry(Gen &g, Routine &r, mc_addr_rec **fail) {
  mc_context *mc = g.mc;
  const bool chain = g.recursion->chain;
  r.entry_label = mc_label(mc);
  jl_bind(g, r.entry, r.entry_label);
  gen_count_budget(g);
  *fail = mc_store_label_address(mc, entry_word(0));
  if (*fail == nullptr) g.failed = true;
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_recursion_head));
  mc_move(mc, MC_WORD, entry_word(2), mc_r(X0));
  if (chain) {
    mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_call_top));
    mc_move(mc, MC_WORD, entry_word(3), mc_r(X0));
    mc_move(mc, MC_WORD, entry_word(4), mc_imm(r.number));
    mc_move(mc, MC_WORD, frame(g.off_call_top), mc_r(BTOP));
  }
  if (g.has_named_skip) {
    mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_skips_seen));
    mc_move(mc, MC_WORD, entry_word(5), mc_r(X0));
    mc_move(mc, MC_WORD, entry_word(6), mc_r(CUR));
  }
  for (uint32_t k = 0; k < r.saved_count; k++) {
    mc_move(mc, MC_WORD, mc_r(X0), frame(r.saved[k]));
    mc_move(mc, MC_WORD, entry_word(static_cast<int>(RECORD_FIXED + k)), mc_r(X0));
  }
  mc_move(mc, MC_WORD, frame(g.off_recursion_head), mc_r(BTOP));
  r.restart = mc_label(mc);
}

// The end of a numbered group's body: return to the caller, keeping what
// the body produced in a return entry.
void gen_routine_return(Gen &g, const Routine &r) {
  mc_context *mc = g.mc;
  const uint32_t kept = r.saved_count - r.snap_count;
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_recursion_head));
  AddrList back;
  al_add(g, back, gen_push_handler(g, static_cast<int>(2 + kept)));
  mc_move(mc, MC_WORD, entry_word(1), mc_r(X0));
  for (uint32_t k = r.snap_count; k < r.saved_count; k++) {
    mc_move(mc, MC_WORD, mc_r(X1), frame(r.saved[k]));
    mc_move(mc, MC_WORD, entry_word(static_cast<int>(2 + k - r.snap_count)), mc_r(X1));
  }
  gen_restore_from_record(g, r, r.snap_count);
  mc_move(mc, MC_WORD, mc_r(X1), mc_mem(X0, 2 * W));
  mc_move(mc, MC_WORD, frame(g.off_recursion_head), mc_r(X1));
  mc_indirect(mc, MC_JUMP, mc_mem(X0, W));

  // Backtracking into the call: the body's values come back and its own
  // choices resume. This counts as a unit of work too, so that a limit
  // bounds the time spent going in and out of a deep nest of calls.
  al_bind_here(g, back);
  al_free(g, back);
  gen_count_budget(g);
  mc_move(mc, MC_WORD, mc_r(X0), entry_word(1));
  for (uint32_t k = r.snap_count; k < r.saved_count; k++) {
    mc_move(mc, MC_WORD, mc_r(X1), entry_word(static_cast<int>(2 + k - r.snap_count)));
    mc_move(mc, MC_WORD, frame(r.saved[k]), mc_r(X1));
  }
  mc_move(mc, MC_WORD, frame(g.off_recursion_head), mc_r(X0));
  gen_pop(g, static_cast<int>(2 + kept));
  gen_fail(g);
}

// The atomic end of the innermost active call (the end of the whole
// pattern inside its recursion, or (*ACCEPT)): its choices go, the caller's
// words come back, the record stays as the undo entry of the mark and the
// \K start.
void gen_atomic_end(Gen &g) {
  mc_context *mc = g.mc;
  Routine &r = *g.recursion->current;
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_recursion_head));
  gen_restore_from_record(g, r, r.snap_count);
  mc_move(mc, MC_WORD, mc_r(X1), mc_mem(X0, 2 * W));
  mc_move(mc, MC_WORD, frame(g.off_recursion_head), mc_r(X1));
  if (g.recursion->chain) {
    mc_move(mc, MC_WORD, mc_r(X1), mc_mem(X0, 3 * W));
    mc_move(mc, MC_WORD, frame(g.off_call_top), mc_r(X1));
  }
  mc_move(mc, MC_WORD, mc_r(BTOP), mc_r(X0));
  gen_cut_control(g);
  al_add(g, r.done, mc_store_label_address(mc, entry_word(0)));
  mc_indirect(mc, MC_JUMP, entry_word(1));
}

// The handlers of the record: the call failed (or was given up), or it was
// left atomically.
void gen_record_handlers(Gen &g, Routine &r, mc_addr_rec *fail) {
  mc_context *mc = g.mc;
  mc_label_rec *failed = mc_label(mc);
  mc_bind_address_record(fail, failed);
  mc_move(mc, MC_WORD, mc_r(X0), mc_r(BTOP));
  gen_restore_from_record(g, r, 0);
  mc_move(mc, MC_WORD, mc_r(X1), entry_word(2));
  mc_move(mc, MC_WORD, frame(g.off_recursion_head), mc_r(X1));
  if (g.recursion->chain) {
    mc_move(mc, MC_WORD, mc_r(X1), entry_word(3));
    mc_move(mc, MC_WORD, frame(g.off_call_top), mc_r(X1));
  }
  gen_pop(g, static_cast<int>(record_words(r)));
  gen_fail(g);

  if (r.done.count == 0) return;
  al_bind_here(g, r.done);
  mc_move(mc, MC_WORD, mc_r(X0), mc_r(BTOP));
  for (uint32_t k = 0; k < r.snap_count; k++) {
    mc_move(mc, MC_WORD, mc_r(X1), mc_mem(X0, (RECORD_FIXED + k) * W));
    mc_move(mc, MC_WORD, frame(r.saved[k]), mc_r(X1));
  }
  gen_pop(g, static_cast<int>(record_words(r)));
  gen_fail(g);
}

void emit_routine(Gen &g, Routine &r) {
  if (!plan_saved_words(g, r)) {
    g.failed = true;
    return;
  }
  g.routine = static_cast<int32_t>(r.number);
  g.recursion->current = &r;
  g.next_private = r.base;
  mc_addr_rec *fail = nullptr;
  gen_routine_entry(g, r, &fail);
  const uint8_t *end = gen_branches(g, r.target, r.first);
  if (end != nullptr && g.next_private > r.base + r.words) gen_refuse(g);
  if (end == nullptr || g.refused || g.failed) return;
  if (r.number == 0)
    gen_atomic_end(g);
  else
    gen_routine_return(g, r);
  gen_record_handlers(g, r, fail);
  g.routine = -1;
  g.recursion->current = nullptr;
}

// Sets the path's mark to the verb's name, as (*MARK) does.
void gen_verb_mark(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const intptr_t name = reinterpret_cast<intptr_t>(p + 2);
  gen_save_word(g, g.off_path_mark);
  mc_move(mc, MC_WORD, frame(g.off_path_mark), mc_imm(name));
  mc_move(mc, MC_WORD, arg_field(offsetof(jit_match_args, mark)), mc_imm(name));
}

// X0 = the newest call record of this routine's group on the stack (the
// call whose resume point the interpreter's verb result meets first); jumps
// to `none` when there is none (which cannot happen).
void gen_newest_call(Gen &g, JumpList &none) {
  mc_context *mc = g.mc;
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_call_top));
  mc_label_rec *loop = mc_label(mc);
  jl_add(g, none, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
  mc_jump_rec *found = mc_compare_jump(mc, MC_EQUAL, mc_mem(X0, 4 * W), mc_imm(g.routine));
  mc_move(mc, MC_WORD, mc_r(X0), mc_mem(X0, 3 * W));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
  mc_bind(found, mc_label(mc));
}

// (*COMMIT), (*PRUNE), (*SKIP) or (*THEN) inside a routine: reached by
// backtracking, it gives up the newest call of this routine's group.
void gen_confined_verb(Gen &g) {
  mc_context *mc = g.mc;
  AddrList handler;
  al_add(g, handler, gen_push_handler(g, 1));
  mc_jump_rec *on = mc_jump(mc, MC_JUMP);
  al_bind_here(g, handler);
  al_free(g, handler);
  JumpList none;
  gen_newest_call(g, none);
  mc_move(mc, MC_WORD, mc_r(BTOP), mc_r(X0));
  gen_cut_control(g);
  gen_fail(g);
  // No such call: the verb is passed over.
  jl_bind_here(g, none);
  jl_free(g, none);
  gen_pop(g, 1);
  gen_fail(g);
  mc_bind(on, mc_label(mc));
}

// (*SKIP:NAME) inside a routine, reached by backtracking (unless passed
// over): a mark of that name passed inside the newest call of this group
// makes the call fail; without one the call starts again from its first
// alternative, with the named skips passed so far passed over.
void gen_confined_named_skip(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const Routine &r = *g.recursion->current;
  AddrList handler;
  al_add(g, handler, gen_push_named_skip(g));
  mc_jump_rec *on = mc_jump(mc, MC_JUMP);
  al_bind_here(g, handler);
  al_free(g, handler);
  JumpList none;
  mc_move(mc, MC_WORD, mc_r(X0), entry_word(1));
  jl_add(g, none, mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), frame(g.off_skips_ignored)));
  gen_newest_call(g, none);
  mc_move(mc, MC_WORD, frame(g.off_scratch0), mc_r(X0));
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_control_head));
  mc_move(mc, MC_WORD, mc_r(MC_T1), mc_imm(reinterpret_cast<intptr_t>(p + 2)));
  gen_native(g, 2, reinterpret_cast<const void *>(&find_mark));
  mc_jump_rec *absent = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0));
  mc_jump_rec *outside = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), frame(g.off_scratch0));
  // The mark was passed inside the call.
  mc_move(mc, MC_WORD, mc_r(BTOP), frame(g.off_scratch0));
  gen_cut_control(g);
  gen_fail(g);
  // No mark inside the call: again, as at the call.
  mc_label_rec *again = mc_label(mc);
  mc_bind(absent, again);
  mc_bind(outside, again);
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_skips_seen));
  mc_jump_rec *fewer = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), frame(g.off_skips_ignored));
  mc_move(mc, MC_WORD, frame(g.off_skips_ignored), mc_r(X0));
  mc_bind(fewer, mc_label(mc));
  mc_move(mc, MC_WORD, mc_r(BTOP), frame(g.off_scratch0));
  gen_cut_control(g);
  mc_move(mc, MC_WORD, mc_r(X0), mc_r(BTOP));
  mc_move(mc, MC_WORD, mc_r(X1), mc_mem(X0, 5 * W));
  mc_move(mc, MC_WORD, frame(g.off_skips_seen), mc_r(X1));
  mc_move(mc, MC_WORD, mc_r(CUR), mc_mem(X0, 6 * W));
  gen_restore_from_record(g, r, 0);
  mc_move(mc, MC_WORD, frame(g.off_recursion_head), mc_r(X0));
  mc_bind(mc_jump(mc, MC_JUMP), r.restart);
  // Passed over.
  jl_bind_here(g, none);
  jl_free(g, none);
  gen_pop(g, 2);
  gen_fail(g);
  mc_bind(on, mc_label(mc));
}

// Whether the body of `r` holds a group with alternatives.
bool has_alternative_group(const Gen &g, const Routine &r) {
  const uint8_t *end = body_end(r);
  for (const uint8_t *q = r.target + r.first; q < end; q = next_item(q, g.utf))
    if (*q >= OPC_AHEAD && *q <= OPC_CONDITIONAL_EMPTYOK && *(q + get_link(q)) == OPC_OR)
      return true;
  return false;
}

// Whether the body of `r` holds a call.
bool has_call(const Gen &g, const Routine &r) {
  const uint8_t *end = body_end(r);
  for (const uint8_t *q = r.target + r.first; q < end; q = next_item(q, g.utf))
    if (*q == OPC_CALL_GROUP) return true;
  return false;
}

// A (*THEN) inside a routine whose body makes calls would have to follow
// the interpreter's rule for calls that have returned (a (*THEN) may fail
// an alternative inside one). The
// interpreter also lets a (*THEN) that follows a call be caught by a group
// with alternatives inside the called group when that group stands after
// the verb in the pattern. Such patterns stay with the interpreter; the
// other uses of these verbs behave alike in both engines.
bool then_and_named_skips_agree(const Gen &g) {
  const RecursionPlan *plan = g.recursion;
  const uint8_t *end = g.program + g.code->program_size();
  for (const uint8_t *q = g.program; q < end && *q != OPC_STOP; q = next_item(q, g.utf)) {
    const uint8_t op = *q;
    if (op != OPC_VERB_THEN && op != OPC_VERB_THEN_NAMED && op != OPC_VERB_SKIP_NAMED) continue;
    for (uint32_t i = 0; i < plan->count; i++) {
      const Routine &r = plan->items[i];
      if (!r.inlined && q > r.target && q < body_end(r) && op != OPC_VERB_SKIP_NAMED &&
          has_call(g, r))
        return false;
      if (op != OPC_VERB_SKIP_NAMED && body_end(r) > q && has_alternative_group(g, r)) return false;
    }
  }
  return true;
}

}  // namespace

bool recurse_pre_scan(Gen &g) {
  const uint8_t *end = g.program + g.code->program_size();
  uint32_t calls = 0;
  for (const uint8_t *q = g.program; q < end && *q != OPC_STOP; q = next_item(q, g.utf))
    if (*q == OPC_CALL_GROUP) calls++;
  if (calls == 0) return true;
  auto *plan = static_cast<RecursionPlan *>(g.mf.alloc(sizeof(RecursionPlan)));
  if (plan == nullptr) return false;
  *plan = RecursionPlan{};
  g.recursion = plan;
  plan->items = static_cast<Routine *>(g.mf.alloc(calls * sizeof(Routine)));
  if (plan->items == nullptr) return false;

  for (const uint8_t *q = g.program; q < end && *q != OPC_STOP; q = next_item(q, g.utf)) {
    if (*q != OPC_CALL_GROUP) continue;
    const uint8_t *target = g.program + get_u16(q + 1);
    if (routine_of(g, target) != nullptr) continue;
    Routine &r = plan->items[plan->count++];
    r = Routine{};
    r.target = target;
    if (target == g.program) {
      if (*target != OPC_GROUP) return false;
      r.first = 3;
    } else {
      if (target >= end || !is_capture(*target)) return false;
      r.number = get_u16(target + 3);
      r.first = 5;
    }
    // Inlined: a numbered group whose body changes no shared state and has
    // nothing that acts on the call (a nested call, a verb, a recursion
    // condition).
    r.inlined = r.number != 0;
    for (const uint8_t *b = target + r.first; b < body_end(r); b = next_item(b, g.utf)) {
      const uint8_t op = *b;
      if (op == OPC_CALL_GROUP || is_capture(op) || op == OPC_RESET_START ||
          op == OPC_TEST_RECURSION || op == OPC_TEST_NAME_RECURSION || op == OPC_CALLOUT_NUM ||
          op == OPC_CALLOUT_TEXT ||
          (op >= OPC_VERB_MARK && op <= OPC_CLOSE_CAPTURE && op != OPC_VERB_FAIL))
        r.inlined = false;
      if (is_confined_verb(op) || op == OPC_VERB_SKIP_NAMED) r.verbs = true;
    }
  }
  // Private words: inlined bodies first (they hold no call), then the
  // routines', each generated once, after the main code's.
  for (uint32_t i = 0; i < plan->count; i++) {
    Routine &r = plan->items[i];
    if (r.inlined) r.words = words_of(g, r.target + r.first, body_end(r));
  }
  uint32_t total = g.private_count;
  for (const uint8_t *q = g.program; q < end && *q != OPC_STOP; q = next_item(q, g.utf)) {
    if (*q != OPC_CALL_GROUP) continue;
    const Routine *r = routine_of(g, g.program + get_u16(q + 1));
    if (r->inlined) total += r->words;
  }
  for (uint32_t i = 0; i < plan->count; i++) {
    Routine &r = plan->items[i];
    if (r.inlined) continue;
    r.words = words_of(g, r.target + r.first, body_end(r));
    r.base = total;
    total += r.words;
    if (r.verbs) plan->chain = true;
    if (total > 16384) return false;
  }
  g.private_count = total;
  return then_and_named_skips_agree(g);
}

void recurse_lay_out(Gen &g) {
  if (g.recursion == nullptr) return;
  g.off_recursion_head = static_cast<intptr_t>(g.local_size);
  g.local_size += W;
  if (g.recursion->chain) {
    g.off_call_top = static_cast<intptr_t>(g.local_size);
    g.local_size += W;
  }
}

void gen_recursion_attempt(Gen &g) {
  mc_move(g.mc, MC_WORD, frame(g.off_recursion_head), mc_imm(0));
  if (g.recursion->chain) mc_move(g.mc, MC_WORD, frame(g.off_call_top), mc_imm(0));
}

const uint8_t *gen_call(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  Routine *r = routine_of(g, g.program + get_u16(p + 1));
  if (r == nullptr) {
    gen_refuse(g);
    return nullptr;
  }
  if (r->inlined) return gen_branches(g, r->target, r->first) == nullptr ? nullptr : p + 3;
  if (!plan_saved_words(g, *r)) {
    g.failed = true;
    return nullptr;
  }
  gen_reserve(g, static_cast<int>(record_words(*r)));
  mc_addr_rec *back = mc_store_label_address(mc, entry_word(1));
  if (back == nullptr) g.failed = true;
  mc_jump_rec *call = mc_jump(mc, MC_JUMP);
  if (r->entry_label != nullptr)
    mc_bind(call, r->entry_label);
  else
    jl_add(g, r->entry, call);
  mc_bind_address_record(back, mc_label(mc));
  return p + 3;
}

bool routine_item(const Gen &g, uint8_t op) {
  if (op == OPC_CLOSE_CAPTURE || op == OPC_VERB_ACCEPT || op == OPC_VERB_SKIP_NAMED) return true;
  // A (*THEN) with a trap in the routine goes to its trap.
  if (is_then(op) && g.then_trap != nullptr) return false;
  return is_confined_verb(op) && g.verb_confine == nullptr;
}

const uint8_t *gen_routine_item(Gen &g, const uint8_t *p) {
  switch (*p) {
    case OPC_CLOSE_CAPTURE:
      // Inside a recursion (*ACCEPT) sets no capture.
      return p + 3;
    case OPC_VERB_ACCEPT:
      gen_atomic_end(g);
      return p + 1;
    case OPC_VERB_SKIP_NAMED:
      // Inside an assertion that confines it, it would have to follow both
      // the assertion's rule and the recursion's.
      if (g.verb_confine != nullptr) {
        gen_refuse(g);
        return nullptr;
      }
      gen_confined_named_skip(g, p);
      return p + 3 + p[1];
    case OPC_VERB_PRUNE_NAMED:
    case OPC_VERB_COMMIT_NAMED:
    case OPC_VERB_THEN_NAMED:
      gen_verb_mark(g, p);
      gen_confined_verb(g);
      return p + 3 + p[1];
    default:
      gen_confined_verb(g);
      return p + 1;
  }
}

bool recursion_test_true(const Gen &g, const uint8_t *c) {
  if (g.routine < 0) return false;
  const auto active = static_cast<uint32_t>(g.routine);
  if (*c == OPC_TEST_RECURSION) {
    const uint32_t number = get_u16(c + 1);
    return number == 0xFFFF || number == active;
  }
  const uint32_t index = get_u16(c + 1);
  const uint32_t count = get_u16(c + 3);
  const uint8_t *entry = g.code->name_table() + static_cast<size_t>(index) * g.code->name_slot_size;
  for (uint32_t i = 0; i < count; i++, entry += g.code->name_slot_size)
    if (get_u16(entry) == active) return true;
  return false;
}

void gen_calls_cut(Gen &g) {
  if (g.recursion == nullptr || !g.recursion->chain) return;
  mc_context *mc = g.mc;
  mc_label_rec *loop = mc_label(mc);
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_call_top));
  mc_jump_rec *empty = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0));
  mc_jump_rec *live = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), mc_r(BTOP));
  mc_move(mc, MC_WORD, mc_r(X0), mc_mem(X0, 3 * W));
  mc_move(mc, MC_WORD, frame(g.off_call_top), mc_r(X0));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
  mc_label_rec *done = mc_label(mc);
  mc_bind(empty, done);
  mc_bind(live, done);
}

void gen_routines(Gen &g) {
  RecursionPlan *plan = g.recursion;
  if (plan == nullptr) return;
  for (uint32_t i = 0; i < plan->count && !g.refused && !g.failed; i++) {
    Routine &r = plan->items[i];
    if (!r.inlined) emit_routine(g, r);
  }
}

void recurse_free(Gen &g) {
  RecursionPlan *plan = g.recursion;
  if (plan == nullptr) return;
  if (plan->items != nullptr) {
    for (uint32_t i = 0; i < plan->count; i++) {
      Routine &r = plan->items[i];
      if (r.saved != nullptr) g.mf.free(r.saved);
      jl_free(g, r.entry);
      al_free(g, r.done);
    }
    g.mf.free(plan->items);
  }
  g.mf.free(plan);
  g.recursion = nullptr;
}

}  // namespace tavix
