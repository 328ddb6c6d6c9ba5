// SPDX-License-Identifier: BSD-3-Clause
// Back references by number and by a shared name, alone or repeated.
//
// match_backref compares the captured text with the subject and answers
// matched (with the subject length used), failed, or ran out of subject.
// A repeat whose iterations all used the captured length backs off by
// arithmetic; a caseless one whose iterations differed in length rescans
// from the start of its optional part with one iteration fewer.
//
// Frame scratch of a repeat: scratch_pos[0] the start of the optional part,
// scratch_u32[2] the iterations of the optional part (greedy) or all
// iterations (lazy), scratch_u32[3] whether every iteration had the captured
// length, item_length that length.
#include <cstring>

#include "chars/ucd.h"
#include "compile/format.h"
#include "match/engine_repeat.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

enum class RefResult : uint8_t { matched, failed, ran_out };

struct BackRef {
  size_t slot;  // 2 x group number - 2
  bool caseless;
};

inline bool slot_set(const backtrack_frame *f, size_t slot) {
  return slot < f->captures_top && frame_captures(f)[slot] != UNSET_OFFSET;
}

// The group an item refers to: by number, or the first set group of a
// shared name (the last listed one when none is set).
BackRef backref_of(const Engine &e, const uint8_t *code) {
  const uint8_t op = *code;
  BackRef r;
  r.caseless = op == OPC_BACKREF_NC || op == OPC_BACKREF_DUP_NC;
  if (op == OPC_BACKREF || op == OPC_BACKREF_NC) {
    r.slot = 2 * static_cast<size_t>(get_u16(code + 1)) - 2;
    return r;
  }
  const match_run *run = e.run;
  const uint32_t index = get_u16(code + 1);
  const uint32_t count = get_u16(code + 3);
  const uint8_t *entry = run->name_table + static_cast<size_t>(index) * run->name_slot_size;
  size_t slot = 0;
  for (uint32_t i = 0; i < count; i++, entry += run->name_slot_size) {
    slot = 2 * static_cast<size_t>(get_u16(entry)) - 2;
    if (slot_set(e.f, slot)) break;
  }
  r.slot = slot;
  return r;
}

inline bool caseless_set_has(uint32_t d, uint32_t c) {
  unsigned set = unicode_caseless_set(d);
  if (set == 0) return false;
  for (const uint32_t *m = caseless_set_table + set;; m++) {
    if (*m == c) return true;
    if (*m > c) return false;
  }
}

RefResult match_backref(const Engine &e, const BackRef &ref, const uint8_t *p, size_t *used) {
  const backtrack_frame *f = e.f;
  if (!slot_set(f, ref.slot)) {
    if ((e.run->pattern_options & TAVIX_UNSET_REF_EMPTY) == 0) return RefResult::failed;
    *used = 0;
    return RefResult::matched;
  }
  const size_t *caps = frame_captures(f);
  const uint8_t *s = e.subject_begin + caps[ref.slot];
  const size_t length = caps[ref.slot + 1] - caps[ref.slot];
  const uint8_t *end = e.subject_end;

  if (ref.caseless && (e.utf || e.ucp)) {
    // The captured text decides the length: a character and its other case
    // may have encodings of different lengths.
    const uint8_t *s_end = s + length;
    const uint8_t *q = p;
    while (s < s_end) {
      if (q >= end) return RefResult::ran_out;
      uint32_t d = read_char(e, s);
      uint32_t c = read_char(e, q);
      if (c != d && c != other_case_of(d) && !caseless_set_has(d, c)) return RefResult::failed;
    }
    *used = static_cast<size_t>(q - p);
    return RefResult::matched;
  }
  if (ref.caseless) {
    for (size_t i = 0; i < length; i++) {
      if (p + i >= end) return RefResult::ran_out;
      if (e.lcc[s[i]] != e.lcc[p[i]]) return RefResult::failed;
    }
    *used = length;
    return RefResult::matched;
  }
  if (e.run->partial_mode != 0) {
    for (size_t i = 0; i < length; i++) {
      if (p + i >= end) return RefResult::ran_out;
      if (s[i] != p[i]) return RefResult::failed;
    }
    *used = length;
    return RefResult::matched;
  }
  if (static_cast<size_t>(end - p) < length) return RefResult::ran_out;
  if (std::memcmp(s, p, length) != 0) return RefResult::failed;
  *used = length;
  return RefResult::matched;
}

inline const uint8_t *after_backref(const uint8_t *code) {
  return code + opcode_length[*code];
}

// Greedy giving back. With iterations of one length and a one-unit literal
// next, positions where that literal cannot match are passed without a
// call (the end of the subject always gets one, for partial matching).
Step backref_greedy_try(Engine &e, const uint8_t *p, const uint8_t *next) {
  backtrack_frame *f = e.f;
  if (f->scratch_u32[3] != 0 && f->item_length != 0 && *next == OPC_LIT &&
      (!e.utf || next[1] < 0x80) && p < e.subject_end) {
    if (p > e.run->last_inspected) e.run->last_inspected = p;
    while (p > f->scratch_pos[0] && *p != next[1]) p -= f->item_length;
  }
  return greedy_try(e, p, next, RP_BACKREF_GREEDY);
}

}  // namespace

