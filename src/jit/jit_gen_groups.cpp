// Groups that are not repeated: non-capturing groups and capturing groups
// with any number of alternatives, and \K.
//
// A group with several alternatives pushes [handler, start position] before
// its first alternative; when backtracking reaches the handler, the next
// alternative starts at the saved position (the entry is reused for the one
// after it and popped before the last). A capturing group keeps its start in
// its pending word while it is open and writes its ovector pair when it
// closes; both writes push undo entries, so backtracking restores the
// previous values.
#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

inline bool is_capture(uint8_t op) {
  return op == OPC_CAPTURE || op == OPC_CAPTURE_EMPTYOK;
}

}  // namespace

namespace {

// The group at p (its opening); returns the position after it, or null.
const uint8_t *gen_plain_group(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const uint8_t op = *p;
  if (op != OPC_GROUP && op != OPC_GROUP_EMPTYOK && !is_capture(op)) {
    gen_refuse(g);
    return nullptr;
  }
  const uint8_t *end = p;
  do end += get_link(end);
  while (*end == OPC_OR);
  const uint8_t end_op = *end;
  if (end_op != OPC_GROUP_END && end_op != OPC_GROUP_END_REPEAT &&
      end_op != OPC_GROUP_END_REPEAT_LAZY) {
    gen_refuse(g);
    return nullptr;
  }
  const bool repeated = end_op != OPC_GROUP_END;
  // A repeated group that may match an empty string leaves its loop after an
  // iteration that consumed nothing (plain OPC_GROUP cannot match empty).
  const bool empty_check = repeated && op != OPC_GROUP;
  const intptr_t iteration = repeated ? gen_private_word(g) : 0;

  mc_label_rec *top = mc_label(mc);
  if (repeated) gen_count_budget(g);
  if (empty_check) {
    gen_save_word(g, iteration);
    mc_move(mc, MC_WORD, frame(iteration), mc_r(CUR));
  }
  const bool capture = is_capture(op);
  const unsigned number = capture ? get_u16(p + 3) : 0;
  if (capture) {
    const intptr_t pending = g.off_pending + static_cast<intptr_t>(number) * W;
    gen_save_word(g, pending);
    mc_move(mc, MC_WORD, frame(pending), mc_r(CUR));
  }

  const bool several = *(p + get_link(p)) == OPC_OR;
  JumpList exits;
  AddrList next_alt;
  if (several) {
    al_add(g, next_alt, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
  }
  const uint8_t *alt = p;
  for (;;) {
    const uint8_t *body = alt + (alt == p ? (capture ? 5 : 3) : 3);
    const uint8_t *stop = gen_sequence(g, body);
    if (stop == nullptr) break;
    const uint8_t *following = alt + get_link(alt);
    if (*following != OPC_OR) break;  // the last alternative falls through to the exit
    jl_add(g, exits, mc_jump(mc, MC_JUMP));
    // The next alternative, entered by backtracking.
    al_bind_here(g, next_alt);
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    const uint8_t *after = following + get_link(following);
    if (*after == OPC_OR) {
      mc_addr_rec *rec = mc_store_label_address(mc, entry_word(0));
      al_add(g, next_alt, rec);
    } else {
      gen_pop(g, 2);
    }
    alt = following;
  }
  jl_bind_here(g, exits);
  jl_free(g, exits);
  al_free(g, next_alt);
  if (g.refused || g.failed) return nullptr;

  if (capture) {
    const intptr_t pair = g.off_ovector + static_cast<intptr_t>(2 * number) * W;
    gen_save_pair(g, pair);
    mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_pending + static_cast<intptr_t>(number) * W));
    mc_move(mc, MC_WORD, frame(pair), mc_r(X0));
    mc_move(mc, MC_WORD, frame(pair + W), mc_r(CUR));
  }
  if (repeated) {
    mc_jump_rec *empty = nullptr;
    if (empty_check) empty = mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), frame(iteration));
    AddrList handler;
    al_add(g, handler, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    if (end_op == OPC_GROUP_END_REPEAT) {
      // Greedy: another iteration; backtracking leaves the loop here.
      mc_bind(mc_jump(mc, MC_JUMP), top);
      al_bind_here(g, handler);
      mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
      gen_pop(g, 2);
    } else {
      // Lazy: go on after the group; backtracking runs another iteration.
      mc_jump_rec *on = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
      gen_pop(g, 2);
      mc_bind(mc_jump(mc, MC_JUMP), top);
      mc_bind(on, mc_label(mc));
    }
    if (empty != nullptr) mc_bind(empty, mc_label(mc));
    al_free(g, handler);
  }
  return end + 3;
}

}  // namespace

const uint8_t *gen_group(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const uint8_t op = *p;
  if (op == OPC_RESET_START) {
    gen_save_word(g, g.off_match_start);
    mc_move(mc, MC_WORD, frame(g.off_match_start), mc_r(CUR));
    return p + 1;
  }
  if (op == OPC_SKIP_GROUP) {
    const uint8_t *end = p + 1;
    do end += get_link(end);
    while (*end == OPC_OR);
    return end + 3;
  }
  if (op == OPC_ZERO_GREEDY) {
    // Try the group; backtracking continues after it with the group skipped.
    gen_count_budget(g);
    AddrList skip;
    al_add(g, skip, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    const uint8_t *after = gen_plain_group(g, p + 1);
    mc_jump_rec *on = mc_jump(mc, MC_JUMP);
    al_bind_here(g, skip);
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    gen_pop(g, 2);
    mc_bind(on, mc_label(mc));
    al_free(g, skip);
    return after;
  }
  if (op == OPC_ZERO_LAZY) {
    // Skip the group; backtracking tries it.
    gen_count_budget(g);
    AddrList take;
    al_add(g, take, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    mc_jump_rec *on = mc_jump(mc, MC_JUMP);
    al_bind_here(g, take);
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    gen_pop(g, 2);
    const uint8_t *after = gen_plain_group(g, p + 1);
    mc_bind(on, mc_label(mc));
    al_free(g, take);
    return after;
  }
  return gen_plain_group(g, p);
}

}  // namespace tavix
