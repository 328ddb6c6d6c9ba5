/* SPDX-License-Identifier: BSD-3-Clause */
/* Turns a file-name glob into a pattern of this library, first into a
   caller's buffer and then into a buffer the library allocates. */
#include <stdio.h>
#include <tavix.h>

int main(void) {
  const uint8_t glob[] = "src/*.[ch]";
  uint8_t buffer[128];
  uint8_t *out = buffer;
  uint8_t *allocated = NULL;
  size_t length = sizeof buffer;
  tavix_convert_context *cvcontext;
  int rc;

  /* Globs use "/" as the path separator here; the default is a backslash. */
  cvcontext = tavix_convert_context_create_8(NULL);
  if (cvcontext == NULL) return 1;
  if (tavix_set_glob_separator_8(cvcontext, '/') != 0) return 1;

  rc = tavix_pattern_convert_8(glob, TAVIX_ZERO_TERMINATED, TAVIX_CONV_GLOB, &out, &length,
                               cvcontext);
  if (rc != 0) {
    uint8_t message[128];
    tavix_get_error_message_8(rc, message, sizeof message);
    printf("conversion failed near offset %u: %s\n", (unsigned)length, (const char *)message);
    tavix_convert_context_free_8(cvcontext);
    return 1;
  }
  printf("%s -> %s (%u code units)\n", (const char *)glob, (const char *)buffer, (unsigned)length);

  /* With *buffer NULL the result is allocated through the context. */
  rc = tavix_pattern_convert_8(glob, TAVIX_ZERO_TERMINATED, TAVIX_CONV_GLOB, &allocated, &length,
                               cvcontext);
  if (rc == 0) printf("allocated: %s\n", (const char *)allocated);
  tavix_converted_pattern_free_8(allocated);
  tavix_convert_context_free_8(cvcontext);
  return rc == 0 ? 0 : 1;
}
