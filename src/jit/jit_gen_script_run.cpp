// SPDX-License-Identifier: BSD-3-Clause
// The script-run check that ends a script-run group (the group itself is
// generated with the other groups): a native call with the run's start and
// the current position. In invalid-UTF mode the text checked lies inside
// one valid fragment, so the UTF check applies there too.
#include "chars/script_run.h"
#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

uintptr_t script_run_utf(const uint8_t *start, const uint8_t *end) {
  return script_run_check(start, end, true) ? 1 : 0;
}

uintptr_t script_run_units(const uint8_t *start, const uint8_t *end) {
  return script_run_check(start, end, false) ? 1 : 0;
}

}  // namespace

void gen_script_run_check(Gen &g, intptr_t start) {
  mc_context *mc = g.mc;
  gen_save_cur(g);
  mc_move(mc, MC_WORD, mc_r(X0), frame(start));
  gen_native(g, 2,
             g.utf ? reinterpret_cast<const void *>(&script_run_utf)
                   : reinterpret_cast<const void *>(&script_run_units));
  gen_restore_cur(g);
  gen_fail_if(g, MC_EQUAL, mc_r(X0), mc_imm(0));
}

}  // namespace tavix
