// SPDX-License-Identifier: BSD-3-Clause
// The pattern-to-code generator's shared state and the interface between its
// files. jit_generate.cpp owns the driver (pre-scan, frame layout, function
// layout, the item dispatch); each item family has its own file:
//
//   jit_gen_frame.cpp    backtracking stack, shared exits and routines,
//                        native calls, the partial-matching end check
//   jit_gen_chars.cpp    anchors, word boundaries, literals, types, classes
//   jit_gen_repeat.cpp   repeats of single items
//   jit_gen_groups.cpp   groups and their repeats, captures, alternatives,
//                        atomic groups, assertions, conditions, \K
//   jit_gen_backref.cpp  back references, alone or repeated
//   jit_gen_verbs.cpp    (*MARK), (*COMMIT), (*PRUNE), (*SKIP), (*THEN),
//                        (*ACCEPT), capture closes, the control list
//   jit_gen_script_run.cpp  the script-run check of script-run groups
//   jit_gen_callout.cpp  callouts through the bridge
//   jit_gen_recurse.cpp  recursion and subroutine calls: inlined bodies and
//                        the routines of called groups
//   jit_gen_early.cpp    early-fail words of the repeats a pattern starts with
//   jit_gen_native.cpp   C routines that generated code calls
//
// Generated code works with a choice stack held in the JIT stack area
// (growing downwards from area_end). Every entry starts with the address of
// its handler; what follows is the handler's own payload. Failure anywhere
// jumps to the shared backtrack label, which jumps through the top entry's
// handler. A handler either resumes forward matching (keeping or updating its
// entry when more choices remain) or pops its entry and backtracks again.
// Changes of frame words that must be undone on backtracking (captures,
// pending group starts, \K) push an undo entry whose handler restores the
// old value. The bottom entry of every attempt is the attempt-failure
// handler, which moves to the next start position.
//
// The control list threads through the choice stack (when the pattern has
// (*THEN) or (*SKIP:NAME)): a node is three words [previous node, kind,
// value] inside an entry, and the off_control_head word points at the
// newest. Kind 0 is a (*MARK:NAME) (value: the name; a fourth word holds the
// position where it was passed), kind 1 a (*THEN) trap (value: the opening
// of the group or assertion whose alternatives it guards). A node lives as
// long as its entry: the entry's handler unlinks it, and code that cuts the
// stack calls gen_cut_control.
//
// Adding an item family: write gen_<family>(Gen &, const uint8_t *item)
// returning the position after the item (or nullptr after gen_refuse), and
// add its opcodes to the dispatch in gen_item (jit_generate.cpp). Everything
// a family needs from the frame is below; nothing else is shared.
#ifndef TAVIX_JIT_JIT_GEN_INTERNAL_H
#define TAVIX_JIT_JIT_GEN_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "compile/char_repeat.h"
#include "compile/format.h"
#include "jit/jit_gen_native.h"
#include "jit/jit_internal.h"
#include "jit/mc.h"

namespace tavix {

struct JitStartInfo;

// Register roles.
inline constexpr mc_reg X0 = MC_T0;      // scratch; native call argument and result
inline constexpr mc_reg CUR = MC_T1;     // current subject position
inline constexpr mc_reg X1 = MC_T2;      // scratch (also the shift count)
inline constexpr mc_reg X2 = MC_T3;      // scratch
inline constexpr mc_reg END = MC_P0;     // end of the subject
inline constexpr mc_reg BTOP = MC_P1;    // choice stack pointer
inline constexpr mc_reg BLIM = MC_P2;    // choice stack limit (committed_low)
inline constexpr mc_reg BUDGET = MC_P3;  // remaining match-limit count
inline constexpr mc_reg ARGP = MC_P4;    // the jit_match_args record

inline constexpr intptr_t W = MC_WORD_SIZE;

// A growable list of jumps to bind to one target later. Memory comes from
// the pattern's functions; an allocation failure marks the generator failed.
struct JumpList {
  mc_jump_rec **items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

// A label-address store waiting for its handler label.
struct AddrList {
  mc_addr_rec **items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

struct RecursionPlan;
// A repeat near the pattern's start that keeps an early-fail word (chosen by
// early_fail_select): its code fails at once where an earlier exploration
// of the same repeat already failed.
struct EarlyFail {
  enum Kind : uint8_t {
    SKIP,   // the pattern's leading repeat: the next attempt starts after its end
    FAIL,   // reached at one fixed offset from the attempt start: fail at or before its last end
    RANGE,  // fail inside the last range it covered (two words: end, start)
  } kind;
  uint8_t word;         // its first word, counted from off_early
  const uint8_t *item;  // the repeat's opcode (the class opcode for a class repeat)
};
inline constexpr unsigned EARLY_FAIL_MAX = 4;

struct Gen {
  mc_context *mc;
  const tavix_code *code;
  const uint8_t *program;
  MemoryFunctions mf;
  int mode;  // 0 complete, 1 soft partial, 2 hard partial
  bool utf;
  bool ucp;
  bool failed;   // out of memory, or an emitter error
  bool refused;  // a construct the generator does not handle
  bool empty_partial_ok;
  bool has_reset_start;
  bool invalid_utf;   // invalid-UTF mode: the subject is searched fragment by fragment
  void *rodata_head;  // read-only blocks of the code (jit_code_set's chain)
  const uint8_t *lcc;
  const uint8_t *fcc;
  const uint8_t *ctypes;
  // Newline convention: kind 0 a fixed sequence of nl_length units, 1 any
  // Unicode newline, 2 CR, LF or CR LF.
  int nl_kind;
  int nl_length;
  uint8_t nl_units[2];

