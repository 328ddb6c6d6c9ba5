/* SPDX-License-Identifier: BSD-3-Clause */
/* Compiles a pattern, matches it against a subject and prints the match
   and its capturing groups; then shows how a compile error is reported. */
#include <stdio.h>
#include <tavix.h>

int main(void) {
  const uint8_t pattern[] = "a(b+)c";
  const uint8_t subject[] = "xxabbc";
  int errorcode;
  size_t erroroffset;
  tavix_code *code;
  tavix_match_data *match_data;
  int rc;

  code = tavix_compile_8(pattern, TAVIX_ZERO_TERMINATED, 0, &errorcode, &erroroffset, NULL);
  if (code == NULL) return 1;

  /* One offset pair per capturing group, plus one for the whole match. */
  match_data = tavix_match_data_create_from_pattern_8(code, NULL);
  if (match_data == NULL) {
    tavix_code_free_8(code);
    return 1;
  }

  rc = tavix_match_8(code, subject, TAVIX_ZERO_TERMINATED, 0, 0, match_data, NULL);
  if (rc > 0) {
    const size_t *ovector = tavix_get_ovector_pointer_8(match_data);
    int i;
    for (i = 0; i < rc; i++) {
      printf("pair %d: (%u, %u) \"%.*s\"\n", i, (unsigned)ovector[2 * i],
             (unsigned)ovector[2 * i + 1], (int)(ovector[2 * i + 1] - ovector[2 * i]),
             (const char *)subject + ovector[2 * i]);
    }
  } else {
    uint8_t message[128];
    tavix_get_error_message_8(rc, message, sizeof message);
    printf("no match: %d (%s)\n", rc, (const char *)message);
  }
  tavix_match_data_free_8(match_data);
  tavix_code_free_8(code);

  /* A compile error comes back as a code and an offset into the pattern. */
  code = tavix_compile_8((const uint8_t *)"a(b", TAVIX_ZERO_TERMINATED, 0, &errorcode, &erroroffset,
                         NULL);
  if (code == NULL) {
    uint8_t message[128];
    tavix_get_error_message_8(errorcode, message, sizeof message);
    printf("error %d at offset %u: %s\n", errorcode, (unsigned)erroroffset, (const char *)message);
  }
  tavix_code_free_8(code);
  return rc == 2 ? 0 : 1;
}
