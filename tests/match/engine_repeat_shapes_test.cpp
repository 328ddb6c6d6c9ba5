// SPDX-License-Identifier: BSD-3-Clause
// Every single-item repeat opcode, in plain and UTF mode: each family
// (literal, caseless literal, not-literal, caseless not-literal, type,
// class, extended class, back reference) with each shape, followed by the
// literal b, searched in a subject of three matching characters and a b.
// The shape alone decides the result, so one expectation table serves all
// families.
#include <gtest/gtest.h>

#include "chars/xclass_layout.h"
#include "engine_cases.h"

namespace tavix::testing {
namespace {

// The result of searching <item repeat>b in "???b" by shape.
struct ShapeExpectation {
  const char *name;
  unsigned min, max;  // max 0: unlimited
  char kind;          // 'g' greedy, 'l' lazy, 'p' possessive
  std::vector<size_t> ov;
};

// Count n = 2 where the shape takes one.
const ShapeExpectation shapes[13] = {
    {"star", 0, 0, 'g', {0, 4}},      {"lazy star", 0, 0, 'l', {0, 4}},
    {"plus", 1, 0, 'g', {0, 4}},      {"lazy plus", 1, 0, 'l', {0, 4}},
    {"opt", 0, 1, 'g', {2, 4}},       {"lazy opt", 0, 1, 'l', {2, 4}},
    {"upto", 0, 2, 'g', {1, 4}},      {"lazy upto", 0, 2, 'l', {1, 4}},
    {"count", 2, 2, 'g', {1, 4}},     {"poss star", 0, 0, 'p', {0, 4}},
    {"poss plus", 1, 0, 'p', {0, 4}}, {"poss opt", 0, 1, 'p', {2, 4}},
    {"poss upto", 0, 2, 'p', {1, 4}},
};

std::vector<size_t> search(const Pattern &p, const std::string &subject) {
  tavix_match_data *md = tavix_match_data_create_8(4, nullptr);
  int rc = tavix_match_8(p.code(), reinterpret_cast<const uint8_t *>(subject.data()),
                         subject.size(), 0, 0, md, nullptr);
  std::vector<size_t> ov;
  if (rc > 0) ov.assign(tavix_get_ovector_pointer_8(md), tavix_get_ovector_pointer_8(md) + 2);
  tavix_match_data_free_8(md);
  return ov;
}

struct Family {
  const char *name;
  uint8_t first_opcode;  // the star opcode of the family
  uint32_t operand;
  std::string subject;
};

TEST(EngineRepeatShapes, CharacterFamilies) {
  const Family families[] = {
      {"literal", OPC_LIT_STAR, 'a', "aaab"},
      {"caseless literal", OPC_LIT_NC_STAR, 'A', "aAab"},
      {"not-literal", OPC_NOT_LIT_STAR, 'b', "xyzb"},
      {"caseless not-literal", OPC_NOT_LIT_NC_STAR, 'B', "xyzb"},
      {"type", OPC_CTYPE_STAR, OPC_ONE_DIGIT, "123b"},
  };
  for (uint32_t mode : {0u, static_cast<uint32_t>(TAVIX_UTF)}) {
    for (const Family &fam : families) {
      for (unsigned i = 0; i < 13; i++) {
        ProgramBuilder b(mode);
        int count = shapes[i].max == 2 ? 2 : -1;
        b.rep(static_cast<uint8_t>(fam.first_opcode + i), fam.operand, count).lit("b");
        EXPECT_EQ(search(b.finish(), fam.subject), shapes[i].ov)
            << fam.name << " " << shapes[i].name << (mode != 0 ? " (UTF)" : "");
      }
    }
  }
}

// The quantifier opcodes after a class, an extended class and a back
// reference, with the same shapes (ranges stand for upto and count).
void quantifier(ProgramBuilder &b, const ShapeExpectation &s) {
  static const uint8_t simple[3][3] = {
      {OPC_QUANT_STAR, OPC_QUANT_PLUS, OPC_QUANT_OPT},
      {OPC_QUANT_LAZY_STAR, OPC_QUANT_LAZY_PLUS, OPC_QUANT_LAZY_OPT},
      {OPC_QUANT_POSS_STAR, OPC_QUANT_POSS_PLUS, OPC_QUANT_POSS_OPT},
  };
  const int kind = s.kind == 'g' ? 0 : s.kind == 'l' ? 1 : 2;
  if (s.max == 2) {
    const uint8_t range[3] = {OPC_QUANT_RANGE, OPC_QUANT_LAZY_RANGE, OPC_QUANT_POSS_RANGE};
    b.op(range[kind]).u16(s.min).u16(2);
  } else if (s.max == 1) {
    b.op(simple[kind][2]);
  } else {
    b.op(simple[kind][s.min]);
  }
}

std::vector<uint8_t> wide_a_and_latin_a() {
  std::vector<uint8_t> item = {OPC_WIDE_SET, 0, 0, XCLASS_HAS_MAP};
  uint8_t map[32] = {};
  map['a' / 8] |= static_cast<uint8_t>(1u << ('a' % 8));
  item.insert(item.end(), map, map + 32);
  item.insert(item.end(), {XITEM_RANGE, 0xC4, 0x80, 0xC5, 0xBF, XITEM_END});
  item[2] = static_cast<uint8_t>(item.size());
  return item;
}

TEST(EngineRepeatShapes, ClassesAndReferences) {
  for (uint32_t mode : {0u, static_cast<uint32_t>(TAVIX_UTF)}) {
    for (const ShapeExpectation &s : shapes) {
      ProgramBuilder set(mode);
      set.set("a");
      quantifier(set, s);
      set.lit("b");
      EXPECT_EQ(search(set.finish(), "aaab"), s.ov) << "class " << s.name;

      ProgramBuilder neg(mode);
      neg.set("b", true);
      quantifier(neg, s);
      neg.lit("b");
      EXPECT_EQ(search(neg.finish(), "xyzb"), s.ov) << "negated class " << s.name;

      if (mode != 0) {
        ProgramBuilder wide(mode);
        wide.bytes(wide_a_and_latin_a());
        quantifier(wide, s);
        wide.lit("b");
        // Three characters of two code units each, then b.
        std::vector<size_t> ov = s.ov;
        for (size_t &o : ov) o = o == 4 ? 7 : 2 * o;
        EXPECT_EQ(search(wide.finish(),
                         "\xC4\x80\xC5\x90\xC4\x81"
                         "b"),
                  ov)
            << "extended class " << s.name;
      }

      // (?=(a))\1<quantifier>b: the reference repeats the a captured in a
      // lookahead, so it can start at every position.
      ProgramBuilder ref(mode);
      ref.open(OPC_AHEAD).open(OPC_CAPTURE, 1).lit("a").close().close().op(OPC_BACKREF).u16(1);
      quantifier(ref, s);
      ref.lit("b");
      std::vector<size_t> ov = s.ov;
      // The lookahead needs an a where the match starts.
      if (s.min == 0 && s.max != 0 && s.max != 2) ov = {2, 4};
      EXPECT_EQ(search(ref.finish(), "aaab"), ov) << "back reference " << s.name;
    }
  }
}

}  // namespace
}  // namespace tavix::testing
