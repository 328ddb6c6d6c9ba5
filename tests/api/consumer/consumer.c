/* Uses an installed Tavix: exits 0 when the library answers as expected. */
#include <string.h>
#include <tavix.h>

int main(void) {
  char version[32];
  uint8_t text[32];
  if (tavix_config_8(TAVIX_CFG_VERSION, version) != 21) return 1;
  if (strcmp(version, "10.43-DEV 2023-04-14") != 0) return 2;
  if (tavix_get_error_message_8(TAVIX_RC_NO_MATCH, text, sizeof text) != 8) return 3;
  return 0;
}