  // Frame word offsets, in bytes from FP.
  intptr_t off_scratch0, off_scratch1, off_poss0, off_poss1, off_budget_reload;
  intptr_t off_link;      // return address of the shared local routines
  intptr_t off_save;      // four words kept across stack growth
  intptr_t off_cur_save;  // CUR across native calls
  intptr_t off_first_used, off_partial_start, off_match_start;
  intptr_t off_last_capture;  // the group closed last (for callouts)
  intptr_t off_path_mark;     // the mark of the current path
  intptr_t off_control_head;  // the newest node of the control list (null: none)
  // (*SKIP:NAME) items reached in this attempt, and how many of the first
  // ones act as if absent (all those reached before one found no mark).
  intptr_t off_skips_seen, off_skips_ignored;
  bool has_callouts;
  bool has_marks;
  bool has_control;        // (*THEN) or (*SKIP:NAME): the control list is kept
  bool has_named_skip;     // (*SKIP:NAME): marks get nodes on the control list
  intptr_t off_call_left;  // counting points left to the call (after this attempt's counter)
  intptr_t off_native;     // a word a native routine may write (decoded character)
  intptr_t off_fragment;   // the jit_fragment record (jit_gen_native.h)
  intptr_t off_ovector;    // 2 words per pair 0..highest_group
  intptr_t off_pending;    // one word per group 0..highest_group
  intptr_t off_private;    // private words of items, handed out in pattern order
  intptr_t off_search;     // the start loop's runtime search state, when it has one
  uint32_t private_count;
  uint32_t next_private;
  intptr_t off_early;  // the early-fail words
  EarlyFail early[EARLY_FAIL_MAX];
  uint8_t early_count;
  uint8_t early_words;
  size_t local_size;
  uint32_t highest_group;
  const JitStartInfo *start_info;  // the runtime search's data, or null (jit_gen_start.cpp)

  // Shared labels, placed before the main code.
  mc_label_rec *backtrack;     // jump through the top entry's handler
  mc_label_rec *partial_hard;  // hard partial exit of the current attempt
  mc_label_rec *grow_routine;  // local routine: grow the stack, keep X0..X2, CUR
  mc_label_rec *undo_word;     // handler: restore one frame word
  mc_label_rec *undo_pair;     // handler: restore two adjacent frame words
  mc_label_rec *quit;          // return X0

  // Jumps bound by the driver: to the end-of-pattern checks ((*ACCEPT)), to
  // the end of the search through the attempt-failure code ((*COMMIT)).
  JumpList to_accept;
  JumpList to_commit;
  // And to the next attempt at the position in the scratch0 word, through
  // the attempt-failure code ((*SKIP)).
  JumpList to_skip;
  // And to the same attempt made again, with the ovector unset and the
  // named skips reached so far to be passed over ((*SKIP:NAME) without its
  // mark).
  JumpList to_retry;

  // Where verbs act, decided while generating (jit_gen_verbs.cpp):
  // the group or assertion whose trap (*THEN) unwinds to (null: none, the
  // verb acts as (*PRUNE)); the innermost atomic assertion, which (*ACCEPT)
  // ends; the innermost negative assertion or assertion condition, for which
  // (*COMMIT), (*PRUNE) and (*SKIP) only fail the assertion's body (null:
  // they act on the whole match).
  const uint8_t *then_trap;
  struct AssertScope *accept_scope;
  struct AssertScope *verb_confine;

