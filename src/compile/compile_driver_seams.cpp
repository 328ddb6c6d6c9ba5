// The driver's call into the JIT's release of a code set. The two passes
// that run on a finished program have their entry points with the passes:
// run_auto_possessify in auto_possess.cpp, run_study in study.cpp.
#include "compile/compile_driver.h"

namespace tavix {

void release_jit_code(tavix_code *code) {
  // No JIT code set can exist before the JIT interface is built; when it is,
  // its release function is called from here.
  code->jit_code = nullptr;
}

}  // namespace tavix
