// SPDX-License-Identifier: BSD-3-Clause
// The disassembler over hand-built blocks (listings of compiled patterns are
// checked in the driver's tests).
#include "compile/disasm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_builder.h"

namespace tavix {
namespace {

// Runs the disassembler twice: a call with a null buffer and size 0 only measures, then a second
// call fills the string. The measured length leaves out the terminating zero, so the second call
// is given n + 1 and must return the same n.
std::string listing(const tavix_code *code) {
  const size_t n = disassemble_code_to_buffer(code, nullptr, 0);
  std::string s(n, '\0');
  EXPECT_EQ(disassemble_code_to_buffer(code, s.data(), n + 1), n);
  return s;
}

TEST(Disasm, ListsEveryOperandKind) {
  const std::vector<uint8_t> p = {
      OPC_GROUP,
      0,
      62,  // 0
      OPC_CAPTURE,
      0,
      8,
      0,
      1,  // 3
      OPC_LIT,
      0xC3,
      0xA9,  // 8
      OPC_OR,
      0,
      5,  // 11
      OPC_LIT_NC,
      'b',  // 14
      OPC_GROUP_END,
      0,
      13,  // 16
      OPC_BACKREF_DUP,
      0,
      0,
      0,
      2,  // 19
      OPC_CALL_GROUP,
      0,
      3,  // 24
      OPC_CTYPE_UPTO,
      0,
      4,
      OPC_HAS_PROPERTY,
      4,
      1,  // 27
      OPC_VERB_MARK,
      2,
      'n',
      'm',
      0,  // 33
      OPC_WIDE_SET,
      0,
      13,
      XCLASS_NEGATED | XCLASS_HAS_PROPS,
      XITEM_RANGE,
      0xC4,
      0x80,
      0xC8,
      0x80,
      XITEM_NOTPROP,
      3,
      5,
      XITEM_END,  // 38
      OPC_QUANT_RANGE,
      0,
      2,
      0,
      0,  // 51
      OPC_CALLOUT_NUM,
      0,
      1,
      0,
      2,
      7,  // 56
      OPC_GROUP_END,
      0,
      62,        // 62
      OPC_STOP,  // 65
  };
  BuiltBlock b = build_block(p, 1, {{1, "ab"}, {1, "ab"}}, TAVIX_UTF);
  const std::string expected =
      "flags 0x1 options 0x80000 groups 1 minlength 0\n"
      "name #1 ab\n"
      "name #1 ab\n"
      "   0 GROUP ->62\n"
      "   3 CAPTURE ->11 #1\n"
      "   8 LIT \\x{e9}\n"
      "  11 OR ->16\n"
      "  14 LIT_NC 'b'\n"
      "  16 GROUP_END <-3\n"
      "  19 BACKREF_DUP [0+2]\n"
      "  24 CALL_GROUP ->3\n"
      "  27 CTYPE_UPTO 4 HAS_PROPERTY prop(4,1)\n"
      "  33 VERB_MARK 'nm'\n"
      "  38 WIDE_SET negated props \\x{100}-\\x{200} !prop(3,5)\n"
      "  51 QUANT_RANGE 2,0\n"
      "  56 CALLOUT_NUM 7 next 1+2\n"
      "  62 GROUP_END <-0\n"
      "  65 STOP\n";
  EXPECT_EQ(listing(b.code()), expected);
}

TEST(Disasm, BitmapRangesAndBadItems) {
  std::vector<uint8_t> p = {OPC_GROUP, 0, 36, OPC_BITSET};
  std::vector<uint8_t> map(32, 0);
  for (unsigned c : {0x30u, 0x31u, 0x32u, 0x33u, 0x61u, 0x63u, 0x64u, 0xE9u})
    map[c / 8] |= 1u << (c % 8);
  p.insert(p.end(), map.begin(), map.end());
  for (uint8_t byte : {uint8_t{OPC_GROUP_END}, uint8_t{0}, uint8_t{36}, uint8_t{OPC_STOP}})
    p.push_back(byte);
  BuiltBlock good = build_block(p);
  EXPECT_NE(listing(good.code()).find("   3 BITSET [0-3acd\\x{e9}]\n"), std::string::npos);
  p[36] = 250;  // the closing item becomes an unknown opcode
  BuiltBlock bad = build_block(p);
  EXPECT_NE(listing(bad.code()).find("  36 <bad item> 250\n"), std::string::npos);
}

}  // namespace
}  // namespace tavix