  // Recursion and subroutine calls (jit_gen_recurse.cpp): the called groups,
  // null when the pattern has no call.
  RecursionPlan *recursion;
  int32_t routine = -1;         // the group whose routine is being generated; -1: the main code
  intptr_t off_recursion_head;  // the call record of the innermost active call (0: none)
  intptr_t off_call_top;        // the newest call record on the stack (verbs inside calls)
};

// An atomic assertion while its body is generated.
struct AssertScope {
  const uint8_t *opening;
  intptr_t entry_word;   // frame word holding the address of its failure entry
  JumpList accept;       // (*ACCEPT) inside: jumps to its success
  AssertScope *confine;  // the confining assertion around it (null: none)
};

// --- generator plumbing (jit_gen_frame.cpp) -----------------------------------

// The next private frame word (counted by the pre-scan in the same order).
intptr_t gen_private_word(Gen &g);
// A read-only block of `size` bytes that lives as long as the code (null,
// with the generator failed, when out of memory).
uint8_t *gen_rodata(Gen &g, size_t size);

void gen_refuse(Gen &g);
void jl_add(Gen &g, JumpList &list, mc_jump_rec *jump);
void jl_bind(Gen &g, JumpList &list, mc_label_rec *label);
void jl_bind_here(Gen &g, JumpList &list);
void jl_free(Gen &g, JumpList &list);
void al_add(Gen &g, AddrList &list, mc_addr_rec *rec);
void al_bind_here(Gen &g, AddrList &list);
void al_free(Gen &g, AddrList &list);

// Emits the shared exits and routines (before the main code).
void gen_shared_routines(Gen &g);

// Lowers BTOP by n words, growing the stack when needed (X0..X2 and CUR are
// kept). Then stores a handler address in the new top entry and returns the
// record to bind to the handler's label.
void gen_reserve(Gen &g, int words);
mc_addr_rec *gen_push_handler(Gen &g, int words);
void gen_pop(Gen &g, int words);
inline mc_operand entry_word(int k) {
  return mc_mem(BTOP, k * W);
}

// Jumps to the shared backtrack label.
void gen_fail(Gen &g);
void gen_fail_if(Gen &g, mc_cond cond, mc_operand a, mc_operand b);
// Binds a list of failure jumps to a fresh backtrack jump at this point.
void gen_fail_list(Gen &g, JumpList &list);

// Pushes an undo entry for the frame word at `offset` (or the pair at
// offset, offset + W) holding its current value.
void gen_save_word(Gen &g, intptr_t offset);
void gen_save_pair(Gen &g, intptr_t offset);

// Match-limit count: one unit of work; -47 when none is left.
void gen_count_budget(Gen &g);

// The end check of partial matching for an item that needs a character at
// `pos` (a register) = END. Does nothing in complete mode. `strong`: the rule
// of \z, \Z and $ (no test of the position against the attempt's first
// inspected one).
void gen_end_check(Gen &g, mc_reg pos, bool strong);

// Calls a native routine with `args` word arguments already in X0, T1 (which
// is CUR) and X1; the result is in X0 and every scratch register is lost.
// Callers that need CUR afterwards keep it with gen_save_cur (before loading
// the arguments) and gen_restore_cur.
void gen_native(Gen &g, int args, const void *fn);
void gen_save_cur(Gen &g);
void gen_restore_cur(Gen &g);

inline mc_operand frame(intptr_t offset) {
  return mc_mem(MC_FP, offset);
}
// A field of the frame's jit_fragment record.
#define TAVIX_FRAGMENT_FIELD(g, field) frame((g).off_fragment + offsetof(jit_fragment, field))
inline mc_operand arg_field(size_t offset) {
  return mc_mem(ARGP, static_cast<intptr_t>(offset));
}

// --- reading characters (jit_gen_chars.cpp) -------------------------------------

// Reads the character at CUR (CUR < END) into X0 and moves CUR past it.
// Clobbers X1, X2 and the native word.
void gen_read_char(Gen &g);
// Steps CUR back one character, never below `floor` (a register or frame
// word operand); CUR > floor on entry.
void gen_back_char(Gen &g, mc_operand floor);

// X0 = the length of the newline that starts at CUR (0: none; also when
// CUR = END). Clobbers X1, X2; keeps CUR.
void gen_newline_length(Gen &g);
// X0 = 1 when a newline ends at CUR (never at the subject start), else 0.
void gen_newline_ends(Gen &g);

// One character item (literal, negated literal, type, class): its test and
// what a repeat needs. `item` points at the item's operand-bearing opcode.
struct CharItem {
  enum Kind : uint8_t {
    UNIT,       // one code unit (c1, or c1/c2 when two cases)
    NOT_UNIT,   // any unit but c1/c2
    BLOCK,      // a UTF literal of several units (and its other case)
    CHAR_PAIR,  // a decoded character equal to c1 or c2
    NOT_CHAR,   // a decoded character other than c1 and c2
    LCC_UNIT,   // a unit whose lower case is c1 (caseless, by table)
    TYPE,       // a character type opcode
    BITSET,
    WIDE,
  } kind;
  uint8_t type;  // TYPE: OPC_NON_DIGIT .. OPC_GRAPHEME; BITSET: the opcode
  uint32_t c1, c2;
  const uint8_t *data;  // BLOCK: the units; TYPE: property bytes; BITSET: the map; WIDE: flags
  uint8_t length;       // BLOCK: units of c1
  uint8_t other[6];     // BLOCK: the other case's units
  uint8_t other_length;
  // Whether the item consumes exactly one character (so that a greedy
  // repeat can give back one character at a time).
  bool one_char() const {
    return !(kind == TYPE && (type == OPC_LINE_BREAK || type == OPC_GRAPHEME));
  }
};

// Emits the test of one item at CUR, which is below END. On a match CUR is
// past the item; on a mismatch the jumps go to `nomatch` with CUR anywhere.
// `in_repeat` selects the partial-matching behaviour of repeats where it
// differs.
void gen_char_test(Gen &g, const CharItem &item, JumpList &nomatch);
// Whether the item always takes one code unit and gen_unit_test applies.
bool unit_testable(const Gen &g, const CharItem &item);
// Tests such an item on the unit at CUR (below END) without moving CUR;
// jumps to `nomatch` on a mismatch.
void gen_unit_test(Gen &g, const CharItem &item, JumpList &nomatch);
// Steps CUR back over one item of a greedy repeat, never below the frame
// word or register `floor`.
void gen_item_back(Gen &g, const CharItem &item, mc_operand floor);

// Family generators: each returns the position after the item, or null.
const uint8_t *gen_chars(Gen &g, const uint8_t *item);
const uint8_t *gen_repeat(Gen &g, const uint8_t *item);
const uint8_t *gen_class(Gen &g, const uint8_t *item);
const uint8_t *gen_group(Gen &g, const uint8_t *item);
// Private frame words a group item needs (counted by the pre-scan).
uint32_t group_private_words(const uint8_t *item);
const uint8_t *gen_backref(Gen &g, const uint8_t *item);
const uint8_t *gen_verb(Gen &g, const uint8_t *item);
const uint8_t *gen_callout(Gen &g, const uint8_t *item);
// The script-run check at the end of a script-run group whose start is in
// the frame word `start`: fails unless the text from there to CUR is a
// script run.
void gen_script_run_check(Gen &g, intptr_t start);

// Whether op opens a capturing group.
inline bool is_capture(uint8_t op) {
  return op == OPC_CAPTURE || op == OPC_CAPTURE_EMPTYOK || op == OPC_CAPTURE_POSS ||
         op == OPC_CAPTURE_POSS_EMPTYOK;
}
// The closing item of the group opened at p.
const uint8_t *closing_of(const uint8_t *p);
// Emits the alternatives of the group opened at p, the first one starting
// `first` bytes after p; on a match of any alternative the code falls
// through with CUR after it. Returns the group's closing item, or null.
const uint8_t *gen_branches(Gen &g, const uint8_t *p, size_t first);

// --- recursion and subroutine calls (jit_gen_recurse.cpp) ----------------------

// Finds the called groups, decides which calls are inlined and which run a
// routine, and counts the private words they need (before the layout).
// False: the pattern is refused.
[[nodiscard]] bool recurse_pre_scan(Gen &g);
// The frame words of calls, at the end of the local area.
void recurse_lay_out(Gen &g);
// At the start of every attempt: no call on the stack.
void gen_recursion_attempt(Gen &g);
// OPC_CALL_GROUP.
const uint8_t *gen_call(Gen &g, const uint8_t *p);
// Items that act on the call inside a routine: (*ACCEPT) and the capture
// closes before it; (*COMMIT), (*PRUNE), (*SKIP) and (*THEN) without a trap
// outside the assertions that confine them; (*SKIP:NAME).
bool routine_item(const Gen &g, uint8_t op);
const uint8_t *gen_routine_item(Gen &g, const uint8_t *p);
// Whether the recursion condition at c holds in the code being generated.
bool recursion_test_true(const Gen &g, const uint8_t *c);
// After BTOP was cut back: call records above it leave the chain of calls
// (gen_cut_control does this too). Clobbers X0.
void gen_calls_cut(Gen &g);
// Emits the routines, after the main function.
void gen_routines(Gen &g);
void recurse_free(Gen &g);

// Every ovector word but the first becomes unset (subject_begin - 1).
void gen_unset_ovector(Gen &g);

// Fails the attempt as a whole: down to its bottom entry, which moves on to
// the next start position. The cut passes over undo entries, so the
// captures are unset here for the next attempt.
void gen_fail_attempt(Gen &g);

// Passing (*SKIP:NAME): counts it among the named skips of the attempt and
// pushes [handler, that count]; returns the handler's record.
mc_addr_rec *gen_push_named_skip(Gen &g);
// The newest mark node on the control list from `node` on whose name is
// `name` (the names are zero-terminated, their length byte before them), or
// null. Called from generated code.
const uintptr_t *find_mark(const uintptr_t *node, const uint8_t *name);
// The control list after BTOP was cut back: nodes of entries above BTOP are
// dropped, and so are call records (gen_calls_cut). Clobbers X0.
void gen_cut_control(Gen &g);
// Whether (*THEN) items inside the group or assertion opened at p unwind to
// its trap (they stand in it and not in a nested group with alternatives or
// a nested assertion).
bool owns_then(const Gen &g, const uint8_t *p);
// The trap entry of the group or assertion opened at p, which owns a
// (*THEN): undo entries for what the group may change, then [handler,
// position, node of kind 1]. TRAP_WORDS is the entry's size.
inline constexpr int TRAP_WORDS = 5;
mc_addr_rec *gen_push_trap(Gen &g, const uint8_t *p);
// Unlinks the node of the trap entry at BTOP (before it is popped).
void gen_unlink_trap(Gen &g);

// Pushes undo entries for every frame word the items of [from, to) may
// change (captures, \K start, mark, the group closed last); and, with BTOP
// at the entry of `entry_words` words pushed right after them, writes the
// saved values back.
void gen_save_inner(Gen &g, const uint8_t *from, const uint8_t *to);
void gen_restore_inner(Gen &g, const uint8_t *from, const uint8_t *to, int entry_words);

// The closing item of the group opened at p.
const uint8_t *closing_of(const uint8_t *p);

// Writes the ovector pair of group `number` from its pending start to CUR
// (with an undo entry).
void gen_capture_close(Gen &g, unsigned number);

// Generates the items of one alternative, from `p` to the OPC_OR or group end
// that closes it; returns that position (null when refused).
const uint8_t *gen_sequence(Gen &g, const uint8_t *p);

// --- early fail (jit_gen_early.cpp) ---------------------------------------------

// Chooses the repeats that keep early-fail words (before the frame layout).
void early_fail_select(Gen &g);
// The early-fail word of the repeat at `item`, or null.
const EarlyFail *early_fail_of(const Gen &g, const uint8_t *item);
// Once per call: every word cleared. Per attempt: the skip word = CUR.
void gen_early_fail_reset(Gen &g);
void gen_early_fail_attempt(Gen &g);
// The frame word the start loop advances from after a failed attempt: the
// skip word, or the attempt's start.
intptr_t early_fail_restart_word(const Gen &g);
// At the repeat's entry: fails where an earlier exploration failed. After
// its forward code: records the end.
void gen_early_fail_entry(Gen &g, const EarlyFail &e);
void gen_early_fail_record(Gen &g, const EarlyFail &e);

// Repeat shape shared by character repeats, class and back-reference
// quantifiers.
struct RepShape {
  uint32_t min, max;
  RepeatKind kind;
  // A greedy repeat followed by a literal gives back only to positions
  // where the unit, OR-ed with guide_bit, is `guide` (-1: no guide).
  int32_t guide = -1;
  uint32_t guide_bit = 0;
  const EarlyFail *early = nullptr;
};
// Reads a class quantifier at q; returns false when there is none. *next is
// the position after the quantifier (q itself when none).
bool read_class_quantifier(const uint8_t *q, RepShape &s, const uint8_t **next);
// Emits a repeat of a single-character item.
void gen_item_repeat(Gen &g, const CharItem &item, const RepShape &s);

}  // namespace tavix

#endif  // TAVIX_JIT_JIT_GEN_INTERNAL_H
