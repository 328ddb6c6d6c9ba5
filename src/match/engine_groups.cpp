// SPDX-License-Identifier: BSD-3-Clause
// Group handlers: group starts and their alternative loops, OPC_OR, the
// group-end processing shared by every group kind (captures, atomic and
// assertion ends, recursion ends, repeats), the zero-repeat prefixes,
// possessive group repeats, \K and the end of the pattern.
//
// A loop over alternatives keeps the alternative it is running in its own
// frame's code_pos (the group's opening opcode for the first one, the
// OPC_OR that starts it for the later ones), so that the alternative's body
// always starts three code units after it (five for capturing groups'
// first alternatives) and an atomic end can cut the loop short by pointing
// code_pos at the last alternative.
#include "chars/script_run.h"
#include "compile/format.h"
#include "match/engine_state.h"
#include "runtime/match_data.h"
#include "tavix.h"

namespace tavix {

namespace {

inline const uint8_t *last_alternative(const uint8_t *group) {
  const uint8_t *alt = group;
  for (;;) {
    const uint8_t *next = alt + get_u16(alt + 1);
    if (*next != OPC_OR) return alt;
    alt = next;
  }
}

inline uint32_t group_kind_of(const uint8_t *group) {
  uint8_t op = *group;
  switch (op) {
    case OPC_CAPTURE:
    case OPC_CAPTURE_EMPTYOK:
    case OPC_CAPTURE_POSS:
    case OPC_CAPTURE_POSS_EMPTYOK:
      return GROUP_CAPTURE + get_u16(group + 3);
    case OPC_GROUP:
      return 0;
    case OPC_GROUP_POSS:
    case OPC_GROUP_POSS_EMPTYOK:
      return GROUP_PLAIN;
    default:
      return GROUP_PLAIN + op;
  }
}

// Continues after the group end at `group_end`.
inline Step after_group(Engine &e, const uint8_t *group_end) {
  e.ecode = group_end + 3;
  return Step::next;
}

}  // namespace

Step op_group(Engine &e) {
  const uint8_t *group = e.ecode;
  backtrack_frame *f = e.f;
  // Without (*THEN) no alternative loop has work to do on a verb result, so
  // every alternative but the last is simply called and the last runs in
  // this frame, at depth 0 too (a failure there ends the attempt just as
  // the loop's would).
  if (!e.run->has_then) {
    const uint8_t *next = group + get_u16(group + 1);
    if (*next != OPC_OR) {
      e.ecode = group + 3;  // a single alternative runs in this frame
      return Step::next;
    }
    f->code_pos = group;
    f->opcode = OPC_GROUP;
    return call(e, group + 3, 0, RP_PLAIN_GROUP);
  }
  return op_group_general(e, OPC_GROUP);
}

Step op_group_general(Engine &e, uint8_t op) {
  const uint8_t *group = e.ecode;
  backtrack_frame *f = e.f;
  uint32_t kind = group_kind_of(group);
  f->code_pos = group;
  f->scratch_pos[1] = group;
  f->scratch_u32[0] = kind;
  f->opcode = op;
  return call(e, group + opening_length(op), kind, RP_GROUP);
}

Step op_or(Engine &e) {
  const uint8_t *p = e.ecode;
  e.branch_end = p;
  while (*p == OPC_OR) p += get_u16(p + 1);
  e.ecode = p;
  return Step::next;
}

Step op_possessive_group(Engine &e, bool zero_ok) {
  const uint8_t *group = e.ecode;
  backtrack_frame *f = e.f;
  uint32_t kind = group_kind_of(group);
  f->code_pos = group;
  f->opcode = *group;
  f->scratch_pos[0] = f->subject_pos;  // where the current iteration began
  f->scratch_pos[1] = group;
  f->scratch_u32[0] = 0;  // matched once
  f->scratch_u32[1] = zero_ok ? 1 : 0;
  f->scratch_u32[2] = kind;
  return call(e, group + opening_length(*group), kind, RP_POSS_GROUP);
}

Step op_zero_prefix(Engine &e, uint8_t op) {
  const uint8_t *prefix = e.ecode;
  backtrack_frame *f = e.f;
  switch (op) {
    case OPC_ZERO_GREEDY:
      f->code_pos = prefix;
      return call(e, prefix + 1, 0, RP_OPTIONAL_GROUP);
    case OPC_ZERO_LAZY:
      f->code_pos = prefix;
      return call(e, group_end_of(prefix + 1) + 3, 0, RP_SKIPPED_GROUP);
    default:  // OPC_SKIP_GROUP
      return after_group(e, group_end_of(prefix + 1));
  }
}

Step op_reset_start(Engine &e) {
  e.f->match_start = e.f->subject_pos;
  e.ecode++;
  return Step::next;
}

Step op_group_end(Engine &e, uint8_t op) {
  const uint8_t *group_end = e.ecode;
  const uint8_t *group = group_end - get_u16(group_end + 1);
  const uint8_t group_op = *group;
  backtrack_frame *f = e.f;
  backtrack_frame *p = nullptr;
  match_run *run = e.run;

  if (group_op != OPC_GROUP && group_op != OPC_CONDITIONAL) {
    if (f->group_link == NO_GROUP_LINK) return leave(e, TAVIX_RC_INTERNAL);
    backtrack_frame *n = frame_at(e, f->group_link);
    p = frame_before(e, n);
    f->group_link = p->group_link;
    const uint32_t kind = n->group_kind;

    if ((kind & GROUP_KIND_MASK) == GROUP_COND_ASSERT) {
      // The assertion of a condition succeeded: hand its captures and mark
      // to the condition's frame and drop every backtracking point inside.
      uint8_t assert_op = static_cast<uint8_t>(kind & 0xFFFF);
      if ((assert_op == OPC_BEHIND || assert_op == OPC_BEHIND_NEG) &&
          p->code_pos[3] == OPC_STEP_BACK_VAR && f->subject_pos != p->subject_pos)
        return fail(e);
      std::memcpy(frame_captures(p), frame_captures(f), f->captures_top * sizeof(size_t));
      p->captures_top = f->captures_top;
      p->path_mark = f->path_mark;
      f->back_distance =
          static_cast<size_t>(reinterpret_cast<uint8_t *>(f) - reinterpret_cast<uint8_t *>(p));
      return give(e, ENG_MATCHED);
    }

    switch (group_op) {
      case OPC_BEHIND:
      case OPC_BEHIND_NEG:
      case OPC_BEHIND_NA:
        // A variable-length branch must end where the assertion began.
        if (p->code_pos[3] == OPC_STEP_BACK_VAR && f->subject_pos != p->subject_pos) return fail(e);
        if (group_op == OPC_BEHIND_NEG) return give(e, ENG_MATCHED);
        if (group_op == OPC_BEHIND_NA) goto non_atomic_assert;
        [[fallthrough]];
      case OPC_AHEAD:
        if (f->subject_pos > run->last_inspected) run->last_inspected = f->subject_pos;
        f->subject_pos = p->subject_pos;
        [[fallthrough]];
      case OPC_ATOMIC:
        f->back_distance =
            static_cast<size_t>(reinterpret_cast<uint8_t *>(f) - reinterpret_cast<uint8_t *>(p));
        p->code_pos = last_alternative(group);
        break;
      case OPC_AHEAD_NEG:
        return give(e, ENG_MATCHED);
      case OPC_AHEAD_NA:
      non_atomic_assert:
        if (f->subject_pos > run->last_inspected) run->last_inspected = f->subject_pos;
        f->subject_pos = p->subject_pos;
        break;
      case OPC_SCRIPT_RUN_GROUP:
        if (!script_run_check(p->subject_pos, f->subject_pos, e.utf)) return fail(e);
        break;
      case OPC_CAPTURE:
      case OPC_CAPTURE_EMPTYOK:
      case OPC_CAPTURE_POSS:
      case OPC_CAPTURE_POSS_EMPTYOK: {
        uint32_t number = get_u16(group + 3);
        if (number == f->active_recursion) {
          // End of a recursion into this group: the caller's captures come
          // back and matching goes on after the call, in this frame, so
          // that backtracking into the group stays possible.
          std::memcpy(frame_captures(f), frame_captures(p), p->captures_top * sizeof(size_t));
          f->captures_top = p->captures_top;
          f->last_capture = p->last_capture;
          f->active_recursion = p->active_recursion;
          e.ecode = p->code_pos + 3;
          return Step::next;
        }
        set_capture(e, number, p->subject_pos, f->subject_pos);
        break;
      }
      default:
        break;
    }
  }

  // Carry on.
  if (op == OPC_GROUP_END_REPEAT_POSS) {
    if (p == nullptr) return leave(e, TAVIX_RC_INTERNAL);
    copy_travelling(e, p, f);
    // Nothing between here and the possessive loop's frame looks at this
    // result, so return straight to it.
    f->back_distance =
        static_cast<size_t>(reinterpret_cast<uint8_t *>(f) - reinterpret_cast<uint8_t *>(p));
    return give(e, ENG_POSS_ITERATION);
  }
  if (op == OPC_GROUP_END || (p != nullptr && f->subject_pos == p->subject_pos))
    return after_group(e, group_end);
  f->code_pos = group_end;
  f->scratch_pos[1] = group;
  if (op == OPC_GROUP_END_REPEAT_LAZY) return call(e, group_end + 3, 0, RP_LAZY_GROUP_END);
  return call(e, group, 0, RP_GREEDY_GROUP_END);
}

Step op_end_of_pattern(Engine &e, uint8_t op) {
  backtrack_frame *f = e.f;
  match_run *run = e.run;
  if (f->active_recursion != NO_RECURSION) return end_recursion(e);
  const uint8_t *pos = f->subject_pos;
  if (pos == f->match_start) {
    uint32_t opts = run->match_options;
    if ((opts & TAVIX_NOTEMPTY) != 0 || ((opts & TAVIX_NOTEMPTY_ATSTART) != 0 &&
                                         f->match_start == e.subject_begin + run->search_start))
      return fail(e);
  }
  if (pos < e.subject_end &&
      ((run->match_options | run->pattern_options) & TAVIX_ANCHOR_END) != 0) {
    if (op == OPC_STOP) return fail(e);
    return leave(e, ENG_FAILED);  // (*ACCEPT) tries no other way at this start
  }

  run->match_end = pos;
  run->end_captures_top = f->captures_top;
  run->success_mark = f->path_mark;
  if (pos > run->last_inspected) run->last_inspected = pos;

  tavix_match_data *md = e.md;
  size_t *ov = match_data_ovector(md);
  ov[0] = static_cast<size_t>(f->match_start - e.subject_begin);
  ov[1] = static_cast<size_t>(pos - e.subject_begin);
  size_t pairs = static_cast<size_t>(e.highest_group) + 1;
  if (pairs > md->ovector_count) pairs = md->ovector_count;
  size_t slots = 2 * pairs - 2;  // capture slots that fit
  size_t live = f->captures_top < slots ? f->captures_top : slots;
  std::memcpy(ov + 2, frame_captures(f), live * sizeof(size_t));
  for (size_t i = live; i < slots; i++) ov[2 + i] = UNSET_OFFSET;
  return leave(e, ENG_MATCHED);
}

Step resume_groups(Engine &e, uint8_t rp) {
  backtrack_frame *f = e.f;
  int r = e.result;
  switch (rp) {
    case RP_PLAIN_GROUP: {
      if (r != ENG_FAILED) return give(e, r);
      const uint8_t *next = f->code_pos + get_u16(f->code_pos + 1);  // an OPC_OR
      const uint8_t *after = next + get_u16(next + 1);
      if (*after != OPC_OR) {
        e.ecode = next + 3;  // the last alternative runs in this frame
        return Step::next;
      }
      f->code_pos = next;
      return call(e, next + 3, 0, RP_PLAIN_GROUP);
    }
    case RP_GROUP: {
      const uint8_t *alt = f->code_pos;
      const uint8_t *next = alt + get_u16(alt + 1);
      r = then_as_failure(e, r, alt, next);
      if (r != ENG_FAILED) return give(e, r);
      if (*next != OPC_OR) return fail(e);
      f->code_pos = next;
      return call(e, next + 3, f->scratch_u32[0], RP_GROUP);
    }
    case RP_POSS_GROUP: {
      const uint8_t *group = f->scratch_pos[1];
      const uint8_t *alt = f->code_pos;
      const uint8_t *next = alt + get_u16(alt + 1);
      uint32_t kind = f->scratch_u32[2];
      if (r == ENG_POSS_ITERATION) {
        // This frame now holds the state after the iteration.
        f->scratch_u32[0] = 1;
        if (f->subject_pos == f->scratch_pos[0]) return after_group(e, group_end_of(group));
        f->scratch_pos[0] = f->subject_pos;
        f->code_pos = group;
        return call(e, alternative_body(group), kind, RP_POSS_GROUP);
      }
      r = then_as_failure(e, r, alt, next);
      if (r != ENG_FAILED) return give(e, r);
      if (*next == OPC_OR) {
        f->code_pos = next;
        return call(e, next + 3, kind, RP_POSS_GROUP);
      }
      if (f->scratch_u32[0] != 0 || f->scratch_u32[1] != 0)
        return after_group(e, group_end_of(group));
      return fail(e);
    }
    case RP_GREEDY_GROUP_END:
      if (r != ENG_FAILED) return give(e, r);
      return after_group(e, f->code_pos);
    case RP_LAZY_GROUP_END:
      if (r != ENG_FAILED) return give(e, r);
      e.ecode = f->scratch_pos[1];  // one more iteration, in this frame
      return Step::next;
    case RP_OPTIONAL_GROUP:
      if (r != ENG_FAILED) return give(e, r);
      return after_group(e, group_end_of(f->code_pos + 1));
    case RP_SKIPPED_GROUP:
      if (r != ENG_FAILED) return give(e, r);
      e.ecode = f->code_pos + 1;
      return Step::next;
    default:
      return leave(e, TAVIX_RC_INTERNAL);
  }
}

}  // namespace tavix
