// The pattern-to-code generator's entry. This first version takes no
// pattern: every call refuses, so tavix_jit_compile_8 reports -48 and the
// general match entry keeps using the interpreter.
#include "jit/jit_internal.h"

namespace tavix {

int jit_generate(const tavix_code *code, uint32_t mode, const MemoryFunctions &mf,
                 jit_generated *out) {
  (void)code;
  (void)mode;
  (void)mf;
  *out = jit_generated{};
  return TAVIX_RC_NO_MEMORY;
}

bool jit_generator_ready() {
  return false;
}

}  // namespace tavix
