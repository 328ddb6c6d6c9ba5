// SPDX-License-Identifier: BSD-3-Clause
// The emitter's recording state, shared by the target-neutral recording code
// (mc_buffer.cpp) and the target backend (mc_x86_32.cpp or mc_x86_64.cpp,
// with the layout they share in mc_x86_layout.cpp). Not for callers of
// the emitter: they see only mc.h.
//
// Instruction pages (4096 bytes) hold records in emission order: either a
// length byte 1..255 followed by that many finished machine-code bytes, or a
// zero byte followed by a marker kind (label, jump, label-address store).
// Markers carry no pointer: the n-th marker of a kind belongs to the n-th
// record of the matching creation-order list. Auxiliary pages (2048 bytes)
// hold those label, jump and label-address records.
#ifndef TAVIX_JIT_MC_CONTEXT_H
#define TAVIX_JIT_MC_CONTEXT_H

#include "jit/mc.h"

namespace tavix {

inline constexpr size_t MC_CODE_PAGE_SIZE = 4096;
inline constexpr size_t MC_AUX_PAGE_SIZE = 2048;

// Header of both kinds of page; the page's bytes follow it.
struct mc_page {
  mc_page *next;  // the page filled before this one (the chain is newest first)
  size_t used;    // bytes used after the header
};

enum : uint8_t { MC_MARK_LABEL = 1, MC_MARK_JUMP = 2, MC_MARK_ADDRESS = 3 };

struct mc_label_rec {
  mc_label_rec *next;
  uint8_t *address;  // final address, null until generation places it
  size_t offset;     // size_bound when created; exact offset after generation
};

// Jump flags: the low byte is the mc_cond (condition, MC_JUMP or MC_CALL).
enum : uint32_t {
  MC_JUMP_COND_MASK = 0xFF,
  MC_JUMP_TO_LABEL = 0x100,
  MC_JUMP_TO_ADDRESS = 0x200,
  MC_JUMP_PATCH8 = 0x400,
  MC_JUMP_PATCH32 = 0x800,
  MC_JUMP_NATIVE = 0x1000,      // a native call: MC_NATIVE_CALL_BOUND bytes reserved
  MC_JUMP_FAR_CALL = 0x2000,    // laid out as a call through a register (x86-64)
  MC_JUMP_TRAMPOLINE = 0x4000,  // reaches its address through a trampoline (x86-64)
};

struct mc_jump_rec {
  mc_jump_rec *next;
  uint8_t *address;  // the jump instruction in the final code
  uint32_t flags;
  mc_label_rec *label;  // target when MC_JUMP_TO_LABEL
  uintptr_t target;     // target when MC_JUMP_TO_ADDRESS
  size_t bound;         // size_bound where the jump starts
};

struct mc_addr_rec {
  mc_addr_rec *next;
  mc_label_rec *label;
  uint8_t *field;  // the word-sized field to fill, in the final code
};

struct mc_context {
  int error;
  MemoryFunctions mf;
  mc_page *code_pages;
  mc_page *aux_pages;
  uint8_t *open_run;  // length byte of the last bytes record while it can grow
  mc_label_rec *labels, *labels_tail, *last_label;
  mc_jump_rec *jumps, *jumps_tail;
  mc_addr_rec *addrs, *addrs_tail;
  size_t size_bound;
  size_t code_size;
  // Frame description (set by mc_enter).
  int scratch_count, preserved_count, word_args;
  size_t local_size;
  size_t frame_adjust;  // bytes the prologue lowers the stack pointer by
  bool use_cmov;
  // Where the prologue's steps end, for unwind records (x86-64): valid when
  // the prologue is the first thing in the function.
  struct {
    bool at_start;
    uint8_t pushes;       // registers pushed, in order
    uint8_t push_reg[8];  // their machine numbers
    uint8_t push_end[8];  // offset just past each push
    uint8_t alloc_end;    // offset just past the stack pointer's adjustment
  } prologue;
};

// Recording primitives (mc_buffer.cpp). All check and set the error state.
void mc_put_bytes(mc_context *ctx, const uint8_t *bytes, size_t length);
void mc_put_marker(mc_context *ctx, uint8_t kind);
void *mc_aux_alloc(mc_context *ctx, size_t size);
mc_jump_rec *mc_new_jump(mc_context *ctx, uint32_t flags, size_t max_length);
// Reverses the instruction page chain into creation order (generation only).
mc_page *mc_pages_in_order(mc_context *ctx);
inline uint8_t *mc_page_data(mc_page *p) {
  return reinterpret_cast<uint8_t *>(p + 1);
}

}  // namespace tavix

#endif  // TAVIX_JIT_MC_CONTEXT_H
