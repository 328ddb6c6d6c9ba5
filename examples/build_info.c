/* SPDX-License-Identifier: BSD-3-Clause */
/* Asks the library about its build and shows how contexts and error codes
   are used: what every Tavix program does around compiling and matching. */
#include <stdio.h>
#include <tavix.h>

int main(void) {
  char version[32];
  uint32_t jit = 0, newline = 0;
  uint8_t message[128];
  tavix_match_context *mcontext;
  int rc;

  /* Text answers are copied with their NUL; numeric ones are uint32_t. */
  tavix_config_8(TAVIX_CFG_VERSION, version);
  tavix_config_8(TAVIX_CFG_JIT, &jit);
  tavix_config_8(TAVIX_CFG_NEWLINE, &newline);
  printf("Tavix %s, JIT %s, default newline %u\n", version, jit ? "available" : "not available",
         (unsigned)newline);

  /* A match context carries the limits; NULL would mean the defaults. */
  mcontext = tavix_match_context_create_8(NULL);
  if (mcontext == NULL) return 1;
  tavix_set_match_limit_8(mcontext, 100000);
  tavix_set_depth_limit_8(mcontext, 5000);

  /* Setters check their values: an unknown newline code is refused. */
  {
    tavix_compile_context *ccontext = tavix_compile_context_create_8(NULL);
    if (ccontext == NULL) return 1;
    rc = tavix_set_newline_8(ccontext, 9);
    tavix_get_error_message_8(rc, message, sizeof message);
    printf("tavix_set_newline_8(9): %d (%s)\n", rc, (const char *)message);
    tavix_compile_context_free_8(ccontext);
  }

  tavix_match_context_free_8(mcontext);
  return 0;
}
