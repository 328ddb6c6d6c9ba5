// SPDX-License-Identifier: BSD-3-Clause
// The code set's release: the generated functions go back to the executable
// pool, their read-only chains and the set itself to the pattern's memory
// functions. The compiler's free path reaches this through release_jit_code,
// which compile/ declares and this file defines, so compile/ never includes
// the JIT.
#include "compile/compile_driver.h"
#include "compile/format.h"
#include "jit/jit_internal.h"
#include "jit/mc.h"

namespace tavix {

namespace {

void free_rodata_chain(void *head, const MemoryFunctions &mf) {
  while (head != nullptr) {
    void *next = *static_cast<void **>(head);
    mf.free(head);
    head = next;
  }
}

}  // namespace

void jit_free_generated(const jit_generated &generated, const MemoryFunctions &mf) {
  if (generated.entry != nullptr) mc_free_code(generated.entry);
  free_rodata_chain(generated.rodata_head, mf);
}

void release_jit_code(tavix_code *code) {
  auto *set = static_cast<jit_code_set *>(code->jit_code);
  code->jit_code = nullptr;
  if (set == nullptr) return;
  for (int mode = 0; mode < JIT_MODE_COUNT; ++mode) {
    jit_free_generated(
        jit_generated{set->entry[mode], set->code_size[mode], set->rodata_head[mode]},
        code->memctl);
  }
  code->memctl.free(set);
}

}  // namespace tavix
