// SPDX-License-Identifier: BSD-3-Clause
// The final layout of a recorded function, shared by the x86-32 and x86-64
// backends (with the few target-neutral helpers both lower with): copies the finished bytes into
// one block of executable memory, places labels, chooses the short or near form of every jump and
// patches jumps and stored label addresses.
//
// A jump to a label is short when its distance from the end of a 2-byte form
// fits in 8 bits, judged on the label's exact offset when it is already
// placed and on its recorded size bound otherwise (the bound never
// underestimates, so the choice is never wrong). Jumps and calls to absolute
// addresses are near; on x86-64 an address beyond the ±2 GB reach of rel32 is
// reached by a native call through a register (the size bound reserved room
// for that form) or, for other jumps, through a trampoline placed after the
// function's code: JMP [RIP+0] followed by the 8-byte address.
#include <utility>

#include "jit/exec_alloc.h"
#include "jit/mc_x86.h"

namespace tavix {

namespace {

constexpr size_t TRAMPOLINE_SIZE = 14;

bool to_address(const mc_jump_rec *j) {
  return (j->flags & MC_JUMP_TO_LABEL) == 0;
}

// Bytes the trampolines may need beyond the size bound.
size_t trampoline_room(const mc_context *ctx) {
  if (MC_WORD_SIZE == 4) return 0;
  size_t n = 0;
  for (const mc_jump_rec *j = ctx->jumps; j != nullptr; j = j->next)
    if (to_address(j) && (j->flags & MC_JUMP_NATIVE) == 0) n += TRAMPOLINE_SIZE;
  return n;
}

uintptr_t target_of(const mc_jump_rec *j) {
  if ((j->flags & MC_JUMP_TO_LABEL) != 0) return reinterpret_cast<uintptr_t>(j->label->address);
  if ((j->flags & MC_JUMP_TO_ADDRESS) != 0) return j->target;
  return 0;  // never bound: falls through to the next instruction
}

// Whether rel32 from the end of a field at `field_end` reaches `target`.
bool reaches(const uint8_t *field_end, uintptr_t target) {
  if (MC_WORD_SIZE == 4 || target == 0) return true;  // 32 bits wrap around
  return mc_fits32(static_cast<int64_t>(target - reinterpret_cast<uintptr_t>(field_end)));
}

}  // namespace

mc_cond mc_mirrored(mc_cond c) {
  switch (c) {
    case MC_LESS:
      return MC_GREATER;
    case MC_GREATER:
      return MC_LESS;
    case MC_LESS_EQUAL:
      return MC_GREATER_EQUAL;
    case MC_GREATER_EQUAL:
      return MC_LESS_EQUAL;
    case MC_SIG_LESS:
      return MC_SIG_GREATER;
    case MC_SIG_GREATER:
      return MC_SIG_LESS;
    case MC_SIG_LESS_EQUAL:
      return MC_SIG_GREATER_EQUAL;
    case MC_SIG_GREATER_EQUAL:
      return MC_SIG_LESS_EQUAL;
    default:
      return c;
  }
}

bool mc_same_operand(const mc_operand &a, const mc_operand &b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case mc_kind::reg:
      return a.base == b.base;
    case mc_kind::mem:
      return a.base == b.base && a.value == b.value;
    case mc_kind::mem_index:
      return a.base == b.base && a.index == b.index && a.shift == b.shift && a.value == b.value;
    case mc_kind::absolute:
      return a.value == b.value;
    default:
      return false;
  }
}

bool mc_bad_vregs(mc_context *ctx, std::initializer_list<mc_vreg> regs) {
  for (mc_vreg v : regs)
    if (v >= MC_VREG_COUNT) {
      ctx->error = MC_ERR_UNSUPPORTED;
      return true;
    }
  return false;
}

void mc_move(mc_context *ctx, mc_width width, mc_operand dst, mc_operand src) {
  mc_x86_move(ctx, width, dst, src);
}

void mc_binary(mc_context *ctx, uint32_t op, mc_operand dst, mc_operand src1, mc_operand src2) {
  if (ctx->error != MC_OK) return;
  if (dst.kind == mc_kind::none)
    mc_x86_flags(ctx, op, src1, src2);
  else
    mc_x86_binary(ctx, op, dst, src1, src2);
}

