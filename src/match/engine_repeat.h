// SPDX-License-Identifier: BSD-3-Clause
// The repeat algorithm shared by every single-item repeat (literals,
// not-literals, character types, classes and extended classes).
//
// An item type supplies:
//   const uint8_t *one(Engine &, const uint8_t *p) const
//       match one item at p (p < subject_end); the position after it, or
//       null on a mismatch; may set e.stop_partial;
//   const uint8_t *scan(Engine &, const uint8_t *p, uint32_t n, uint32_t &done) const
//       match up to n items, stopping at the first mismatch or at the end
//       (where the end check applies); `done` is the number matched;
//   const uint8_t *back(const Engine &, const uint8_t *p, const uint8_t *floor) const
//       give back one item, never going below `floor`.
//
// The frame keeps, across calls: the position (subject_pos, which the later
// frames never change), the start of the optional part (scratch_pos[0]) and,
// for lazy repeats, the count so far (scratch_u32[2]). Everything else is
// decoded again from the opcode at code_pos when the frame resumes.
#ifndef TAVIX_MATCH_ENGINE_REPEAT_H
#define TAVIX_MATCH_ENGINE_REPEAT_H

#include "compile/char_repeat.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

struct RepeatShape {
  uint32_t min;
  uint32_t max;  // REPEAT_UNLIMITED for no limit
  RepeatKind kind;
  const uint8_t *next;  // the opcode after the whole repeat
};

// Reads the quantifier that may follow a class or a back reference at q.
// Returns false when there is none (exactly once); s.next is set either way.
bool read_item_quantifier(const uint8_t *q, RepeatShape &s);

// One-at-a-time scan for items without a faster one.
template <class Item>
inline const uint8_t *scan_one_by_one(const Item &item, Engine &e, const uint8_t *p, uint32_t n,
                                      uint32_t &done) {
  uint32_t i = 0;
  while (i < n) {
    if (p >= e.subject_end) {
      if (end_check(e, p)) e.stop_partial = true;
      break;
    }
    const uint8_t *q = item.one(e, p);
    if (q == nullptr) break;
    p = q;
    i++;
    if (e.stop_partial) break;
  }
  done = i;
  return p;
}

// Scans code units while `fits` holds, for items of one unit each.
template <class Fits>
inline const uint8_t *scan_units(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done,
                                 Fits fits) {
  const uint8_t *end = e.subject_end;
  size_t room = static_cast<size_t>(end - p);
  const uint8_t *stop = (n == REPEAT_UNLIMITED || n >= room) ? end : p + n;
  const uint8_t *q = p;
  while (q < stop && fits(*q)) q++;
  done = static_cast<uint32_t>(q - p);
  if (q == end && done < n && end_check(e, q)) e.stop_partial = true;
  return q;
}

// Scans UTF characters while `fits` holds for their code points, reading
// one-unit characters without decoding.
template <class Fits>
inline const uint8_t *scan_utf_chars(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done,
                                     Fits fits) {
  const uint8_t *end = e.subject_end;
  const uint8_t *q = p;
  uint32_t i = 0;
  while (i < n && q < end) {
    const uint8_t *after = q + 1;
    uint32_t c = *q;
    if (c >= 0xC0) {
      after = q;
      c = utf_decode(after);
    }
    if (!fits(c)) break;
    q = after;
    i++;
  }
  done = i;
  if (q == end && i < n && end_check(e, q)) e.stop_partial = true;
  return q;
}

// Greedy giving back: the shortest form runs in this frame without a call.
inline Step greedy_try(Engine &e, const uint8_t *p, const uint8_t *next,
                       uint8_t rp = RP_REPEAT_GREEDY) {
  backtrack_frame *f = e.f;
  f->subject_pos = p;
  if (p == f->scratch_pos[0]) {
    e.ecode = next;
    return Step::next;
  }
  return call(e, next, 0, rp);
}

template <class Item>
inline const uint8_t *skip_hopeless(Engine &e, const Item &item, const uint8_t *p,
                                    const uint8_t *next) {
  if (*next == OPC_LIT && (!e.utf || next[1] < 0x80) && p < e.subject_end) {
    const uint8_t *floor = e.f->scratch_pos[0];
    const uint8_t want = next[1];
    if (p > e.run->last_inspected) e.run->last_inspected = p;
    while (p > floor && *p != want) p = item.back(e, p, floor);
  }
  return p;
}

// When the rest of the pattern starts with a one-unit literal, giving back
// goes on without a call while the unit at the position cannot start it (the
// call would only fail there). The end of the subject always gets its call,
// for the partial-matching rules.
template <class Item>
inline const uint8_t *give_back(Engine &e, const Item &item, const uint8_t *p,
                                const uint8_t *next) {
  const uint8_t *floor = e.f->scratch_pos[0];
  p = item.back(e, p, floor);
  return skip_hopeless(e, item, p, next);
}

template <class Item>
Step repeat_start(Engine &e, const Item &item, const RepeatShape &s) {
  backtrack_frame *f = e.f;
  const uint8_t *p = f->subject_pos;
  uint32_t done = 0;
  if (s.min > 0) {
    p = item.scan(e, p, s.min, done);
    if (e.stop_partial) return leave(e, TAVIX_RC_PARTIAL);
    if (done < s.min) return fail(e);
  }
  if (s.min == s.max) {
    f->subject_pos = p;
    e.ecode = s.next;
    return Step::next;
  }
  f->code_pos = e.ecode;
  f->opcode = *e.ecode;
  if (s.kind == RepeatKind::lazy) {
    f->subject_pos = p;
    f->scratch_u32[2] = s.min;
    return call(e, s.next, 0, RP_REPEAT_LAZY);
  }
  const uint8_t *optional_start = p;
  uint32_t room = s.max == REPEAT_UNLIMITED ? REPEAT_UNLIMITED : s.max - s.min;
  p = item.scan(e, p, room, done);
  if (e.stop_partial) return leave(e, TAVIX_RC_PARTIAL);
  if (s.kind == RepeatKind::possessive) {
    f->subject_pos = p;
    e.ecode = s.next;
    return Step::next;
  }
  f->scratch_pos[0] = optional_start;
  return greedy_try(e, skip_hopeless(e, item, p, s.next), s.next);
}

template <class Item>
Step repeat_resume(Engine &e, const Item &item, const RepeatShape &s, uint8_t rp) {
  if (e.result != ENG_FAILED) return Step::back;
  backtrack_frame *f = e.f;
  if (rp == RP_REPEAT_GREEDY)
    return greedy_try(e, give_back(e, item, f->subject_pos, s.next), s.next);
  // Lazy: take one more item.
  uint32_t count = f->scratch_u32[2];
  if (count >= s.max) return Step::back;
  const uint8_t *p = f->subject_pos;
  if (p >= e.subject_end) return fail_at_end(e, p);
  p = item.one(e, p);
  if (e.stop_partial) return leave(e, TAVIX_RC_PARTIAL);
  if (p == nullptr) return Step::back;
  f->subject_pos = p;
  f->scratch_u32[2] = count + 1;
  return call(e, s.next, 0, RP_REPEAT_LAZY);
}

}  // namespace tavix

#endif  // TAVIX_MATCH_ENGINE_REPEAT_H
