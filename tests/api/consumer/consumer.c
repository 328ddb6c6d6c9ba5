/* SPDX-License-Identifier: BSD-3-Clause */
/* Uses an installed Tavix: exits 0 when the library answers as expected. */
#include <string.h>
#include <tavix.h>

/* Checks an installed library from version and error text to one compile and match, with a
   separate exit code, 1 to 6, for each stage that fails. Matching a(b+)c against "xxabbc" must
   return 2, the whole match plus one group, starting at offset 2. */
int main(void) {
  char version[32];
  uint8_t text[32];
  int errorcode;
  size_t erroroffset;
  tavix_code *code;
  tavix_match_data *match_data;
  int rc;

  if (tavix_config_8(TAVIX_CFG_VERSION, version) != 21) return 1;
  if (strcmp(version, "10.43-DEV 2023-04-14") != 0) return 2;
  if (tavix_get_error_message_8(TAVIX_RC_NO_MATCH, text, sizeof text) != 8) return 3;

  code = tavix_compile_8((const uint8_t *)"a(b+)c", TAVIX_ZERO_TERMINATED, 0, &errorcode,
                         &erroroffset, NULL);
  if (code == NULL) return 4;
  match_data = tavix_match_data_create_from_pattern_8(code, NULL);
  if (match_data == NULL) return 5;
  rc = tavix_match_8(code, (const uint8_t *)"xxabbc", 6, 0, 0, match_data, NULL);
  if (rc != 2 || tavix_get_ovector_pointer_8(match_data)[0] != 2) return 6;
  tavix_match_data_free_8(match_data);
  tavix_code_free_8(code);
  return 0;
}