void mc_binary_flags(mc_context *ctx, uint32_t op, mc_operand src1, mc_operand src2) {
  if (ctx->error != MC_OK) return;
  mc_x86_flags(ctx, op, src1, src2);
}

// A conditional jump reserves the 6 bytes of Jcc rel32, others the 5 of
// JMP/CALL rel32.
mc_jump_rec *mc_jump(mc_context *ctx, mc_cond cond) {
  if (ctx->error != MC_OK) return nullptr;
  if (cond > MC_CALL) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return nullptr;
  }
  return mc_new_jump(ctx, cond, cond < MC_COND_COUNT ? 6 : 5);
}

mc_jump_rec *mc_compare_jump(mc_context *ctx, mc_cond cond, mc_operand src1, mc_operand src2) {
  if (ctx->error != MC_OK) return nullptr;
  if (src1.is_imm() && !src2.is_imm()) {
    std::swap(src1, src2);
    cond = mc_mirrored(cond);
  }
  mc_x86_flags(ctx, MC_SUB, src1, src2);
  return mc_jump(ctx, cond);
}

void *mc_generate(mc_context *ctx) {
  if (ctx == nullptr || ctx->error != MC_OK) return nullptr;
  size_t bound = ctx->size_bound > 0 ? ctx->size_bound : 1;
  size_t room = MC_CODE_HEADER + bound + trampoline_room(ctx);
  auto *block = static_cast<uint8_t *>(exec_alloc(room));
  if (block == nullptr) {
    ctx->error = MC_ERR_NO_EXEC;
    return nullptr;
  }
  uint8_t *code = block + MC_CODE_HEADER;
  uint8_t *end = code + bound;
  uint8_t *w = code;
  mc_label_rec *label = ctx->labels;
  mc_jump_rec *jump = ctx->jumps;
  mc_addr_rec *addr = ctx->addrs;
  bool overflow = false;

  for (mc_page *p = mc_pages_in_order(ctx); p != nullptr && !overflow; p = p->next) {
    const uint8_t *r = mc_page_data(p);
    const uint8_t *r_end = r + p->used;
    while (r < r_end) {
      if (r[0] != 0) {
        size_t n = r[0];
        if (static_cast<size_t>(end - w) < n) {
          overflow = true;
          break;
        }
        std::memcpy(w, r + 1, n);
        w += n;
        r += 1 + n;
        continue;
      }
      uint8_t kind = r[1];
      r += 2;
      if (kind == MC_MARK_LABEL) {
        label->address = w;
        label->offset = static_cast<size_t>(w - code);
        label = label->next;
        continue;
      }
      if (kind == MC_MARK_ADDRESS) {
        addr->field = w - MC_WORD_SIZE;
        addr = addr->next;
        continue;
      }
      uint32_t cond = jump->flags & MC_JUMP_COND_MASK;
      size_t here = static_cast<size_t>(w - code);
      bool near = true;
      if ((jump->flags & MC_JUMP_TO_LABEL) != 0 && cond != MC_CALL) {
        const mc_label_rec *target = jump->label;
        int64_t distance;
        if (target->address != nullptr)  // placed already: exact
          distance = static_cast<int64_t>(target->offset) - static_cast<int64_t>(here + 2);
        else  // still ahead: its recorded upper bound never underestimates
          distance = static_cast<int64_t>(target->offset) - static_cast<int64_t>(jump->bound + 2);
        near = !mc_fits8(distance);
      }
      size_t length = !near ? 2 : cond < MC_COND_COUNT ? 6 : 5;
      bool far_call = (jump->flags & MC_JUMP_NATIVE) != 0 && !reaches(w + 5, target_of(jump));
      if (far_call) length = MC_NATIVE_CALL_BOUND;
      if (static_cast<size_t>(end - w) < length) {
        overflow = true;
        break;
      }
      jump->address = w;
      if (far_call) {
        // mov r11, imm64 ; call r11
        uint64_t target = target_of(jump);
        const uint8_t form[13] = {0x49, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0xFF, 0xD3};
        std::memcpy(w, form, sizeof form);
        std::memcpy(w + 2, &target, 8);
        w += sizeof form;
        jump->flags |= MC_JUMP_FAR_CALL;
      } else if (!near) {
        *w++ = static_cast<uint8_t>(cond == MC_JUMP ? 0xEB : 0x70 + MC_X86_CC[cond]);
        jump->flags |= MC_JUMP_PATCH8;
        *w++ = 0;
      } else {
        if (cond == MC_JUMP) {
          *w++ = 0xE9;
        } else if (cond == MC_CALL) {
          *w++ = 0xE8;
        } else {
          *w++ = 0x0F;
          *w++ = static_cast<uint8_t>(0x80 + MC_X86_CC[cond]);
        }
        jump->flags |= MC_JUMP_PATCH32;
        std::memset(w, 0, 4);
        w += 4;
      }
      jump = jump->next;
    }
  }
  if (overflow) {  // the size bound was wrong: never hand out such code
    exec_free(block);
    ctx->error = MC_ERR_NO_EXEC;
    return nullptr;
  }

  // Trampolines for near jumps whose address lies beyond rel32's reach.
  for (mc_jump_rec *j = ctx->jumps; j != nullptr; j = j->next) {
    if ((j->flags & (MC_JUMP_PATCH32 | MC_JUMP_NATIVE)) != MC_JUMP_PATCH32 || !to_address(j))
      continue;
    uint8_t *field_end = j->address + ((j->flags & MC_JUMP_COND_MASK) < MC_COND_COUNT ? 6 : 5);
    uint64_t target = target_of(j);
    if (reaches(field_end, target)) continue;
    const uint8_t jmp_rip[6] = {0xFF, 0x25, 0, 0, 0, 0};  // jmp [rip+0]
    std::memcpy(w, jmp_rip, sizeof jmp_rip);
    std::memcpy(w + 6, &target, 8);
    j->target = reinterpret_cast<uintptr_t>(w);
    j->flags = (j->flags & ~MC_JUMP_TO_LABEL) | MC_JUMP_TO_ADDRESS | MC_JUMP_TRAMPOLINE;
    w += TRAMPOLINE_SIZE;
  }

  for (mc_jump_rec *j = ctx->jumps; j != nullptr; j = j->next) {
    uintptr_t target = target_of(j);
    if ((j->flags & MC_JUMP_PATCH8) != 0) {
      uint8_t *field = j->address + 1;
      if (target == 0) target = reinterpret_cast<uintptr_t>(field + 1);
      *field = static_cast<uint8_t>(target - reinterpret_cast<uintptr_t>(field + 1));
    } else if ((j->flags & MC_JUMP_PATCH32) != 0) {
      uint8_t *field = j->address + ((j->flags & MC_JUMP_COND_MASK) < MC_COND_COUNT ? 2 : 1);
      if (target == 0) target = reinterpret_cast<uintptr_t>(field + 4);
      auto rel = static_cast<uint32_t>(target - reinterpret_cast<uintptr_t>(field + 4));
      std::memcpy(field, &rel, 4);
    }
  }
  for (mc_addr_rec *a = ctx->addrs; a != nullptr; a = a->next) {
    auto value = a->label != nullptr ? reinterpret_cast<uintptr_t>(a->label->address) : 0;
    std::memcpy(a->field, &value, MC_WORD_SIZE);
  }
  ctx->code_size = static_cast<size_t>(w - code);
#if TAVIX_MC_X86_64 && defined(_WIN32)
  if (!mc_x86_register_unwind(ctx, block, ctx->code_size)) {
    exec_free(block);
    ctx->error = MC_ERR_NO_EXEC;
    return nullptr;
  }
#endif
  ctx->error = MC_ERR_GENERATED;
  return code;
}

void mc_free_code(void *code) {
  if (code == nullptr) return;
  uint8_t *block = static_cast<uint8_t *>(code) - MC_CODE_HEADER;
#if TAVIX_MC_X86_64 && defined(_WIN32)
  mc_x86_unregister_unwind(block);
#endif
  exec_free(block);
}

}  // namespace tavix
