// SPDX-License-Identifier: BSD-3-Clause
// The interpreter's shared working state, and the handler interface of the
// opcode families.
//
// engine.cpp owns the loop: it fetches an opcode, dispatches to its family's
// handler, and acts on the Step the handler returns: run the next opcode at
// `ecode`, call (push a frame and run `call_code` in it), return (pop back to
// the frame to resume, with `result` in hand) or leave the engine with
// `result`. A handler that calls first stores its resume point and scratch
// values in the current frame; when a later frame returns to it, the loop
// dispatches on that resume point to the same family's resume handler.
//
// Handlers see the current frame through `f`; `f` changes only inside the
// loop (call, return, growth of the vector), never inside a handler, except
// where a handler deliberately makes an earlier frame current.
#ifndef TAVIX_MATCH_ENGINE_STATE_H
#define TAVIX_MATCH_ENGINE_STATE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chars/utf8.h"
#include "compile/format.h"
#include "frame/debug_assert.h"
#include "match/engine.h"

namespace tavix {

enum class Step : uint8_t { next, call, back, exit };

// Resume points: which handler continues when a later frame returns.
enum ResumePoint : uint8_t {
  RP_NONE = 0,
  RP_GROUP,        // general group loop: try the next alternative
  RP_PLAIN_GROUP,  // short path of a plain group
  RP_POSS_GROUP,   // possessive group loop
  RP_GREEDY_GROUP_END,
  RP_LAZY_GROUP_END,
  RP_OPTIONAL_GROUP,  // OPC_ZERO_GREEDY
  RP_SKIPPED_GROUP,   // OPC_ZERO_LAZY
  RP_REPEAT_GREEDY,   // single-item repeat, giving back
  RP_REPEAT_LAZY,     // single-item repeat, taking one more
  RP_BACKREF_GREEDY,
  RP_BACKREF_LAZY,
  RP_ASSERT,      // positive assertion
  RP_ASSERT_NEG,  // negative assertion
  RP_STEP_BACK_VAR,
  RP_CONDITION,  // assertion used as a condition
  RP_COND_BODY,  // body of OPC_CONDITIONAL_EMPTYOK
  RP_RECURSION,
  RP_VERB,  // a backtracking verb waiting for the rest of the pattern
};

struct Engine {
  backtrack_frame *f;        // current frame
  const uint8_t *ecode;      // next opcode to run
  int result;                // result in hand while returning, or the exit value
  const uint8_t *call_code;  // call request: where the new frame starts
  uint32_t call_kind;        // and its group kind

  match_run *run;
  tavix_match_data *md;
  uint8_t *frames;     // base of the frame vector
  size_t frames_size;  // its size in bytes
  size_t frame_size;
  uint16_t highest_group;

  const uint8_t *subject_begin;
  const uint8_t *subject_end;
  const uint8_t *lcc;     // lower-case table
  const uint8_t *fcc;     // flip-case table
  const uint8_t *ctypes;  // character-type table
  bool utf;
  bool ucp;
  bool stop_partial;  // a hard partial match must end the attempt