Step op_backref(Engine &e, uint8_t) {
  backtrack_frame *f = e.f;
  const uint8_t *code = e.ecode;
  const BackRef ref = backref_of(e, code);
  RepeatShape s;
  const bool repeated = read_item_quantifier(after_backref(code), s);
  const uint8_t *p = f->subject_pos;
  size_t used = 0;

  if (!repeated) {
    switch (match_backref(e, ref, p, &used)) {
      case RefResult::matched:
        f->subject_pos = p + used;
        e.ecode = s.next;
        return Step::next;
      case RefResult::ran_out:
        return fail_at_end(e, e.subject_end);
      default:
        if (p >= e.subject_end) return fail_at_end(e, p);
        return fail(e);
    }
  }

  // A reference to an empty group, or to an unset one that may match
  // nothing, repeats nothing.
  if (slot_set(f, ref.slot)) {
    const size_t *caps = frame_captures(f);
    if (caps[ref.slot] == caps[ref.slot + 1]) {
      e.ecode = s.next;
      return Step::next;
    }
  } else if (s.min == 0 || (e.run->pattern_options & TAVIX_UNSET_REF_EMPTY) != 0) {
    e.ecode = s.next;
    return Step::next;
  }

  for (uint32_t i = 0; i < s.min; i++) {
    switch (match_backref(e, ref, p, &used)) {
      case RefResult::matched:
        p += used;
        break;
      case RefResult::ran_out:
        return fail_at_end(e, e.subject_end);
      default:
        if (p >= e.subject_end) return fail_at_end(e, p);
        return fail(e);
    }
  }
  if (s.min == s.max) {
    f->subject_pos = p;
    e.ecode = s.next;
    return Step::next;
  }
  f->code_pos = code;
  f->opcode = *code;
  if (s.kind == RepeatKind::lazy) {
    f->subject_pos = p;
    f->scratch_u32[2] = s.min;
    return call(e, s.next, 0, RP_BACKREF_LAZY);
  }

  const size_t *caps = frame_captures(f);
  const size_t length = slot_set(f, ref.slot) ? caps[ref.slot + 1] - caps[ref.slot] : 0;
  const uint8_t *optional_start = p;
  uint32_t count = 0;
  bool fixed = true;
  const uint32_t room = s.max == REPEAT_UNLIMITED ? REPEAT_UNLIMITED : s.max - s.min;
  while (count < room) {
    RefResult r = match_backref(e, ref, p, &used);
    if (r == RefResult::ran_out) {
      match_run *run = e.run;
      if (run->partial_mode != 0 && e.subject_end > run->first_inspected) {
        run->hit_end = true;
        if (run->partial_mode == 2) return leave(e, TAVIX_RC_PARTIAL);
      }
      break;
    }
    if (r == RefResult::failed || used == 0) break;
    if (used != length) fixed = false;
    p += used;
    count++;
  }
  if (s.kind == RepeatKind::possessive) {
    f->subject_pos = p;
    e.ecode = s.next;
    return Step::next;
  }
  f->scratch_pos[0] = optional_start;
  f->scratch_u32[2] = count;
  f->scratch_u32[3] = fixed ? 1 : 0;
  f->item_length = length;
  return backref_greedy_try(e, p, s.next);
}

Step resume_backref(Engine &e, uint8_t rp) {
  if (e.result != ENG_FAILED) return Step::back;
  backtrack_frame *f = e.f;
  const uint8_t *code = f->code_pos;
  RepeatShape s;
  (void)read_item_quantifier(after_backref(code), s);

  if (rp == RP_BACKREF_GREEDY) {
    uint32_t count = --f->scratch_u32[2];
    if (f->scratch_u32[3] != 0)
      return backref_greedy_try(e, f->subject_pos - f->item_length, s.next);
    // Iterations of varying length: rescan one fewer from the start.
    const BackRef ref = backref_of(e, code);
    const uint8_t *p = f->scratch_pos[0];
    for (uint32_t i = 0; i < count; i++) {
      size_t used = 0;
      if (match_backref(e, ref, p, &used) != RefResult::matched) break;
      p += used;
    }
    return backref_greedy_try(e, p, s.next);
  }

  // Lazy: one more iteration.
  uint32_t count = f->scratch_u32[2];
  if (count >= s.max) return Step::back;
  const BackRef ref = backref_of(e, code);
  const uint8_t *p = f->subject_pos;
  size_t used = 0;
  switch (match_backref(e, ref, p, &used)) {
    case RefResult::matched:
      break;
    case RefResult::ran_out:
      return fail_at_end(e, e.subject_end);
    default:
      if (p >= e.subject_end) return fail_at_end(e, p);
      return Step::back;
  }
  f->subject_pos = p + used;
  f->scratch_u32[2] = count + 1;
  return call(e, s.next, 0, RP_BACKREF_LAZY);
}

}  // namespace tavix
