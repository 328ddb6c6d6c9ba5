// SPDX-License-Identifier: BSD-3-Clause
// Backtracking-control verbs, (*ACCEPT) inside assertions, OPC_CLOSE_CAPTURE
// and callout items.
//
// A verb that acts on backtracking sets its mark (if named), then calls the
// rest of the pattern in a new frame; its own frame (resume point RP_VERB,
// opcode kept in `opcode`, position in code_pos) turns a failure coming back
// into the verb's result, which the enclosing loops and the driver act on.
#include <cstring>

#include "compile/format.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

inline const uint8_t *verb_name(const uint8_t *verb) {
  return verb + 2;
}
inline const uint8_t *after_named_verb(const uint8_t *verb) {
  return verb + 3 + verb[1];
}

inline bool same_name(const uint8_t *a, const uint8_t *b) {
  return a[-1] == b[-1] && std::memcmp(a, b, a[-1]) == 0;
}

}  // namespace

Step op_verb(Engine &e, uint8_t op) {
  const uint8_t *verb = e.ecode;
  backtrack_frame *f = e.f;
  match_run *run = e.run;
  const uint8_t *rest;
  switch (op) {
    case OPC_VERB_FAIL:
      return fail(e);
    case OPC_VERB_ACCEPT_ASSERT:
      if (f->subject_pos > run->last_inspected) run->last_inspected = f->subject_pos;
      e.accept_frame = frame_offset(e, f);
      e.accept_code = verb;
      return give(e, ENG_ACCEPTED);
    case OPC_VERB_MARK:
    case OPC_VERB_PRUNE_NAMED:
    case OPC_VERB_THEN_NAMED:
    case OPC_VERB_COMMIT_NAMED:
      run->failure_mark = verb_name(verb);
      f->path_mark = verb_name(verb);
      rest = after_named_verb(verb);
      break;
    case OPC_VERB_SKIP_NAMED:
      run->named_skips_seen++;
      if (run->named_skips_seen <= run->named_skips_ignored) {
        e.ecode = after_named_verb(verb);  // passed over as if absent
        return Step::next;
      }
      rest = after_named_verb(verb);
      break;
    default:  // the unnamed PRUNE, SKIP, THEN, COMMIT
      rest = verb + 1;
      break;
  }
  f->code_pos = verb;
  f->opcode = op;
  return call(e, rest, 0, RP_VERB);
}

Step resume_verb(Engine &e) {
  backtrack_frame *f = e.f;
  match_run *run = e.run;
  const int r = e.result;
  const uint8_t op = f->opcode;
  if (op == OPC_VERB_MARK) {
    if (r == ENG_SKIP_NAMED && same_name(run->skip_target, verb_name(f->code_pos))) {
      run->skip_target = f->subject_pos;
      return give(e, ENG_SKIP);
    }
    return Step::back;
  }
  if (r != ENG_FAILED) return Step::back;
  run->verb_recursion = f->active_recursion;
  switch (op) {
    case OPC_VERB_COMMIT:
    case OPC_VERB_COMMIT_NAMED:
      return give(e, ENG_COMMIT);
    case OPC_VERB_PRUNE:
    case OPC_VERB_PRUNE_NAMED:
      return give(e, ENG_PRUNE);
    case OPC_VERB_SKIP:
      run->skip_target = f->subject_pos;
      return give(e, ENG_SKIP);
    case OPC_VERB_SKIP_NAMED:
      run->skip_target = verb_name(f->code_pos);
      return give(e, ENG_SKIP_NAMED);
    case OPC_VERB_THEN:
    case OPC_VERB_THEN_NAMED:
      run->verb_code_pos = f->code_pos;
      return give(e, ENG_THEN);
    default:
      return leave(e, TAVIX_RC_INTERNAL);
  }
}

Step op_close_capture(Engine &e) {
  backtrack_frame *f = e.f;
  const uint32_t number = get_u16(e.ecode + 1);
  if (f->active_recursion == NO_RECURSION) {
    size_t link = f->group_link;
    backtrack_frame *n = nullptr;
    while (link != NO_GROUP_LINK) {
      backtrack_frame *candidate = frame_at(e, link);
      if (candidate->group_kind == GROUP_CAPTURE + number) {
        n = candidate;
        break;
      }
      link = frame_before(e, candidate)->group_link;
    }
    if (n == nullptr) return leave(e, TAVIX_RC_INTERNAL);
    set_capture(e, number, frame_before(e, n)->subject_pos, f->subject_pos);
  }
  e.ecode += 3;
  return Step::next;
}

Step op_callout(Engine &e, uint8_t) {
  size_t length;
  int rc = run_callout(e, e.ecode, &length);
  if (rc > 0) return fail(e);
  if (rc < 0) return leave(e, rc);
  e.ecode += length;
  return Step::next;
}

}  // namespace tavix
