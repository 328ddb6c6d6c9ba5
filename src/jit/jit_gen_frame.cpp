// SPDX-License-Identifier: BSD-3-Clause
// The generator's plumbing: jump and address lists, the choice stack
// (reserve, push, pop, undo entries and stack growth), the shared exits and
// routines placed before the main code, the match-limit count, native calls
// and the end check of partial matching.
#include <cstring>

#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

template <class List, class T>
void list_add(Gen &g, List &list, T *item) {
  if (item == nullptr) {
    g.failed = true;
    return;
  }
  if (list.count == list.capacity) {
    size_t grown = list.capacity == 0 ? 8 : 2 * list.capacity;
    auto **items = static_cast<T **>(g.mf.alloc(grown * sizeof(T *)));
    if (items == nullptr) {
      g.failed = true;
      return;
    }
    if (list.count != 0) std::memcpy(items, list.items, list.count * sizeof(T *));
    if (list.items != nullptr) g.mf.free(list.items);
    list.items = items;
    list.capacity = grown;
  }
  list.items[list.count++] = item;
}

template <class List>
void list_free(Gen &g, List &list) {
  if (list.items != nullptr) g.mf.free(list.items);
  list = List{};
}

// Undo handlers: [handler, offset, value] or [handler, offset, value, value].
void emit_undo_handlers(Gen &g) {
  mc_context *mc = g.mc;
  g.undo_word = mc_label(mc);
  mc_move(mc, MC_WORD, mc_r(X0), entry_word(1));
  mc_move(mc, MC_WORD, mc_r(X1), entry_word(2));
  mc_move(mc, MC_WORD, mc_mem_index(MC_FP, X0, 0), mc_r(X1));
  mc_binary(mc, MC_ADD, mc_r(BTOP), mc_r(BTOP), mc_imm(3 * W));
  mc_bind(mc_jump(mc, MC_JUMP), g.backtrack);

  g.undo_pair = mc_label(mc);
  mc_move(mc, MC_WORD, mc_r(X0), entry_word(1));
  mc_move(mc, MC_WORD, mc_r(X1), entry_word(2));
  mc_move(mc, MC_WORD, mc_mem_index(MC_FP, X0, 0), mc_r(X1));
  mc_move(mc, MC_WORD, mc_r(X1), entry_word(3));
  mc_move(mc, MC_WORD, mc_mem_index(MC_FP, X0, 0, W), mc_r(X1));
  mc_binary(mc, MC_ADD, mc_r(BTOP), mc_r(BTOP), mc_imm(4 * W));
  mc_bind(mc_jump(mc, MC_JUMP), g.backtrack);
}

}  // namespace

void gen_refuse(Gen &g) {
  g.refused = true;
}

uint8_t *gen_rodata(Gen &g, size_t size) {
  auto *block = static_cast<uint8_t *>(g.mf.alloc(sizeof(void *) + size));
  if (block == nullptr) {
    g.failed = true;
    return nullptr;
  }
  *reinterpret_cast<void **>(block) = g.rodata_head;
  g.rodata_head = block;
  return block + sizeof(void *);
}

intptr_t gen_private_word(Gen &g) {
  if (g.next_private >= g.private_count) {
    g.refused = true;
    return g.off_private;
  }
  return g.off_private + static_cast<intptr_t>(g.next_private++) * W;
}

void jl_add(Gen &g, JumpList &list, mc_jump_rec *jump) {
  list_add(g, list, jump);
}
void jl_bind(Gen &, JumpList &list, mc_label_rec *label) {
  for (size_t i = 0; i < list.count; i++) mc_bind(list.items[i], label);
  list.count = 0;
}
void jl_bind_here(Gen &g, JumpList &list) {
  if (list.count == 0) return;
  jl_bind(g, list, mc_label(g.mc));
}
void jl_free(Gen &g, JumpList &list) {
  list_free(g, list);
}
void al_add(Gen &g, AddrList &list, mc_addr_rec *rec) {
  list_add(g, list, rec);
}
void al_bind_here(Gen &g, AddrList &list) {
  if (list.count == 0) return;
  mc_label_rec *label = mc_label(g.mc);
  for (size_t i = 0; i < list.count; i++) mc_bind_address_record(list.items[i], label);
  list.count = 0;
}
void al_free(Gen &g, AddrList &list) {
  list_free(g, list);
}

