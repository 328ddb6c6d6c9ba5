// SPDX-License-Identifier: BSD-3-Clause
// The program verifier over hand-built blocks: a sound block passes, and
// each kind of damage is reported with the offset of the offending item.
#include <gtest/gtest.h>

#include <vector>

#include "block_builder.h"
#include "compile/walk_verify.h"
#include "util/program_verify.h"

namespace tavix {
namespace {

using Bytes = std::vector<uint8_t>;

// Wraps `body` in the outer group: GROUP, body, GROUP_END, STOP.
Bytes outer(const Bytes &body) {
  // Distance from the opening GROUP to its GROUP_END: three bytes of GROUP plus the body. The
  // closing item stores the same number to lead back, so both get the same two bytes, high byte
  // first.
  const unsigned link = static_cast<unsigned>(body.size()) + 3;
  const uint8_t hi = static_cast<uint8_t>(link >> 8), lo = static_cast<uint8_t>(link);
  Bytes p;
  // The frame adds seven bytes: three for GROUP, three for GROUP_END and one for STOP.
  p.reserve(body.size() + 7);
  for (uint8_t byte : {uint8_t{OPC_GROUP}, hi, lo}) p.push_back(byte);
  for (uint8_t byte : body) p.push_back(byte);
  for (uint8_t byte : {uint8_t{OPC_GROUP_END}, hi, lo, uint8_t{OPC_STOP}}) p.push_back(byte);
  return p;
}

// /(a|b)\1(?1)x*+(*MARK:m)[...]*/ laid out by hand (program offsets on the left).
Bytes sound_program() {
  Bytes p = {
      OPC_GROUP,
      0,
      64,  // 0
      OPC_CAPTURE,
      0,
      7,
      0,
      1,  // 3
      OPC_LIT,
      'a',  // 8
      OPC_OR,
      0,
      5,  // 10
      OPC_LIT,
      'b',  // 13
      OPC_GROUP_END,
      0,
      12,  // 15
      OPC_BACKREF,
      0,
      1,  // 18
      OPC_CALL_GROUP,
      0,
      3,  // 21
      OPC_LIT_POSS_STAR,
      'x',  // 24
      OPC_VERB_MARK,
      1,
      'm',
      0,           // 26
      OPC_BITSET,  // 30
  };
  for (int i = 0; i < 32; ++i) p.push_back(0x0F);
  for (uint8_t byte : Bytes{OPC_QUANT_STAR,        // 63
                            OPC_GROUP_END, 0, 64,  // 64
                            OPC_STOP})             // 67
    p.push_back(byte);
  return p;
}

VerifyReport verify(BuiltBlock &b, size_t available = 0) {
  VerifyReport r;
  (void)verify_code_block(b.code(), available ? available : b.bytes.size(),
                          default_memory_functions, &r);
  return r;
}

TEST(Verify, SoundProgramPasses) {
  BuiltBlock b = build_block(sound_program(), 1);
  EXPECT_EQ(verify(b).error, VerifyError::OK);
  // The same block goes through the outer entry point, which returns 0 for success instead of a
  // VerifyError.
  EXPECT_EQ(program_verify(b.code(), b.bytes.size(), default_memory_functions), 0);
}

TEST(Verify, DamageToTheSoundProgram) {
  struct Case {
    const char *what;
    size_t at;  // program offset patched
    uint8_t value;
    VerifyError error;
    size_t offset;
  };
  // The offset is that of the item found wrong, not of the patched byte: the capture number is
  // changed at 7 but reported at 3, where CAPTURE starts. A wrong link is reported at the closing
  // item instead. With the OR link at 4 the branch would end at 14, but the group closes at 15, so
  // 15 is reported.
  const Case cases[] = {
      {"outer link lands on a repeat", 2, 63, VerifyError::STRUCTURE, 64},
      {"OR link short by one", 12, 4, VerifyError::STRUCTURE, 15},
      {"closing links back past its opening", 17, 13, VerifyError::STRUCTURE, 15},
      {"capture number 0", 7, 0, VerifyError::GROUP_NUMBER, 3},
      {"back reference above highest_group", 20, 2, VerifyError::GROUP_NUMBER, 18},
      {"call into a literal", 23, 8, VerifyError::CALL_TARGET, 21},
      {"verb name not terminated", 29, 'z', VerifyError::OPERAND, 26},
      {"opcode out of range", 24, 200, VerifyError::BAD_ITEM, 24},
      {"STOP replaced", 67, OPC_DOT, VerifyError::STRUCTURE, 67},
      {"STOP inside the program", 13, OPC_STOP, VerifyError::STRUCTURE, 13},
      {"DEFINE_ONLY left in the program", 13, OPC_DEFINE_ONLY, VerifyError::STRUCTURE, 13},
      {"class repeat after a literal", 24, OPC_QUANT_STAR, VerifyError::STRUCTURE, 24},
  };
  for (const Case &c : cases) {
    // Each case patches a freshly built block, so damage from one case cannot hide or cause the
    // error of the next.
    BuiltBlock b = build_block(sound_program(), 1);
    b.code()->program()[c.at] = c.value;
    const VerifyReport r = verify(b);
    EXPECT_EQ(r.error, c.error) << c.what << ": " << verify_error_text(r.error);
    EXPECT_EQ(r.offset, c.offset) << c.what;
    // The outer entry point folds the different kinds of damage into one return code, without an
    // offset.
    EXPECT_EQ(program_verify(b.code(), b.bytes.size(), default_memory_functions),
              TAVIX_RC_BAD_SERIALIZED_DATA)
        << c.what;
  }
}

TEST(Verify, HeaderAndSizes) {
  struct Case {
    const char *what;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*damage)(tavix_code *);
    VerifyError error;
  };
  // The sound program has one group, so a highest_backref of 2 is too high. One byte more in
  // total_size exceeds the bytes available, while one byte less still fits but cuts off the final
  // STOP, hence STRUCTURE. Six bytes after the header are too few for any program, since GROUP,
  // GROUP_END and STOP alone take 3 + 3 + 1 = 7.
  const Case cases[] = {
      {"magic", [](tavix_code *c) { c->magic ^= 1; }, VerifyError::HEADER},
      {"width flag", [](tavix_code *c) { c->code_flags &= ~CF_WIDTH_8; }, VerifyError::HEADER},
      {"newline code", [](tavix_code *c) { c->newline = 7; }, VerifyError::HEADER},
      {"bsr code", [](tavix_code *c) { c->bsr = 0; }, VerifyError::HEADER},
      {"first unit above 255",
       [](tavix_code *c) {
         // The flag marks the first unit as known, and 256 is one more than an 8-bit unit can
         // hold.
         c->code_flags |= CF_FIRST_KNOWN;
         c->first_unit = 256;
       },
       VerifyError::HEADER},
      {"highest_backref above highest_group", [](tavix_code *c) { c->highest_backref = 2; },
       VerifyError::HEADER},
      {"total_size beyond the block", [](tavix_code *c) { c->total_size += 1; }, VerifyError::SIZE},
      {"total_size cuts the program", [](tavix_code *c) { c->total_size -= 1; },
       VerifyError::STRUCTURE},
      {"total_size below any program", [](tavix_code *c) { c->total_size = CODE_HEADER_SIZE + 6; },
       VerifyError::SIZE},
  };
  for (const Case &c : cases) {
    BuiltBlock b = build_block(sound_program(), 1);
    c.damage(b.code());
    EXPECT_EQ(verify(b).error, c.error) << c.what;
  }
  BuiltBlock b = build_block(sound_program(), 1);
  // With one byte less than a full header available, the result has to be a size error, not one
  // about header fields.
  EXPECT_EQ(verify(b, CODE_HEADER_SIZE - 1).error, VerifyError::SIZE);
}

TEST(Verify, NameTable) {
  using Names = std::vector<std::pair<unsigned, std::string>>;
  auto body_with_ref = [](uint8_t index) {
    return outer({OPC_CAPTURE,     0, 7,     0, 1, OPC_LIT, 'a', OPC_GROUP_END, 0, 7,
                  OPC_CAPTURE,     0, 7,     0, 2, OPC_LIT, 'b', OPC_GROUP_END, 0, 7,
                  OPC_BACKREF_DUP, 0, index, 0, 2});
  };
  const Bytes body = body_with_ref(0);
  struct Case {
    const char *what;
    Names names;
    VerifyError error;
  };
  const Case cases[] = {
      {"sorted, prefix first", {{1, "a"}, {2, "ab"}}, VerifyError::OK},
      {"duplicates adjacent", {{1, "x"}, {2, "x"}}, VerifyError::OK},
      {"out of order", {{2, "ab"}, {1, "a"}}, VerifyError::NAME_TABLE},
      {"group number above highest_group", {{3, "a"}, {2, "b"}}, VerifyError::NAME_TABLE},
      {"empty name", {{1, ""}, {2, "b"}}, VerifyError::NAME_TABLE},
  };
  for (const Case &c : cases) {
    BuiltBlock b = build_block(body, 2, c.names);
    EXPECT_EQ(verify(b).error, c.error) << c.what;
  }
  BuiltBlock past_end = build_block(body_with_ref(1), 2, {{1, "x"}, {2, "x"}});
  EXPECT_EQ(verify(past_end).error, VerifyError::NAME_INDEX);
  BuiltBlock padded = build_block(body, 2, {{1, "a"}, {2, "ab"}});
  padded.code()->name_table()[4] = 'q';  // the padding of "a" must stay zero
  EXPECT_EQ(verify(padded).error, VerifyError::NAME_TABLE);
}

TEST(Verify, ItemLevelChecks) {
  struct Case {
    const char *what;
    Bytes body;
    uint32_t options;
    VerifyError error;
  };
  const uint8_t set_len = 4 + 1 + 2 + 2 + 1;  // opcode, length, flags, range, end
  const Case cases[] = {
      {"UTF-8 literal", {OPC_LIT, 0xC3, 0xA9}, TAVIX_UTF, VerifyError::OK},
      {"bad continuation byte", {OPC_LIT, 0xC3, 0x28}, TAVIX_UTF, VerifyError::UTF8},
      {"overlong form", {OPC_LIT_UPTO, 0, 2, 0xE0, 0x80, 0x80}, TAVIX_UTF, VerifyError::UTF8},
      // A surrogate can be named under TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES.
      {"surrogate", {OPC_LIT_UPTO, 0, 2, 0xED, 0xA0, 0x80}, TAVIX_UTF, VerifyError::OK},
      {"bytes outside UTF mode", {OPC_LIT, 0xC3, OPC_LIT, 0x28}, 0, VerifyError::OK},
      {"type repeat of a literal opcode", {OPC_CTYPE_STAR, OPC_LIT}, 0, VerifyError::OPERAND},
      {"type repeat of \\p with a bad category",
       {OPC_CTYPE_PLUS, OPC_HAS_PROPERTY, 3, 30},
       0,
       VerifyError::OPERAND},
      {"property type unknown", {OPC_HAS_PROPERTY, 18, 0}, 0, VerifyError::OPERAND},
      {"range repeat min above max",
       {OPC_BITSET, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, OPC_QUANT_RANGE,
        0,          5, 0, 2},
       0,
       VerifyError::OPERAND},
      {"wide set range",
       {OPC_WIDE_SET, 0, set_len, 0, XITEM_RANGE, 0xC4, 0x80, 0xC8, 0x80, XITEM_END},
       0,
       VerifyError::OK},
      {"wide set range reversed",
       {OPC_WIDE_SET, 0, set_len, 0, XITEM_RANGE, 0xC8, 0x80, 0xC4, 0x80, XITEM_END},
       0,
       VerifyError::XCLASS},
      {"wide set unknown item", {OPC_WIDE_SET, 0, 7, 0, 9, 'a', XITEM_END}, 0, VerifyError::XCLASS},
      {"wide set without end", {OPC_WIDE_SET, 0, 6, 0, XITEM_SINGLE, 'a'}, 0, VerifyError::XCLASS},
      {"wide set map cut short",
       {OPC_WIDE_SET, 0, 6, XCLASS_HAS_MAP, 0, XITEM_END},
       0,
       VerifyError::XCLASS},
      {"wide set unknown flag", {OPC_WIDE_SET, 0, 5, 0x08, XITEM_END}, 0, VerifyError::XCLASS},
      {"string callout",
       {OPC_CALLOUT_TEXT, 0, 1, 0, 2, 0, 12, 0, 4, '{', 'a', 0},
       0,
       VerifyError::OK},
      {"string callout bad delimiter",
       {OPC_CALLOUT_TEXT, 0, 1, 0, 2, 0, 12, 0, 4, '(', 'a', 0},
       0,
       VerifyError::OPERAND},
      {"recursion test any",
       {OPC_CONDITIONAL, 0, 8, OPC_TEST_RECURSION, 0xFF, 0xFF, OPC_LIT, 'a', OPC_GROUP_END, 0, 8},
       0,
       VerifyError::OK},
      {"conditional without a condition",
       {OPC_CONDITIONAL, 0, 5, OPC_LIT, 'a', OPC_GROUP_END, 0, 5},
       0,
       VerifyError::STRUCTURE},
      {"callout condition without assertion",
       {OPC_CONDITIONAL, 0, 11, OPC_CALLOUT_NUM, 0, 0, 0, 0, 1, OPC_LIT, 'a', OPC_GROUP_END, 0, 11},
       0,
       VerifyError::STRUCTURE},
      {"zero prefix before a literal", {OPC_ZERO_GREEDY, OPC_LIT, 'a'}, 0, VerifyError::STRUCTURE},
      {"skip prefix before a group",
       {OPC_SKIP_GROUP, OPC_GROUP, 0, 5, OPC_LIT, 'a', OPC_GROUP_END, 0, 5},
       0,
       VerifyError::OK},
      {"truncated count item", {OPC_LIT_COUNT, 0}, 0, VerifyError::STRUCTURE},
      {"unclosed inner group", {OPC_GROUP, 0, 5, OPC_LIT, 'a'}, 0, VerifyError::STRUCTURE},
  };
  for (const Case &c : cases) {
    BuiltBlock b = build_block(outer(c.body), 0, {}, c.options);
    const VerifyReport r = verify(b);
    EXPECT_EQ(r.error, c.error) << c.what << ": " << verify_error_text(r.error) << " at "
                                << r.offset;
  }
}

TEST(Verify, ScratchAllocationFailureIsReported) {
  BuiltBlock b = build_block(sound_program(), 1);
  MemoryFunctions failing{[](size_t, void *) -> void * { return nullptr; }, [](void *, void *) {},
                          nullptr};
  VerifyReport r;
  EXPECT_EQ(verify_code_block(b.code(), b.bytes.size(), failing, &r), VerifyError::NO_MEMORY);
  EXPECT_EQ(program_verify(b.code(), b.bytes.size(), failing), TAVIX_RC_NO_MEMORY);
}

}  // namespace
}  // namespace tavix
