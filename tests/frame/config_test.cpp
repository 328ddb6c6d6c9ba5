// SPDX-License-Identifier: BSD-3-Clause
// The configuration query and DllGetVersion.
#include "frame/config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "chars/ucd.h"
#include "jit/mc.h"
#include "tavix.h"

namespace {

TEST(Config, NumericAnswers) {
  struct Case {
    uint32_t what;
    uint32_t answer;
  };
  const Case cases[] = {
      {TAVIX_CFG_BSR, 1},
      {TAVIX_CFG_LINK_BYTES, 2},
      {TAVIX_CFG_MATCH_LIMIT, 10000000},
      {TAVIX_CFG_NEWLINE, 2},
      {TAVIX_CFG_NEST_LIMIT, 250},
      {TAVIX_CFG_DEPTH_LIMIT, 10000000},
      {TAVIX_CFG_STACK_RECURSE, 0},
      {TAVIX_CFG_UNICODE, 1},
      {TAVIX_CFG_HEAP_LIMIT, 2000000},
      {TAVIX_CFG_NO_BACKSLASH_C, 0},
      {TAVIX_CFG_CODE_WIDTHS, 1},
      {TAVIX_CFG_TABLES_SIZE, 1088},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tavix_config_8(c.what, nullptr), 4) << c.what;
    uint32_t value[2] = {0xDEADBEEF, 0xDEADBEEF};
    EXPECT_EQ(tavix_config_8(c.what, value), 0) << c.what;
    EXPECT_EQ(value[0], c.answer) << c.what;
    EXPECT_EQ(value[1], 0xDEADBEEFu) << c.what;  // exactly four bytes stored
  }
}

TEST(Config, TextAnswers) {
  struct Case {
    uint32_t what;
    const char *text;
  };
  const Case cases[] = {
      {TAVIX_CFG_UNICODE_VERSION, "15.0.0"},
      {TAVIX_CFG_VERSION, "10.43-DEV 2023-04-14"},
  };
  for (const Case &c : cases) {
    const int size = static_cast<int>(std::strlen(c.text)) + 1;
    EXPECT_EQ(tavix_config_8(c.what, nullptr), size) << c.what;
    char buffer[64];
    // Filled with 'x' so that the byte just after the ending NUL can prove nothing more was
    // written.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(tavix_config_8(c.what, buffer), size) << c.what;
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[size], 'x');
  }
  EXPECT_EQ(tavix_config_8(TAVIX_CFG_VERSION, nullptr), 21);
  EXPECT_EQ(tavix_config_8(TAVIX_CFG_UNICODE_VERSION, nullptr), 7);
  EXPECT_STREQ(tavix::UNICODE_VERSION_TEXT, tavix::UNICODE_VERSION);
}

// The JIT answer is what the JIT does: 1 exactly when JIT compilation makes
// code for a plain literal and that code finds the match.
TEST(Config, JitAnswerIsWhatTheJitDoes) {
  uint32_t jit = 2;
  ASSERT_EQ(tavix_config_8(TAVIX_CFG_JIT, &jit), 0);
  ASSERT_TRUE(jit == 0 || jit == 1);
  int error = 0;
  size_t offset = 0;
  tavix_code *code =
      tavix_compile_8(reinterpret_cast<const uint8_t *>("a"), 1, 0, &error, &offset, nullptr);
  ASSERT_NE(code, nullptr);
  const int rc = tavix_jit_compile_8(code, TAVIX_JIT_FULL);
  size_t size = 0;
  ASSERT_EQ(tavix_pattern_info_8(code, TAVIX_INFO_JIT_CODE_SIZE, &size), 0);
  if (jit == 1) {
    EXPECT_EQ(rc, 0);
    EXPECT_GT(size, 0u);
    tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
    EXPECT_EQ(
        tavix_jit_match_8(code, reinterpret_cast<const uint8_t *>("xa"), 2, 0, 0, md, nullptr), 1);
    EXPECT_EQ(tavix_get_ovector_pointer_8(md)[0], 1u);
    tavix_match_data_free_8(md);
  } else {
    EXPECT_EQ(size, 0u) << "JIT code made where the configuration says there is no JIT";
  }
  tavix_code_free_8(code);
}

// The JIT target text exists only in a build whose JIT runs, and names the
// emitter's target.
TEST(Config, JitTarget) {
  uint32_t jit = 0;
  ASSERT_EQ(tavix_config_8(TAVIX_CFG_JIT, &jit), 0);
  char buffer[64] = {};
  if (jit == 1) {
    const int size = static_cast<int>(std::strlen(tavix::MC_TARGET_NAME) + 1);
    EXPECT_EQ(tavix_config_8(TAVIX_CFG_JIT_TARGET, nullptr), size);
    EXPECT_EQ(tavix_config_8(TAVIX_CFG_JIT_TARGET, buffer), size);
    EXPECT_STREQ(buffer, tavix::MC_TARGET_NAME);
  } else {
    EXPECT_EQ(tavix_config_8(TAVIX_CFG_JIT_TARGET, nullptr), TAVIX_RC_BAD_OPTION);
    EXPECT_EQ(tavix_config_8(TAVIX_CFG_JIT_TARGET, buffer), TAVIX_RC_BAD_OPTION);
    EXPECT_EQ(buffer[0], 0);
  }
#if defined(__i386__) || defined(_M_IX86)
  EXPECT_STREQ(tavix::MC_TARGET_NAME, "x86 32bit (little endian + unaligned)");
#endif
}

// A refused query must leave the caller's value as it was.
TEST(Config, UnknownQueries) {
  for (uint32_t what : {16u, 17u, 100u, 0xFFFFFFFFu}) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(tavix_config_8(what, nullptr), TAVIX_RC_BAD_OPTION) << what;
    EXPECT_EQ(tavix_config_8(what, &value), TAVIX_RC_BAD_OPTION) << what;
    EXPECT_EQ(value, 0xDEADBEEFu);
  }
}

TEST(DllGetVersion, Answers) {
  // E_POINTER, the standard Windows code for a null pointer.
  EXPECT_EQ(static_cast<uint32_t>(DllGetVersion(nullptr)), 0x80004003u);

  // A size other than 20 is refused with E_INVALIDARG, and the 7s show that no field was filled
  // in.
  tavix_dll_version_info info = {24, 7, 7, 7, 7};
  EXPECT_EQ(static_cast<uint32_t>(DllGetVersion(&info)), 0x80070057u);
  EXPECT_EQ(info.size, 24u);
  EXPECT_EQ(info.major_version, 7u);
  EXPECT_EQ(info.platform_id, 7u);

  // With the accepted size the 7s are replaced, while the size field keeps the caller's 20.
  info = {20, 7, 7, 7, 7};
  EXPECT_EQ(DllGetVersion(&info), 0);
  EXPECT_EQ(info.size, 20u);
  EXPECT_EQ(info.major_version, 10u);
  EXPECT_EQ(info.minor_version, 43u);
  EXPECT_EQ(info.build_number, 0u);
  EXPECT_EQ(info.platform_id, 2u);
}

}  // namespace