void gen_shared_routines(Gen &g) {
  mc_context *mc = g.mc;

  // The result exits: X0 holds the result.
  g.quit = mc_label(mc);
  mc_return(mc, mc_r(X0));

  mc_label_rec *stack_limit = mc_label(mc);
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(TAVIX_RC_JIT_STACK_LIMIT));
  mc_bind(mc_jump(mc, MC_JUMP), g.quit);

  // The failure of an item: continue at the top entry's handler.
  g.backtrack = mc_label(mc);
  mc_indirect(mc, MC_JUMP, entry_word(0));

  // Stack growth, entered by local call when BTOP went below BLIM. Asks for
  // one more step at a time until the limit is at or below BTOP.
  g.grow_routine = mc_label(mc);
  mc_local_enter(mc, frame(g.off_link));
  mc_move(mc, MC_WORD, frame(g.off_save), mc_r(X0));
  mc_move(mc, MC_WORD, frame(g.off_save + W), mc_r(CUR));
  mc_move(mc, MC_WORD, frame(g.off_save + 2 * W), mc_r(X1));
  mc_move(mc, MC_WORD, frame(g.off_save + 3 * W), mc_r(X2));
  mc_label_rec *again = mc_label(mc);
  mc_move(mc, MC_WORD, mc_r(X0), arg_field(offsetof(jit_match_args, stack)));
  mc_binary(mc, MC_SUB, mc_r(MC_T1), mc_r(BLIM), mc_imm(static_cast<intptr_t>(JIT_STACK_STEP)));
  mc_call_native(mc, 2, reinterpret_cast<const void *>(&jit_stack_area_resize));
  mc_bind(mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)), stack_limit);
  mc_move(mc, MC_WORD, mc_r(BLIM), mc_r(X0));
  mc_bind(mc_compare_jump(mc, MC_LESS, mc_r(BTOP), mc_r(BLIM)), again);
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_save));
  mc_move(mc, MC_WORD, mc_r(CUR), frame(g.off_save + W));
  mc_move(mc, MC_WORD, mc_r(X1), frame(g.off_save + 2 * W));
  mc_move(mc, MC_WORD, mc_r(X2), frame(g.off_save + 3 * W));
  mc_local_return(mc, frame(g.off_link));

  emit_undo_handlers(g);
}

void gen_reserve(Gen &g, int words) {
  mc_context *mc = g.mc;
  mc_binary(mc, MC_SUB, mc_r(BTOP), mc_r(BTOP), mc_imm(words * W));
  mc_jump_rec *ok = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(BTOP), mc_r(BLIM));
  mc_bind(mc_jump(mc, MC_CALL), g.grow_routine);
  mc_bind(ok, mc_label(mc));
}

mc_addr_rec *gen_push_handler(Gen &g, int words) {
  gen_reserve(g, words);
  mc_addr_rec *rec = mc_store_label_address(g.mc, entry_word(0));
  if (rec == nullptr) g.failed = true;
  return rec;
}

void gen_pop(Gen &g, int words) {
  mc_binary(g.mc, MC_ADD, mc_r(BTOP), mc_r(BTOP), mc_imm(words * W));
}

void gen_fail(Gen &g) {
  mc_bind(mc_jump(g.mc, MC_JUMP), g.backtrack);
}

void gen_fail_if(Gen &g, mc_cond cond, mc_operand a, mc_operand b) {
  mc_bind(mc_compare_jump(g.mc, cond, a, b), g.backtrack);
}

void gen_fail_list(Gen &g, JumpList &list) {
  jl_bind(g, list, g.backtrack);
}

void gen_save_word(Gen &g, intptr_t offset) {
  mc_context *mc = g.mc;
  gen_reserve(g, 3);
  mc_addr_rec *rec = mc_store_label_address(mc, entry_word(0));
  if (rec == nullptr) g.failed = true;
  mc_bind_address_record(rec, g.undo_word);
  mc_move(mc, MC_WORD, entry_word(1), mc_imm(offset));
  mc_move(mc, MC_WORD, mc_r(X0), frame(offset));
  mc_move(mc, MC_WORD, entry_word(2), mc_r(X0));
}

void gen_save_pair(Gen &g, intptr_t offset) {
  mc_context *mc = g.mc;
  gen_reserve(g, 4);
  mc_addr_rec *rec = mc_store_label_address(mc, entry_word(0));
  if (rec == nullptr) g.failed = true;
  mc_bind_address_record(rec, g.undo_pair);
  mc_move(mc, MC_WORD, entry_word(1), mc_imm(offset));
  mc_move(mc, MC_WORD, mc_r(X0), frame(offset));
  mc_move(mc, MC_WORD, entry_word(2), mc_r(X0));
  mc_move(mc, MC_WORD, mc_r(X0), frame(offset + W));
  mc_move(mc, MC_WORD, entry_word(3), mc_r(X0));
}

void gen_count_budget(Gen &g) {
  mc_context *mc = g.mc;
  mc_binary(mc, MC_SUB | MC_SET_LESS, mc_r(BUDGET), mc_r(BUDGET), mc_imm(1));
  mc_jump_rec *ok = mc_jump(mc, MC_GREATER_EQUAL);
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(TAVIX_RC_MATCH_LIMIT));
  mc_bind(mc_jump(mc, MC_JUMP), g.quit);
  mc_bind(ok, mc_label(mc));
}

void gen_end_check(Gen &g, mc_reg pos, bool strong) {
  if (g.mode == 0) return;
  mc_context *mc = g.mc;
  mc_jump_rec *skip = nullptr;
  if (!strong && !g.empty_partial_ok)
    skip = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(pos), frame(g.off_first_used));
  if (g.mode == 2) {
    mc_bind(mc_jump(mc, MC_JUMP), g.partial_hard);
  } else {
    mc_jump_rec *seen = mc_compare_jump(mc, MC_NOT_EQUAL, frame(g.off_partial_start), mc_imm(-1));
    mc_move(mc, MC_WORD, frame(g.off_partial_start), mc_imm(0));
    mc_bind(seen, mc_label(mc));
  }
  if (skip != nullptr) mc_bind(skip, mc_label(mc));
}

void gen_native(Gen &g, int args, const void *fn) {
  mc_call_native(g.mc, args, fn);
}
void gen_save_cur(Gen &g) {
  mc_move(g.mc, MC_WORD, frame(g.off_cur_save), mc_r(CUR));
}
void gen_restore_cur(Gen &g) {
  mc_move(g.mc, MC_WORD, mc_r(CUR), frame(g.off_cur_save));
}

}  // namespace tavix
