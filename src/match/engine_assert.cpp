// SPDX-License-Identifier: BSD-3-Clause
// Assertions, lookbehind steps and conditional groups.
//
// An assertion loop keeps its current alternative in code_pos and the
// assertion's opening in scratch_pos[1]. A positive assertion's successful
// alternative never comes back here: its group end (engine_groups.cpp)
// restores the position and goes on with the rest of the pattern inside the
// call. A negative assertion's alternative returns ENG_MATCHED from its
// group end, which fails the assertion.
//
// A conditional group keeps the conditional's opening in scratch_pos[1] and,
// for an assertion condition, the assertion's opening in scratch_pos[0].
#include "compile/format.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

// Goes on in the current frame just past the assertion's closing item. Nothing here touches
// subject_pos, so what the assertion's body consumed is not carried over.
inline Step skip_assertion(Engine &e, const uint8_t *assertion) {
  e.ecode = group_end_of(assertion) + 3;
  return Step::next;
}

inline bool positive_assertion(uint8_t op) {
  return op == OPC_AHEAD || op == OPC_BEHIND || op == OPC_AHEAD_NA || op == OPC_BEHIND_NA;
}

// The accepting frame has already been popped, but its bytes stay intact until the next push
// reuses the space, so this copy must come before any further call. Only slots below captures_top
// are copied, because higher ones may never have been written.
inline void take_accepted_captures(Engine &e, bool with_mark) {
  const backtrack_frame *acc = frame_at(e, e.accept_frame);
  backtrack_frame *f = e.f;
  std::memcpy(frame_captures(f), frame_captures(acc), acc->captures_top * sizeof(size_t));
  f->captures_top = acc->captures_top;
  if (with_mark) f->path_mark = acc->path_mark;
}

// Group n has its start in slot 2n-2: group 3 uses slot 4, so with captures_top at 4 it counts as
// unset without the slot being read. Number 0 wraps to a huge slot and also yields false.
inline bool group_set(const backtrack_frame *f, uint32_t number) {
  size_t slot = 2 * static_cast<size_t>(number) - 2;
  return slot < f->captures_top && frame_captures(f)[slot] != UNSET_OFFSET;
}

// Goes on with the branch a condition chose.
Step take_branch(Engine &e, bool truth, const uint8_t *true_branch) {
  backtrack_frame *f = e.f;
  const uint8_t *cond = f->scratch_pos[1];
  const uint8_t *chosen = true_branch;
  if (!truth) {
    const uint8_t *second = cond + get_u16(cond + 1);
    chosen = *second == OPC_OR ? second + 3 : second;
  }
  if (*cond == OPC_CONDITIONAL_EMPTYOK) {
    f->code_pos = cond;
    return call(e, chosen, GROUP_PLAIN + OPC_CONDITIONAL_EMPTYOK, RP_COND_BODY);
  }
  e.ecode = chosen;
  return Step::next;
}

}  // namespace

Step op_assertion(Engine &e, uint8_t op) {
  const uint8_t *assertion = e.ecode;
  backtrack_frame *f = e.f;
  f->code_pos = assertion;
  // code_pos moves from alternative to alternative on resumption, while this copy keeps the
  // opening for finding the group's end and its opcode.
  f->scratch_pos[1] = assertion;
  f->opcode = op;
  return call(e, assertion + 3, GROUP_PLAIN + op,
              positive_assertion(op) ? RP_ASSERT : RP_ASSERT_NEG);
}

Step op_step_back(Engine &e, uint8_t op) {
  backtrack_frame *f = e.f;
  match_run *run = e.run;
  const uint8_t *p = f->subject_pos;
  const uint8_t *floor = e.utf ? run->valid_begin : e.subject_begin;
  if (op == OPC_STEP_BACK) {
    uint32_t n = get_u16(e.ecode + 1);
    if (e.utf) {
      for (uint32_t i = 0; i < n; i++) {
        if (p <= floor) return fail(e);
        p = utf8_back(p, floor);
      }
    } else {
      if (static_cast<size_t>(p - e.subject_begin) < n) return fail(e);
      p -= n;
    }
    if (p < run->first_inspected) run->first_inspected = p;
    f->subject_pos = p;
    e.ecode += 3;
    return Step::next;
  }
  // Variable length: the longest distance first.
  uint32_t min = get_u16(e.ecode + 1);
  uint32_t max = get_u16(e.ecode + 3);
  uint32_t steps = 0;
  if (e.utf) {
    while (steps < max && p > floor) {
      p = utf8_back(p, floor);
      steps++;
    }
  } else {
    size_t room = static_cast<size_t>(p - e.subject_begin);
    steps = room < max ? static_cast<uint32_t>(room) : max;
    p -= steps;
  }
  if (steps < min) return fail(e);
  f->subject_pos = p;
  f->code_pos = e.ecode;
  f->scratch_u32[0] = min;
  f->scratch_u32[1] = steps;
  return call(e, e.ecode + 5, 0, RP_STEP_BACK_VAR);
}

