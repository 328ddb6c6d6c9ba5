// SPDX-License-Identifier: BSD-3-Clause
// Recursion and subroutine calls (OPC_CALL_GROUP) and the end of a
// recursion at the end of the pattern or at (*ACCEPT).
//
// The calling frame keeps the OPC_CALL_GROUP position in code_pos (a
// recursion that ends at its group's end continues at code_pos + 3), the
// called group's current alternative in scratch_pos[0] and the group number
// in scratch_u32[0], and the count of named skips passed before the call in
// scratch_u32[1]. Each alternative runs in a frame of kind
// GROUP_RECURSION + number, which also makes it the active recursion.
#include "compile/format.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

// The nearest frame on the group chain whose kind satisfies `want`, or null.
template <class Want>
backtrack_frame *find_on_chain(Engine &e, Want want) {
  size_t link = e.f->group_link;
  while (link != NO_GROUP_LINK) {
    backtrack_frame *n = frame_at(e, link);
    if (want(n->group_kind)) return n;
    link = frame_before(e, n)->group_link;
  }
  return nullptr;
}

}  // namespace

Step op_call_group(Engine &e) {
  const uint8_t *code = e.ecode;
  backtrack_frame *f = e.f;
  const uint8_t *target = e.run->code_start + get_u16(code + 1);
  const uint32_t number = target == e.run->code_start ? 0 : get_u16(target + 3);
  const uint32_t kind = GROUP_RECURSION + number;

  if (f->active_recursion != NO_RECURSION) {
    backtrack_frame *n = find_on_chain(e, [kind](uint32_t k) { return k == kind; });
    if (n != nullptr && frame_before(e, n)->subject_pos == f->subject_pos)
      return leave(e, TAVIX_RC_RECURSION_LOOP);
  }
  f->code_pos = code;
  f->opcode = OPC_CALL_GROUP;
  f->scratch_pos[0] = target;
  f->scratch_u32[0] = number;
  f->scratch_u32[1] = e.run->named_skips_seen;
  return call(e, alternative_body(target), kind, RP_RECURSION);
}

Step resume_recursion(Engine &e) {
  backtrack_frame *f = e.f;
  int r = e.result;
  const uint8_t *alt = f->scratch_pos[0];
  const uint8_t *next = alt + get_u16(alt + 1);
  const uint32_t number = f->scratch_u32[0];
  match_run *run = e.run;
  if (r == ENG_SKIP_NAMED && run->verb_recursion == number) {
    // No mark inside the recursion had the skip's name: as the driver does
    // for a whole attempt, run the call again from its first alternative
    // with the named skips passed so far passed over.
    if (run->named_skips_seen > run->named_skips_ignored)
      run->named_skips_ignored = run->named_skips_seen;
    run->named_skips_seen = f->scratch_u32[1];
    const uint8_t *target = run->code_start + get_u16(f->code_pos + 1);
    f->scratch_pos[0] = target;
    return call(e, alternative_body(target), GROUP_RECURSION + number, RP_RECURSION);
  }
  if (is_verb_result(r) && run->verb_recursion == number) {
    // Any other verb that fired inside this recursion does not escape it.
    if (then_as_failure(e, r, alt, next) != ENG_FAILED) return fail(e);
    r = ENG_FAILED;
  }
  if (r != ENG_FAILED) return give(e, r);
  if (*next != OPC_OR) return fail(e);
  f->scratch_pos[0] = next;
  return call(e, next + 3, GROUP_RECURSION + number, RP_RECURSION);
}

Step end_recursion(Engine &e) {
  backtrack_frame *f = e.f;
  backtrack_frame *n =
      find_on_chain(e, [](uint32_t k) { return (k & GROUP_KIND_MASK) == GROUP_RECURSION; });
  if (n == nullptr) return leave(e, TAVIX_RC_INTERNAL);
  // The frames inside are abandoned: such a recursion is atomic, and its
  // captures are the caller's.
  backtrack_frame *p = frame_before(e, n);
  p->subject_pos = f->subject_pos;
  p->path_mark = f->path_mark;
  p->match_start = f->match_start;
  e.f = p;
  e.ecode = p->code_pos + 3;
  return Step::next;
}

}  // namespace tavix