  // Values passed between adjacent steps only.
  const uint8_t *branch_end;   // end of the branch just completed (OPC_OR)
  size_t accept_frame;         // offset of the frame where (*ACCEPT) fired in an assertion
  const uint8_t *accept_code;  // where that (*ACCEPT) stands in the program
};

// --- program reading ---------------------------------------------------------

// Decodes the character at p (valid UTF-8 or the extended 5/6-unit forms)
// and advances p past it.
inline uint32_t utf_decode(const uint8_t *&p) {
  uint32_t c;
  p += utf8_decode(p, &c);
  return c;
}

inline uint32_t read_char(const Engine &e, const uint8_t *&p) {
  if (e.utf) return utf_decode(p);
  return *p++;
}

// Steps back over one character (continuation units in UTF mode), never
// before `floor`.
inline const uint8_t *back_char(const Engine &e, const uint8_t *p, const uint8_t *floor) {
  return e.utf ? utf8_back(p, floor) : p - 1;
}

inline size_t *captures(Engine &e) {
  return frame_captures(e.f);
}

inline backtrack_frame *frame_at(const Engine &e, size_t offset) {
  TAVIX_DEBUG_ASSERT(offset % e.frame_size == 0 && offset + e.frame_size <= e.frames_size);
  return reinterpret_cast<backtrack_frame *>(e.frames + offset);
}
inline size_t frame_offset(const Engine &e, const backtrack_frame *fr) {
  return static_cast<size_t>(reinterpret_cast<const uint8_t *>(fr) - e.frames);
}
// The frame just before `fr` in the vector: the one that called it.
inline backtrack_frame *frame_before(const Engine &e, backtrack_frame *fr) {
  return reinterpret_cast<backtrack_frame *>(reinterpret_cast<uint8_t *>(fr) - e.frame_size);
}

// --- newlines -------------------------------------------------------------------

// Whether a newline of the current convention starts at p (p < subject_end);
// if so, its length.
inline bool newline_starts(const Engine &e, const uint8_t *p, size_t *length) {
  return newline_starts_at(e.run->newline, p, e.subject_end, e.utf, length);
}

// Whether a newline of the current convention ends exactly at p
// (p > subject_begin).
inline bool newline_ends(const Engine &e, const uint8_t *p) {
  return newline_ends_at(e.run->newline, p, e.subject_begin, e.utf);
}

// Whether the subject ends with the first unit of a fixed two-unit newline at
// p (the split-newline rule of partial matching).
inline bool split_newline_at(const Engine &e, const uint8_t *p) {
  return e.run->partial_mode != 0 && newline_split_at(e.run->newline, p, e.subject_end);
}

// --- steps ---------------------------------------------------------------------

inline Step fail(Engine &e) {
  e.result = ENG_FAILED;
  return Step::back;
}
inline Step give(Engine &e, int r) {
  e.result = r;
  return Step::back;
}
inline Step leave(Engine &e, int r) {
  e.result = r;
  return Step::exit;
}
// Asks the loop to start a new frame at `code` with group kind `kind`; the
// current frame resumes at `rp` when the call returns.
inline Step call(Engine &e, const uint8_t *code, uint32_t kind, uint8_t rp) {
  e.f->resume_point = rp;
  e.call_code = code;
  e.call_kind = kind;
  return Step::call;
}

// The end check of partial matching, for an item that needs a character at
// position p == subject_end. Returns true when a hard partial match must end
// the attempt now (the caller then leaves with -2).
inline bool end_check(Engine &e, const uint8_t *p) {
  match_run *run = e.run;
  if (run->partial_mode == 0) return false;
  if (p > run->first_inspected || run->empty_partial_ok) {
    run->hit_end = true;
    if (run->partial_mode == 2) return true;
  }
  return false;
}
// End check followed by failure: the common tail of an item that ran out.
inline Step fail_at_end(Engine &e, const uint8_t *p) {
  if (end_check(e, p)) return leave(e, -2);
  return fail(e);
}
// The stronger rule of \z, \Z and $: no position test.
inline bool end_check_strong(Engine &e) {
  match_run *run = e.run;
  if (run->partial_mode == 0) return false;
  run->hit_end = true;
  return run->partial_mode == 2;
}

// Records a capture of group n (1-based) from `start` to the current position
// in the current frame.
inline void set_capture(Engine &e, uint32_t n, const uint8_t *start, const uint8_t *end) {
  backtrack_frame *f = e.f;
  size_t *caps = frame_captures(f);
  TAVIX_DEBUG_ASSERT(n >= 1 && n <= e.highest_group);
  size_t slot = 2 * (static_cast<size_t>(n) - 1);
  // Slots above captures_top may hold stale values (only the live slots are
  // copied into a new frame); mark the gap unset when the top moves up.
  for (size_t i = f->captures_top; i < slot; i++) caps[i] = UNSET_OFFSET;
  caps[slot] = static_cast<size_t>(start - e.subject_begin);
  caps[slot + 1] = static_cast<size_t>(end - e.subject_begin);
  f->last_capture = n;
  if (slot >= f->captures_top) f->captures_top = slot + 2;
}

// Copies the travelling fields (live capture slots only) from one frame to
// another.
inline void copy_travelling(const Engine &e, backtrack_frame *to, const backtrack_frame *from) {
  TAVIX_DEBUG_ASSERT(from->captures_top <= 2 * static_cast<size_t>(e.highest_group));
  // The fixed part has a constant size, so the copy is inlined; the live
  // capture slots are usually few.
  constexpr size_t offset = offsetof(backtrack_frame, subject_pos);
  std::memcpy(reinterpret_cast<uint8_t *>(to) + offset,
              reinterpret_cast<const uint8_t *>(from) + offset, sizeof(backtrack_frame) - offset);
  const size_t *src = frame_captures(from);
  size_t *dst = frame_captures(to);
  for (size_t i = 0, n = from->captures_top; i < n; i++) dst[i] = src[i];
}

// Follows the links of a group from its opening opcode to its closing item.
inline const uint8_t *group_end_of(const uint8_t *p) {
  do p += get_u16(p + 1);
  while (*p == OPC_OR);
  return p;
}

// Length of a group's opening item: capturing groups carry their number.
inline size_t opening_length(uint8_t op) {
  return (op == OPC_CAPTURE || op == OPC_CAPTURE_POSS || op == OPC_CAPTURE_EMPTYOK ||
          op == OPC_CAPTURE_POSS_EMPTYOK)
             ? 5
             : 3;
}

// Start of the body of the alternative that begins at `alt` (a group opening
// or an OPC_OR).
inline const uint8_t *alternative_body(const uint8_t *alt) {
  return alt + (*alt == OPC_OR ? 3 : opening_length(*alt));
}

// The (*THEN) rule of alternative loops: a THEN that fired inside the
// current alternative of a group with more than one alternative only fails
// that alternative.
inline int then_as_failure(const Engine &e, int r, const uint8_t *alt, const uint8_t *next) {
  if (r == ENG_THEN && e.run->verb_code_pos < next && (*alt == OPC_OR || *next == OPC_OR))
    return ENG_FAILED;
  return r;
}

// Runs the callout item at `item` (callout.cpp): returns
// the callout function's value, 0 when none is set, and the item's length.
[[nodiscard]] int run_callout(Engine &e, const uint8_t *item, size_t *length);

// --- handlers, by family ----------------------------------------------------------
// Each returns the next step; `op` is the opcode at e.ecode.

// engine_groups.cpp
Step op_group(Engine &e);
Step op_group_general(Engine &e, uint8_t op);
Step op_or(Engine &e);
Step op_group_end(Engine &e, uint8_t op);
Step op_zero_prefix(Engine &e, uint8_t op);
Step op_possessive_group(Engine &e, bool zero_ok);
Step op_reset_start(Engine &e);
Step op_end_of_pattern(Engine &e, uint8_t op);
Step resume_groups(Engine &e, uint8_t rp);

// engine_chars.cpp
Step op_anchor(Engine &e, uint8_t op);
Step op_boundary(Engine &e, uint8_t op);
Step op_single_type(Engine &e, uint8_t op);
Step op_literal(Engine &e, uint8_t op);

// engine_repeat.cpp
Step op_char_repeat(Engine &e, uint8_t op);
Step resume_repeat(Engine &e, uint8_t rp);

// engine_classes.cpp
Step op_class(Engine &e, uint8_t op);
Step resume_class_repeat(Engine &e, uint8_t rp);

// engine_backref.cpp
Step op_backref(Engine &e, uint8_t op);
Step resume_backref(Engine &e, uint8_t rp);

// engine_assert.cpp
Step op_assertion(Engine &e, uint8_t op);
Step op_step_back(Engine &e, uint8_t op);
Step op_conditional(Engine &e, uint8_t op);
Step resume_assertions(Engine &e, uint8_t rp);

// engine_recurse.cpp
Step op_call_group(Engine &e);
Step resume_recursion(Engine &e);
[[nodiscard]] Step end_recursion(Engine &e);

// engine_verbs.cpp
Step op_verb(Engine &e, uint8_t op);
Step op_close_capture(Engine &e);
Step op_callout(Engine &e, uint8_t op);
Step resume_verb(Engine &e);

}  // namespace tavix

#endif  // TAVIX_MATCH_ENGINE_STATE_H