Step op_conditional(Engine &e, uint8_t) {
  const uint8_t *cond = e.ecode;
  backtrack_frame *f = e.f;
  const uint8_t *c = cond + 3;
  f->scratch_pos[1] = cond;
  if (*c == OPC_CALLOUT_NUM || *c == OPC_CALLOUT_TEXT) {
    size_t length;
    int rc = run_callout(e, c, &length);
    if (rc > 0) return fail(e);
    if (rc < 0) return leave(e, rc);
    c += length;
  }
  const match_run *run = e.run;
  bool truth;
  const uint8_t *body;
  switch (*c) {
    case OPC_TEST_GROUP_SET:
      truth = group_set(f, get_u16(c + 1));
      body = c + 3;
      break;
    case OPC_TEST_NAME_SET:
    case OPC_TEST_NAME_RECURSION: {
      const uint32_t index = get_u16(c + 1);
      const uint32_t count = get_u16(c + 3);
      const uint8_t *entry = run->name_table + static_cast<size_t>(index) * run->name_slot_size;
      truth = false;
      for (uint32_t i = 0; i < count && !truth; i++, entry += run->name_slot_size) {
        uint32_t number = get_u16(entry);
        truth = *c == OPC_TEST_NAME_SET
                    ? group_set(f, number)
                    : (f->active_recursion != NO_RECURSION && f->active_recursion == number);
      }
      body = c + 5;
      break;
    }
    case OPC_TEST_RECURSION: {
      uint32_t number = get_u16(c + 1);
      truth = f->active_recursion != NO_RECURSION &&
              (number == 0xFFFF || number == f->active_recursion);
      body = c + 3;
      break;
    }
    case OPC_TEST_FALSE:
    case OPC_VERB_FAIL:
      truth = false;
      body = c + 1;
      break;
    case OPC_TEST_TRUE:
      truth = true;
      body = c + 1;
      break;
    case OPC_AHEAD:
    case OPC_AHEAD_NEG:
    case OPC_BEHIND:
    case OPC_BEHIND_NEG:
    case OPC_AHEAD_NA:
    case OPC_BEHIND_NA:
      f->code_pos = c;
      f->scratch_pos[0] = c;
      f->opcode = *c;
      return call(e, c + 3, GROUP_COND_ASSERT + *c, RP_CONDITION);
    default:
      return leave(e, TAVIX_RC_INTERNAL);
  }
  return take_branch(e, truth, body);
}

Step resume_assertions(Engine &e, uint8_t rp) {
  backtrack_frame *f = e.f;
  int r = e.result;
  switch (rp) {
    case RP_ASSERT: {
      const uint8_t *assertion = f->scratch_pos[1];
      // The rest of the pattern after a positive assertion runs inside its
      // call, so an (*ACCEPT) or a (*THEN) that comes back may stand after
      // the assertion: it belongs to an enclosing assertion or group.
      const uint8_t *const end = group_end_of(assertion);
      if (r == ENG_ACCEPTED) {
        if (e.accept_code < assertion || e.accept_code > end) return give(e, r);
        take_accepted_captures(e, true);
        return skip_assertion(e, assertion);
      }
      const bool then_inside =
          r == ENG_THEN && e.run->verb_code_pos > assertion && e.run->verb_code_pos < end;
      if (r != ENG_FAILED && !then_inside) return give(e, r);
      const uint8_t *next = f->code_pos + get_u16(f->code_pos + 1);
      if (*next != OPC_OR) return fail(e);
      f->code_pos = next;
      return call(e, next + 3, GROUP_PLAIN + *assertion, RP_ASSERT);
    }
    case RP_ASSERT_NEG: {
      const uint8_t *assertion = f->scratch_pos[1];
      if (r == ENG_MATCHED || r == ENG_ACCEPTED) return fail(e);
      if (r == ENG_COMMIT || r == ENG_SKIP || r == ENG_PRUNE) return skip_assertion(e, assertion);
      if (r != ENG_FAILED && r != ENG_THEN) return give(e, r);
      const uint8_t *next = f->code_pos + get_u16(f->code_pos + 1);
      if (*next != OPC_OR) return skip_assertion(e, assertion);
      f->code_pos = next;
      return call(e, next + 3, GROUP_PLAIN + *assertion, RP_ASSERT_NEG);
    }
    case RP_STEP_BACK_VAR: {
      if (r != ENG_FAILED) return give(e, r);
      uint32_t steps = f->scratch_u32[1];
      if (steps <= f->scratch_u32[0]) return fail(e);
      f->scratch_u32[1] = steps - 1;
      const uint8_t *p = f->subject_pos + 1;
      if (e.utf)
        while (p < e.subject_end && is_continuation(*p)) p++;
      f->subject_pos = p;
      return call(e, f->code_pos + 5, 0, RP_STEP_BACK_VAR);
    }
    case RP_CONDITION: {
      const uint8_t *assertion = f->scratch_pos[0];
      // The non-atomic forms are positive too: as conditions they hold when
      // their body matches, like the atomic ones.
      const bool positive = positive_assertion(*assertion);
      bool truth;
      if (r == ENG_MATCHED) {
        truth = positive;
      } else if (r == ENG_ACCEPTED) {
        take_accepted_captures(e, false);
        truth = positive;
      } else if (r == ENG_FAILED || r == ENG_THEN) {
        const uint8_t *next = f->code_pos + get_u16(f->code_pos + 1);
        if (*next == OPC_OR) {
          f->code_pos = next;
          return call(e, next + 3, GROUP_COND_ASSERT + *assertion, RP_CONDITION);
        }
        truth = !positive;
      } else if (r == ENG_COMMIT || r == ENG_SKIP || r == ENG_PRUNE) {
        truth = !positive;
      } else {
        return give(e, r);
      }
      return take_branch(e, truth, group_end_of(assertion) + 3);
    }
    case RP_COND_BODY:
      return Step::back;
    default:
      return leave(e, TAVIX_RC_INTERNAL);
  }
}

}  // namespace tavix
