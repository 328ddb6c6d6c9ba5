// The driver's calls into the passes that run on a finished program
// (auto-possessification and study) and into the JIT's release of a code
// set. Each pass plugs in here: until it exists the call leaves the block as
// the code generator wrote it, which every consumer accepts (the passes only
// add optimisation facts).
#include "compile/compile_driver.h"

namespace tavix {

int run_auto_possessify(tavix_code * /*code*/) {
  // Auto-possessification rewrites repeat opcodes in place; not yet built.
  return 0;
}

int run_study(tavix_code * /*code*/) {
  // Study fills start_unit_map, CF_START_BITMAP and length_min; not yet built.
  return 0;
}

void release_jit_code(tavix_code *code) {
  // No JIT code set can exist before the JIT interface is built; when it is,
  // its release function is called from here.
  code->jit_code = nullptr;
}

}  // namespace tavix
