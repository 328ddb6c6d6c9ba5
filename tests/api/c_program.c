/* SPDX-License-Identifier: BSD-3-Clause */
/* A C99 program against the public header, linked to the shared library.
   Exits 0 when every check passes; prints the first failure otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavix.h>
#ifdef _WIN32
#include <windows.h>
#endif

/* Exercises the C interface in separate blocks: contexts built on counting memory functions, error
   texts, configuration queries and character tables. A CHECK that fails prints its condition, adds
   to one shared counter and lets the run go on, and main turns that counter into the exit status
   at the end. The context block also relies on the block count kept by the two memory callbacks,
   so its frees must all come before the count is compared with zero. */
static int failures = 0;

/* The do/while (0) wrapper makes the macro one statement, so it can stand in an unbraced if and
   still take its semicolon. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                        \
    }                                                                    \
  } while (0)

static size_t live_blocks = 0;

static void *counting_allocate(size_t size, void *data) {
  (void)data;
  live_blocks++;
  return malloc(size);
}

static void counting_release(void *block, void *data) {
  (void)data;
  /* A null block was not counted as live, so it must not lower the count, which is unsigned and
     would wrap at zero. */
  if (block != NULL) live_blocks--;
  free(block);
}

/* No pattern is compiled in this program; guard is there to check that the setter takes a plain C
   function. */
static int guard(uint32_t depth, void *data) {
  (void)depth;
  (void)data;
  return 0;
}

int main(void) {
  /* The size type and the markers. */
  CHECK(TAVIX_ZERO_TERMINATED == (size_t)-1);
  CHECK(TAVIX_UNSET == (size_t)-1);
  CHECK(sizeof(tavix_dll_version_info) == 20);

  /* Contexts through caller memory functions. */
  {
    tavix_general_context *g =
        tavix_general_context_create_8(counting_allocate, counting_release, NULL);
    tavix_compile_context *c = tavix_compile_context_create_8(g);
    tavix_match_context *m = tavix_match_context_create_8(g);
    tavix_convert_context *v = tavix_convert_context_create_8(g);
    tavix_match_context *m2;
    CHECK(g != NULL && c != NULL && m != NULL && v != NULL);
    CHECK(live_blocks == 4);
    CHECK(tavix_set_newline_8(c, TAVIX_NL_ANYCRLF) == 0);
    CHECK(tavix_set_newline_8(c, 7) == TAVIX_RC_BAD_DATA);
    CHECK(tavix_set_bsr_8(c, TAVIX_BSR_ANYCRLF) == 0);
    CHECK(tavix_set_compile_recursion_guard_8(c, guard, NULL) == 0);
    CHECK(tavix_set_max_pattern_length_8(c, TAVIX_UNSET) == 0);
    CHECK(tavix_set_match_limit_8(m, 1000) == 0);
    CHECK(tavix_set_offset_limit_8(m, 10) == 0);
    CHECK(tavix_set_glob_separator_8(v, '/') == 0);
    CHECK(tavix_set_glob_escape_8(v, 'a') == TAVIX_RC_BAD_DATA);
    m2 = tavix_match_context_copy_8(m);
    CHECK(m2 != NULL && live_blocks == 5);
    tavix_match_context_free_8(m);
    tavix_match_context_free_8(m2);
    tavix_convert_context_free_8(v);
    tavix_compile_context_free_8(c);
    tavix_general_context_free_8(g);
    CHECK(live_blocks == 0);
  }

  /* Error texts. */
  {
    uint8_t buffer[128];
    CHECK(tavix_get_error_message_8(TAVIX_RC_NO_MATCH, buffer, sizeof buffer) == 8);
    CHECK(strcmp((const char *)buffer, "no match") == 0);
    CHECK(tavix_get_error_message_8(TAVIX_CERR_BAD_OPTIONS, buffer, sizeof buffer) > 0);
    CHECK(strcmp((const char *)buffer, "unrecognised compile-time option bit(s)") == 0);
    CHECK(tavix_get_error_message_8(201, buffer, sizeof buffer) == TAVIX_RC_BAD_DATA);
  }

  /* Configuration and version. */
  {
    uint32_t value = 0;
    char text[64];
    tavix_dll_version_info info;
    CHECK(tavix_config_8(TAVIX_CFG_TABLES_SIZE, &value) == 0 && value == 1088);
    CHECK(tavix_config_8(TAVIX_CFG_NEWLINE, &value) == 0 && value == TAVIX_NL_LF);
    CHECK(tavix_config_8(TAVIX_CFG_VERSION, text) == 21);
    CHECK(strcmp(text, "10.43-DEV 2023-04-14") == 0);
    CHECK(tavix_config_8(16, NULL) == TAVIX_RC_BAD_OPTION);
    info.size = sizeof info;
#ifdef _WIN32
    /* Several system DLLs export a DllGetVersion too; a program asks the
       module it means, as Windows programs do. */
    {
      typedef int32_t(__stdcall * version_query)(tavix_dll_version_info *);
      FARPROC found = GetProcAddress(GetModuleHandleA("tavix.dll"), "DllGetVersion");
      version_query query;
      CHECK(found != NULL);
      memcpy(&query, &found, sizeof query);
      CHECK(found != NULL && query(&info) == 0);
    }
#else
    CHECK(DllGetVersion(&info) == 0);
#endif
    CHECK(info.major_version == TAVIX_MAJOR && info.minor_version == TAVIX_MINOR);
  }

  /* Character tables. */
  {
    const uint8_t *tables = tavix_maketables_8(NULL);
    tavix_compile_context *c = tavix_compile_context_create_8(NULL);
    CHECK(tables != NULL && c != NULL);
    CHECK(tables['A'] == 'a');
    CHECK(tavix_set_character_tables_8(c, tables) == 0);
    tavix_compile_context_free_8(c);
    tavix_maketables_free_8(NULL, tables);
  }

  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
