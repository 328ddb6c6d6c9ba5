// SPDX-License-Identifier: BSD-3-Clause
// The DFA engine's recursive items: assertions, conditions, atomic groups,
// possessive groups and recursion each run the engine on their group, from
// the current position, with a local ovector and workspace taken from the
// scratch chain; then the path goes on after the group as many characters
// later as the group matched. Also the callout step, and the scratch chain
// itself.
#include <cstdint>
#include <cstring>

#include "compile/format.h"
#include "dfa/dfa_engine.h"
#include "dfa/dfa_engine_state.h"
#include "frame/debug_assert.h"
#include "runtime/callout_item.h"
#include "tavix.h"

namespace tavix {

namespace {

constexpr int FULL = TAVIX_RC_DFA_WORKSPACE_FULL;

// Space for one recursive call: its workspace, then its ovector (aligned for
// the size type).
struct Nested {
  dfa_scratch_block *block;
  size_t taken;  // ints
  int32_t *workspace;
  size_t *ovector;
  size_t slots;
};

int nested_open(DfaPass &p, size_t slots, Nested *n) {
  dfa_run_context *ctx = p.ctx;
  constexpr size_t slot_ints = sizeof(size_t) / sizeof(int32_t);
  constexpr size_t align_ints = slot_ints > 1 ? slot_ints - 1 : 0;
  const size_t request = DFA_LOCAL_WORKSPACE + slots * slot_ints + align_ints;
  dfa_scratch_block *b = p.scratch;
  while (b->free < request) {
    if (b->next != nullptr) {
      b = b->next;
      continue;
    }
    // A new block of twice the size, within the heap limit.
    uint64_t kib = 2 * (static_cast<uint64_t>(b->size) * sizeof(int32_t) / 1024);
    const uint64_t room = ctx->heap_limit > ctx->heap_used ? ctx->heap_limit - ctx->heap_used : 0;
    if (kib > room) kib = room;
    const uint64_t ints = kib * 1024 / sizeof(int32_t);
    if (ints < request + 1003) return TAVIX_RC_HEAP_LIMIT;
    const uint64_t bytes = sizeof(dfa_scratch_block) + (ints - 3) * sizeof(int32_t);
    if (bytes > SIZE_MAX) return TAVIX_RC_HEAP_LIMIT;
    void *mem = ctx->memory.allocate(static_cast<size_t>(bytes), ctx->memory.alloc_data);
    if (mem == nullptr) return TAVIX_RC_NO_MEMORY;
    dfa_scratch_block *nb = static_cast<dfa_scratch_block *>(mem);
    nb->next = nullptr;
    nb->size = static_cast<size_t>(ints);
    nb->free = static_cast<size_t>(ints - 3);
    ctx->heap_used += static_cast<uint32_t>(kib);
    b->next = nb;
    b = nb;
  }
  b->free -= request;
  int32_t *base = b->data() + b->free;
  n->block = b;
  n->taken = request;
  n->workspace = base;
  uintptr_t ov = reinterpret_cast<uintptr_t>(base + DFA_LOCAL_WORKSPACE);
  ov = (ov + alignof(size_t) - 1) & ~static_cast<uintptr_t>(alignof(size_t) - 1);
  n->ovector = reinterpret_cast<size_t *>(ov);
  n->slots = slots;
  return 0;
}

inline void nested_close(Nested &n) {
  // Scratch is given back in the reverse order it was taken.
  TAVIX_DEBUG_ASSERT(n.workspace == n.block->data() + n.block->free &&
                     n.block->free + n.taken <= n.block->size - 3);
  n.block->free += n.taken;
}

inline int nested_run(DfaPass &p, Nested &n, const uint8_t *group, const uint8_t *at) {
  dfa_run_context *ctx = p.ctx;
  return dfa_run(ctx, group, at, static_cast<size_t>(at - ctx->subject), n.ovector, n.slots,
                 n.workspace, DFA_LOCAL_WORKSPACE, p.level, n.block);
}

// The result of a recursive call as its caller sees it. A partial match of a
// group under soft partial matching does not end the match at once, as a
// complete match may still be found on another path; the group counts as
// not matched, and the caller's scan ends in a partial match if none is.
// Under hard partial matching the partial match is the result.
int nested_result(DfaPass &p, int rc) {
  if (rc == TAVIX_RC_PARTIAL && (p.ctx->match_options & TAVIX_PARTIAL_FIRST) == 0) {
    p.could_continue = true;
    p.partial_newline = true;
    return TAVIX_RC_NO_MATCH;
  }
  return rc;
}

// Runs the group at `group` once from `at`. Returns 0 with *end set to the
// end of its longest match (null when it did not match), or a negative code.
int run_once(DfaPass &p, const uint8_t *group, const uint8_t *at, const uint8_t **end) {
  Nested n;
  int rc = nested_open(p, DFA_PLAIN_OVECTOR, &n);
  if (rc != 0) return rc;
  rc = nested_result(p, nested_run(p, n, group, at));
  *end = rc >= 0 ? p.ctx->subject + n.ovector[1] : nullptr;
  nested_close(n);
  return rc < TAVIX_RC_NO_MATCH ? rc : 0;
}

// Whether the assertion at `item` holds at the current position.
int assertion_holds(DfaPass &p, const uint8_t *item, bool *holds) {
  if (*item < OPC_AHEAD || *item > OPC_BEHIND_NEG) return TAVIX_RC_DFA_UNSUPPORTED_ITEM;
  const uint8_t *end;
  const int rc = run_once(p, item, p.ptr, &end);
  if (rc != 0) return rc;
  const bool positive = *item == OPC_AHEAD || *item == OPC_BEHIND;
  *holds = (end != nullptr) == positive;
  return 0;
}

// The path continues at `cont` once the characters from the current
// position to `end` are passed; `also` is a second continuation (the start
// of a repeated group) or null. When this is the only path left, the scan
// jumps to `end` instead of stepping through the stretch.
int continue_after(DfaPass &p, const uint8_t *end, const uint8_t *cont, const uint8_t *also) {
  const size_t k = dfa_chars_between(p.ctx, p.ptr, end);
  if (k == 0) return add_active(p, offset_of(p, cont), 0) ? 0 : FULL;
  if (p.index + 1 == p.active_count && p.new_count == 0) {
    p.advance_to = end;
    if (!add_new(p, offset_of(p, cont), 0)) return FULL;
    if (also != nullptr && !add_new(p, offset_of(p, also), 0)) return FULL;
    return 0;
  }
  const int32_t skip = static_cast<int32_t>(k - 1);
  if (!add_delayed(p, offset_of(p, cont), 0, skip)) return FULL;
  if (also != nullptr && !add_delayed(p, offset_of(p, also), 0, skip)) return FULL;
  return 0;
}

int conditional(DfaPass &p, const uint8_t *item) {
  const uint8_t *cond = item + 3;
  if (*cond == OPC_CALLOUT_NUM || *cond == OPC_CALLOUT_TEXT) {
    size_t length;
    const int rc = dfa_callout(p, cond, &length);
    if (rc < 0) return rc;
    if (rc > 0) return 0;
    cond += length;
  }
  bool truth;
  const uint8_t *body;
  switch (*cond) {
    case OPC_TEST_GROUP_SET:
    case OPC_TEST_NAME_SET:
    case OPC_TEST_NAME_RECURSION:
      return TAVIX_RC_DFA_UNSUPPORTED_CONDITION;
    case OPC_TEST_RECURSION:
      if (get_u16(cond + 1) != 0xFFFF) return TAVIX_RC_DFA_UNSUPPORTED_CONDITION;
      truth = p.ctx->recursions != nullptr;
      body = cond + 3;
      break;
    case OPC_TEST_FALSE:
    case OPC_VERB_FAIL:
    case OPC_DEFINE_ONLY:
      truth = false;
      body = cond + 1;
      break;
    case OPC_TEST_TRUE:
      truth = true;
      body = cond + 1;
      break;
    default: {
      const int rc = assertion_holds(p, cond, &truth);
      if (rc != 0) return rc;
      body = dfa_group_end(cond) + 3;
      break;
    }
  }
  // False: the second alternative, or past the group when there is none;
  // either way three units after the item the group's link leads to.
  const uint8_t *target = truth ? body : item + get_link(item) + 3;
  return add_active(p, offset_of(p, target), 0) ? 0 : FULL;
}

int atomic_group(DfaPass &p, const uint8_t *item) {
  const uint8_t *end;
  const int rc = run_once(p, item, p.ptr, &end);
  if (rc != 0 || end == nullptr) return rc;
  const uint8_t *close = dfa_group_end(item);
  const bool repeated = *close == OPC_GROUP_END_REPEAT || *close == OPC_GROUP_END_REPEAT_LAZY;
  if (end == p.ptr) return add_active(p, offset_of(p, close) + 3, 0) ? 0 : FULL;
  return continue_after(p, end, close + 3, repeated ? item : nullptr);
}

// A possessive group (optionally after OPC_ZERO_POSS): repeated, each time
// from the end of the previous match, until it fails or matches empty.
int possessive_group(DfaPass &p, const uint8_t *item) {
  const bool zero_ok = *item == OPC_ZERO_POSS;
  const uint8_t *group = zero_ok ? item + 1 : item;
  const uint8_t *close = dfa_group_end(group);
  const bool repeats = *close == OPC_GROUP_END_REPEAT_POSS;
  const uint8_t *at = p.ptr;
  bool matched = false;
  for (;;) {
    const uint8_t *end;
    const int rc = run_once(p, group, at, &end);
    if (rc != 0) return rc;
    if (end == nullptr) break;
    matched = true;
    const bool empty = end == at;
    at = end;
    if (empty || !repeats) break;
  }
  if (!matched && !zero_ok) return 0;
  return continue_after(p, at, close + 3, nullptr);
}

int call_group(DfaPass &p, const uint8_t *item) {
  dfa_run_context *ctx = p.ctx;
  const uint8_t *target = p.program + get_u16(item + 1);
  const uint32_t number = is_capture_opening(*target) ? get_u16(target + 3) : 0;
  for (const dfa_recursion *r = ctx->recursions; r != nullptr; r = r->outer)
    if (r->group == number && r->position == p.ptr) return TAVIX_RC_RECURSION_LOOP;

  Nested n;
  int rc = nested_open(p, DFA_RECURSION_OVECTOR, &n);
  if (rc != 0) return rc;
  const dfa_recursion here{ctx->recursions, number, p.ptr};
  ctx->recursions = &here;
  rc = nested_result(p, nested_run(p, n, target, p.ptr));
  ctx->recursions = here.outer;
  if (rc == 0) rc = TAVIX_RC_DFA_RECURSION;
  if (rc > 0) {
    const int32_t next = offset_of(p, item) + 3;
    for (int i = rc - 1; i >= 0; i--) {  // shortest first
      const uint8_t *end = ctx->subject + n.ovector[2 * i + 1];
      const size_t k = dfa_chars_between(ctx, p.ptr, end);
      const bool ok =
          k == 0 ? add_active(p, next, 0) : add_delayed(p, next, 0, static_cast<int32_t>(k - 1));
      if (!ok) {
        rc = FULL;
        break;
      }
    }
  }
  nested_close(n);
  return rc < TAVIX_RC_NO_MATCH ? rc : 0;
}

}  // namespace

int dfa_recursive_item(DfaPass &p, int32_t code, uint8_t op) {
  const uint8_t *item = p.program + code;
  switch (op) {
    case OPC_AHEAD:
    case OPC_AHEAD_NEG:
    case OPC_BEHIND:
    case OPC_BEHIND_NEG: {
      bool holds;
      const int rc = assertion_holds(p, item, &holds);
      if (rc != 0 || !holds) return rc;
      return add_active(p, offset_of(p, dfa_group_end(item)) + 3, 0) ? 0 : FULL;
    }
    case OPC_CONDITIONAL:
    case OPC_CONDITIONAL_EMPTYOK:
      return conditional(p, item);
    case OPC_ATOMIC:
      return atomic_group(p, item);
    case OPC_CALL_GROUP:
      return call_group(p, item);
    default:
      return possessive_group(p, item);
  }
}

int dfa_callout(DfaPass &p, const uint8_t *item, size_t *length) {
  const CalloutItem item_fields = read_callout_item(item);
  *length = item_fields.length;
  dfa_run_context *ctx = p.ctx;
  if (ctx->callout == nullptr) return 0;
  tavix_callout_info *cb = ctx->callout_record;
  put_callout_item(cb, item_fields);
  cb->offsets = p.ovector;
  cb->attempt_start = static_cast<size_t>(p.call_start - ctx->subject);
  cb->position = static_cast<size_t>(p.ptr - ctx->subject);
  cb->captures_used = 1;
  cb->latest_capture = 0;
  cb->current_mark = nullptr;
  cb->event_flags = 0;
  return ctx->callout(cb, ctx->callout_data);
}

}  // namespace tavix
