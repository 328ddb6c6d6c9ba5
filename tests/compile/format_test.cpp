// SPDX-License-Identifier: BSD-3-Clause
// The compiled format: header layout, the opcode table and the walker.
#include "compile/format.h"

#include <gtest/gtest.h>

#include <vector>

#include "compile/walk.h"

namespace tavix {
namespace {

TEST(Format, HeaderLayout) {
  // The exact size is checked only where pointers take four bytes, since the header size depends
  // on the pointer width. The two relations below are checked on every platform.
  if (sizeof(void *) == 4) {
    EXPECT_EQ(CODE_HEADER_SIZE, 112u);
  }
  EXPECT_EQ(offsetof(tavix_code, magic), offsetof(tavix_code, total_size) + sizeof(size_t));
  // The header size is counted to the end of the two-byte name_slots field, so padding that the
  // compiler adds at the end of the struct does not enter into it.
  EXPECT_EQ(CODE_HEADER_SIZE, offsetof(tavix_code, name_slots) + 2);
}

// Both tables are indexed by opcode, so an entry added or dropped in the enum or in one table
// shifts the ones after it. Rows spread from STOP to AT_BOUNDARY_UCP make such a shift show up.
TEST(Format, OpcodeTableFixedPoints) {
  struct Row {
    unsigned op;
    unsigned value;
    // Length of the fixed part only. VERB_MARK has 3 here, while with a two-character name the
    // whole item takes 5 bytes.
    unsigned length;
    const char *name;
  };
  const Row rows[] = {
      {OPC_STOP, 0, 1, "STOP"},
      {OPC_HAS_PROPERTY, 16, 3, "HAS_PROPERTY"},
      {OPC_LIT, 29, 2, "LIT"},
      {OPC_LIT_NC_POSS_UPTO, 58, 4, "LIT_NC_POSS_UPTO"},
      {OPC_NOT_LIT_NC_POSS_UPTO, 84, 4, "NOT_LIT_NC_POSS_UPTO"},
      {OPC_CTYPE_POSS_UPTO, 97, 4, "CTYPE_POSS_UPTO"},
      {OPC_QUANT_POSS_RANGE, 109, 5, "QUANT_POSS_RANGE"},
      {OPC_BITSET_NEG, 111, 33, "BITSET_NEG"},
      {OPC_CALLOUT_NUM, 118, 6, "CALLOUT_NUM"},
      {OPC_OR, 120, 3, "OR"},
      {OPC_GROUP, 135, 3, "GROUP"},
      {OPC_CAPTURE_POSS_EMPTYOK, 143, 5, "CAPTURE_POSS_EMPTYOK"},
      {OPC_VERB_MARK, 154, 3, "VERB_MARK"},
      {OPC_CLOSE_CAPTURE, 166, 3, "CLOSE_CAPTURE"},
      {OPC_AT_BOUNDARY_UCP, 170, 1, "AT_BOUNDARY_UCP"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.op, r.value) << r.name;
    EXPECT_EQ(opcode_length[r.op], r.length) << r.name;
    EXPECT_STREQ(opcode_name[r.op], r.name);
  }
}

TEST(Format, WalkerStepsOverVariableItems) {
  struct Case {
    const char *what;
    std::vector<uint8_t> item;
    bool utf;
    size_t length;
  };
  const Case cases[] = {
      {"byte literal", {OPC_LIT, 0xC3}, false, 2},
      {"U+00E9 in UTF mode", {OPC_LIT, 0xC3, 0xA9}, true, 3},
      {"4-byte char after a count", {OPC_LIT_UPTO, 0, 5, 0xF0, 0x9F, 0x98, 0x80}, true, 7},
      {"type repeat of \\d", {OPC_CTYPE_STAR, OPC_ONE_DIGIT}, true, 2},
      {"type repeat of \\p", {OPC_CTYPE_COUNT, 0, 3, OPC_HAS_PROPERTY, 3, 9}, false, 6},
      {"named verb", {OPC_VERB_MARK, 2, 'a', 'b', 0}, false, 5},
      {"wide set", {OPC_WIDE_SET, 0, 7, 0, XITEM_SINGLE, 'a', XITEM_END}, false, 7},
      {"string callout", {OPC_CALLOUT_TEXT, 0, 9, 0, 1, 0, 13, 0, 4, '`', 'x', 'y', 0}, false, 13},
      {"capture opening", {OPC_CAPTURE, 0, 5, 0, 1}, false, 5},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(item_length(c.item.data(), c.utf), c.length) << c.what;
    EXPECT_EQ(item_length_checked(c.item.data(), c.item.size(), c.utf), c.length) << c.what;
    EXPECT_EQ(item_length_checked(c.item.data(), c.length - 1, c.utf), 0u) << c.what;
  }
}

TEST(Format, CheckedWalkerRejectsBadItems) {
  const uint8_t out_of_range[] = {171};
  EXPECT_EQ(item_length_checked(out_of_range, 1, false), 0u);
  const uint8_t short_set[] = {OPC_WIDE_SET, 0, 2, 0, 0};  // length below the fixed part
  EXPECT_EQ(item_length_checked(short_set, sizeof short_set, false), 0u);
  // Bytes 5 and 6 declare a total length of 3, which is less than the operands in front of the
  // string already take, though all 11 bytes are present.
  const uint8_t short_callout[] = {OPC_CALLOUT_TEXT, 0, 0, 0, 0, 0, 3, 0, 0, '`', 0};
  EXPECT_EQ(item_length_checked(short_callout, sizeof short_callout, false), 0u);
}

TEST(Format, FindCaptureGroupAndStepBack) {
  // GROUP [CAPTURE 1 [LIT a] END] [BEHIND [STEP_BACK 1, LIT b] END]
  // [CAPTURE 2 [LIT c] END] END STOP
  const uint8_t program[] = {OPC_GROUP,
                             0,
                             31,  // 0
                             OPC_CAPTURE,
                             0,
                             7,
                             0,
                             1,
                             OPC_LIT,
                             'a',
                             OPC_GROUP_END,
                             0,
                             7,  // 3
                             OPC_BEHIND,
                             0,
                             8,
                             OPC_STEP_BACK,
                             0,
                             1,
                             OPC_LIT,
                             'b',
                             OPC_GROUP_END,
                             0,
                             8,  // 13
                             OPC_CAPTURE_POSS,
                             0,
                             7,
                             0,
                             2,
                             OPC_LIT,
                             'c',
                             OPC_GROUP_END_REPEAT_POSS,
                             0,
                             7,  // 24
                             OPC_GROUP_END,
                             0,
                             31,
                             OPC_STOP};
  EXPECT_EQ(find_capture_group(program, false, 1), program + 3);
  EXPECT_EQ(find_capture_group(program, false, 2), program + 24);
  EXPECT_EQ(find_capture_group(program, false, 3), nullptr);
  EXPECT_EQ(find_capture_group(program, false, -1), program + 16);
  EXPECT_EQ(find_capture_group(program + 24, false, -1), nullptr);
}

}  // namespace
}  // namespace tavix
