// SPDX-License-Identifier: BSD-3-Clause
// JIT stacks: the public objects that give generated code a backtracking
// area larger than the default one on the machine stack, the assignment of
// a stack to a match context, and the routine generated code calls to grow
// (or shrink) an area's committed part.
//
// An area is one reservation of address space; only the top part is
// committed at first. The data grows downwards from area_end, and each
// growth request lowers committed_low by JIT_STACK_STEP, committing the
// pages in between. Growth stays for the life of the stack.
#include "frame/context.h"
#include "jit/jit_internal.h"
#include "jit/platform.h"

namespace tavix {

namespace {

// The largest size that still rounds up to a whole step in 32 bits.
constexpr size_t JIT_STACK_MAX_REQUEST = 0xFFFFDFFF;

constexpr size_t round_up_to_step(size_t size) {
  return (size + JIT_STACK_STEP - 1) & ~(JIT_STACK_STEP - 1);
}

uintptr_t page_floor(const uint8_t *address) {
  return reinterpret_cast<uintptr_t>(address) & ~(uintptr_t{platform_page_size()} - 1);
}

// Reserves `max` bytes (rounded up to pages) and commits the top `start`.
jit_stack_area *create_area(size_t start, size_t max, const MemoryFunctions &mf) {
  if (start > max || start < 1) return nullptr;
  auto *area = static_cast<jit_stack_area *>(mf.alloc(sizeof(jit_stack_area)));
  if (area == nullptr) return nullptr;
  const size_t page = platform_page_size();
  const size_t reserved = (max + page - 1) & ~(page - 1);
  auto *base = static_cast<uint8_t *>(platform_reserve(reserved));
  if (base == nullptr) {
    mf.free(area);
    return nullptr;
  }
  area->reserved_low = base;
  area->area_end = area->committed_low = base + reserved;
  if (jit_stack_area_resize(area, area->area_end - start) == nullptr) {
    platform_release(base, reserved);
    mf.free(area);
    return nullptr;
  }
  area->area_top = area->area_end;
  return area;
}

}  // namespace

uint8_t *jit_stack_area_resize(jit_stack_area *area, uint8_t *new_low) {
  if (new_low < area->reserved_low || new_low >= area->area_end) return nullptr;
  const uintptr_t new_page = page_floor(new_low);
  const uintptr_t old_page = page_floor(area->committed_low);
  if (new_page < old_page) {
    if (!platform_commit(reinterpret_cast<void *>(new_page), old_page - new_page)) return nullptr;
  } else if (new_page > old_page) {
    if (!platform_decommit(reinterpret_cast<void *>(old_page), new_page - old_page)) return nullptr;
  }
  area->committed_low = new_low;
  return new_low;
}

}  // namespace tavix

using namespace tavix;

TAVIX_EXPORT tavix_jit_stack *tavix_jit_stack_create_8(size_t startsize, size_t maxsize,
                                                       tavix_general_context *gcontext) {
  if (startsize == 0 || maxsize == 0 || maxsize > JIT_STACK_MAX_REQUEST) return nullptr;
  auto *stack = static_cast<tavix_jit_stack *>(
      allocate_with_memory_functions(sizeof(tavix_jit_stack), gcontext));
  if (stack == nullptr) return nullptr;
  const size_t start = round_up_to_step(startsize < maxsize ? startsize : maxsize);
  const size_t max = round_up_to_step(maxsize);
  stack->area = create_area(start, max, stack->memctl);
  if (stack->area == nullptr) {
    const MemoryFunctions mf = stack->memctl;
    mf.free(stack);
    return nullptr;
  }
  return stack;
}

TAVIX_EXPORT void tavix_jit_stack_assign_8(tavix_match_context *mcontext,
                                           tavix_jit_callback callback, void *callback_data) {
  if (mcontext == nullptr) return;
  mcontext->jit_stack_callback = callback;
  mcontext->jit_stack_data = callback_data;
}

TAVIX_EXPORT void tavix_jit_stack_free_8(tavix_jit_stack *stack) {
  if (stack == nullptr) return;
  const MemoryFunctions mf = stack->memctl;
  jit_stack_area *area = stack->area;
  platform_release(area->reserved_low, static_cast<size_t>(area->area_end - area->reserved_low));
  mf.free(area);
  mf.free(stack);
}
