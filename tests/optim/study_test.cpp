// SPDX-License-Identifier: BSD-3-Clause
// Study: the start bitmap (and its promotion to a first code unit) and the
// minimum subject length, through compiled patterns.
#include "compile/study.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chars/char_tables.h"
#include "optim_helpers.h"

namespace tavix::test {
namespace {

constexpr uint32_t UTF = TAVIX_UTF;

std::vector<unsigned> units(const std::string &text) {
  std::vector<unsigned> out;
  for (unsigned char c : text) out.push_back(c);
  return out;
}
std::vector<unsigned> range(unsigned from, unsigned to, std::vector<unsigned> more = {}) {
  for (unsigned u = from; u <= to; ++u) more.push_back(u);
  return more;
}

std::vector<unsigned> bitmap_units(const tavix_code *code) {
  std::vector<unsigned> out;
  for (unsigned u = 0; u < 256; ++u) {
    if ((code->start_unit_map[u / 8] >> (u % 8)) & 1u) out.push_back(u);
  }
  return out;
}

enum class Start { NONE, BITMAP, FIRST, FIRST_NOCASE };

struct StudyCase {
  const char *pattern;
  uint32_t options;
  Start start;
  std::vector<unsigned> bits;  // the bitmap (Start::BITMAP) or {first unit}
  unsigned length_min;
};

void check_study(const StudyCase &c) {
  SCOPED_TRACE(c.pattern);
  int error = 0;
  const CodePtr code = compile(c.pattern, c.options, &error);
  ASSERT_NE(code, nullptr) << "compile error " << error;
  const uint32_t flags = code->code_flags;
  switch (c.start) {
    case Start::NONE:
      EXPECT_EQ(flags & (CF_START_BITMAP | CF_FIRST_KNOWN), 0u);
      break;
    case Start::BITMAP: {
      EXPECT_NE(flags & CF_START_BITMAP, 0u);
      EXPECT_EQ(flags & CF_FIRST_KNOWN, 0u);
      std::vector<unsigned> expected = c.bits;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(bitmap_units(code.get()), expected);
      break;
    }
    case Start::FIRST:
    case Start::FIRST_NOCASE:
      EXPECT_EQ(flags & CF_START_BITMAP, 0u);
      ASSERT_NE(flags & CF_FIRST_KNOWN, 0u);
      EXPECT_EQ(code->first_unit, c.bits.at(0));
      EXPECT_EQ((flags & CF_FIRST_NOCASE) != 0, c.start == Start::FIRST_NOCASE);
      break;
  }
  EXPECT_EQ(code->length_min, c.length_min) << listing(code.get());
}

TEST(Study, StartBitmap) {
  const std::vector<unsigned> digits = range('0', '9');
  std::vector<unsigned> not_digits = range(0, '0' - 1, {});
  not_digits = range('9' + 1, 255, not_digits);
  const StudyCase cases[] = {
      // The compiler's own first unit: no bitmap.
      {"abc", 0, Start::FIRST, {'a'}, 3},
      {"(a|b)c", 0, Start::BITMAP, units("ab"), 2},
      {"a*b", 0, Start::BITMAP, units("ab"), 1},
      {"a?b?c*\\d", 0, Start::BITMAP, range('0', '9', units("abc")), 1},
      {"x?", 0, Start::NONE, {}, 0},
      {"(?:a|)b", 0, Start::BITMAP, units("ab"), 1},
      {"\\d+x", 0, Start::BITMAP, digits, 2},
      {"\\D", 0, Start::BITMAP, not_digits, 1},
      {"\\h", 0, Start::BITMAP, {0x09, 0x20, 0xA0}, 1},
      {"\\h", UTF, Start::BITMAP, {0x09, 0x20, 0xC2, 0xE1, 0xE2, 0xE3}, 1},
      {"\\R", UTF, Start::BITMAP, {0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE2}, 1},
      {"[a-c]{0,2}x", 0, Start::BITMAP, units("abcx"), 1},
      {"[a-c]{1,2}x", 0, Start::BITMAP, units("abc"), 2},
      {"[\\x{100}-\\x{200}]", UTF, Start::BITMAP, range(0xC4, 0xC8), 1},
      {"[\\xe9\\x{100}]", UTF, Start::BITMAP, {0xC3, 0xC4}, 1},
      {"[^ab]", UTF, Start::BITMAP, range(0xC2, 0xFF, range(0, 0x60, range(0x63, 0x7F))), 1},
      {"\\bx|\\By", 0, Start::BITMAP, units("xy"), 1},
      {"(?=ab)a|c", 0, Start::BITMAP, units("ac"), 1},
      {"(?!b)a|c", 0, Start::BITMAP, units("ac"), 1},
      {"(?:ab)*c", 0, Start::BITMAP, units("ac"), 1},
      // Items that give no usable set.
      {".x", 0, Start::NONE, {}, 2},
      {"[^a]x", 0, Start::NONE, {}, 2},
      {"(a)|\\1b", 0, Start::NONE, {}, 1},
      {"\\p{L}", UTF, Start::NONE, {}, 1},
      // One character in its two cases becomes a caseless first unit,
      // unless the required unit is one of them.
      {"(?:W|w)ord", 0, Start::FIRST_NOCASE, {'W'}, 4},
      {"(?:W|w)ow", 0, Start::BITMAP, units("Ww"), 3},
      {"(?:x|x)y", 0, Start::FIRST, {'x'}, 2},
      // Outside UTF and UCP mode only the flip-case table pairs cases.
      {"(?:\\xe9|\\xc9)", 0, Start::BITMAP, {0xC9, 0xE9}, 1},
      {"(?:\\xe9|\\xc9)", TAVIX_UCP, Start::FIRST_NOCASE, {0xC9}, 1},
  };
  for (const StudyCase &c : cases) check_study(c);
}

// A caseless character that has a caseless set matches every member, so the
// bitmap holds the first code unit of each.
TEST(Study, CaselessSets) {
  const StudyCase cases[] = {
      {"(?i)k", UTF, Start::BITMAP, {'K', 'k', 0xE2}, 1},  // U+212A is E2 84 AA
      {"(?i)s", UTF, Start::BITMAP, {'S', 's', 0xC5}, 1},  // U+017F is C5 BF
      {"(?i)[k]", UTF, Start::BITMAP, {'K', 'k', 0xE2}, 1},
      {"(?i)ok", UTF, Start::FIRST_NOCASE, {'o'}, 2},
      {"(?i)k", 0, Start::FIRST_NOCASE, {'k'}, 1},
      {"(?i)\\xe9", UTF, Start::BITMAP, {0xC3}, 1},
  };
  for (const StudyCase &c : cases) check_study(c);

  struct Found {
    const char *pattern;
    const char *subject;
    size_t offset;
  };
  const Found found[] = {
      {"(?i)k", "x\xE2\x84\xAA", 1},
      {"(?i)s", "x\xC5\xBF", 1},
      {"(?i)[k]", "x\xE2\x84\xAA", 1},
      {"(?i)ok", "o\xE2\x84\xAA", 0},
  };
  for (const Found &f : found) {
    SCOPED_TRACE(f.pattern);
    const CodePtr code = compile(f.pattern, UTF);
    ASSERT_NE(code, nullptr);
    const MatchResult r = match(code.get(), f.subject);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(r.pairs[0], f.offset);
  }
  const CodePtr plain = compile("(?i)k");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(match(plain.get(), "x\xE2\x84\xAA").rc, TAVIX_RC_NO_MATCH);
}

TEST(Study, MinimumLength) {
  const StudyCase cases[] = {
      {"(a)\\1{3}", 0, Start::FIRST, {'a'}, 4},
      {"(a)\\1\\1", 0, Start::FIRST, {'a'}, 3},
      {"(a)\\1\\1", TAVIX_UNSET_REF_EMPTY, Start::FIRST, {'a'}, 1},
      {"(ab|c)\\1*x", 0, Start::BITMAP, units("ac"), 2},
      {"(ab|c)\\1+x", 0, Start::BITMAP, units("ac"), 3},
      {"(ab|c)\\1{2,3}x", 0, Start::BITMAP, units("ac"), 4},
      {"(?<n>ab)(?<n>c)\\k<n>", TAVIX_DUPNAMES, Start::FIRST, {'a'}, 4},
      {"(?|(ab)|(c))\\1", 0, Start::BITMAP, units("ac"), 1},
      {"(a\\1?)b", 0, Start::FIRST, {'a'}, 2},
      // A reference into its own group that may repeat zero times leaves
      // its branch's length as it is.
      {"b(\\w{2,}|\\1*)", 0, Start::FIRST, {'b'}, 1},
      {"b(\\w{2,}|x\\1)", 0, Start::FIRST, {'b'}, 3},
      // Conditional groups give no start bitmap.
      {"(?(?=a)ab|c)", 0, Start::NONE, {}, 1},
      {"(?(DEFINE)(?<n>abc))x", 0, Start::NONE, {}, 1},
      {"(?(DEFINE)(?<n>abc))x(?&n)", 0, Start::NONE, {}, 4},
      {"(abc)(?1)", 0, Start::FIRST, {'a'}, 6},
      {"a(?R)?b", 0, Start::FIRST, {'a'}, 2},
      {"a{60000}b{10000}", 0, Start::FIRST, {'a'}, 65535},
      {"(?:ab|abcd|abc)x", 0, Start::FIRST, {'a'}, 3},
      {"a\\d{3}\\w+.", 0, Start::FIRST, {'a'}, 6},
      {"(?<=ab)c", 0, Start::FIRST, {'c'}, 1},
      {"a(?=bcd)", 0, Start::FIRST, {'a'}, 2},  // the required d implies 2
      {"[ab]{3,}", 0, Start::BITMAP, units("ab"), 3},
      {"\\x{100}\\x{101}", UTF, Start::FIRST, {0xC4}, 2},
      // Not scanned: a possible empty match, (*ACCEPT), a reference above 128.
      {"a|", 0, Start::NONE, {}, 0},
      {"abc(*ACCEPT)def", 0, Start::FIRST, {'a'}, 1},  // only the first unit's 1
  };
  for (const StudyCase &c : cases) check_study(c);

  std::string many;
  for (int i = 0; i < 130; ++i) many += "(x)";
  many += "\\130";
  const CodePtr code = compile(many);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->length_min, 2);  // only the implied first and required units
}

// A first unit that a lookahead promises may be the character a required
// unit stands for.
TEST(Study, FirstUnitFromLookaheadAndRequiredUnit) {
  struct Case {
    const char *pattern;
    const char *subject;
    int rc;
    size_t start;
  };
  const Case cases[] = {
      {"(?=b)a?b", "xx b", 1, 3},
      {"(?=b)\\w*b", "xx b", 1, 3},
      {"(?=b)a?c", "xx bc", TAVIX_RC_NO_MATCH, 0},
      {"(?i)(?=B)a?b", "xx b", 1, 3},
      {"(?=b)\\w+c", "xx bc", 1, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    const CodePtr code = compile(c.pattern);
    ASSERT_NE(code, nullptr);
    const MatchResult r = match(code.get(), c.subject);
    ASSERT_EQ(r.rc, c.rc);
    if (r.rc > 0) {
      EXPECT_EQ(r.pairs[0], c.start);
    }
  }
}

TEST(Study, OptionsSwitchStudyOff) {
  const StudyCase cases[] = {
      {"(a|b)c", TAVIX_NO_START_OPT, Start::NONE, {}, 0},
      {"(*NO_START_OPT)(a|b)c", 0, Start::NONE, {}, 0},
  };
  for (const StudyCase &c : cases) check_study(c);
}

TEST(Study, CallBudget) {
  // Each optional group is one call of the bitmap builder.
  std::string pattern;
  for (int i = 0; i < 1100; ++i) pattern += "(?:a?)";
  pattern += "b";
  const CodePtr code = compile(pattern);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code_flags & (CF_START_BITMAP | CF_FIRST_KNOWN), 0u);
  EXPECT_EQ(code->length_min, 1);
  EXPECT_EQ(match(code.get(), "xxb").rc, 1);

  std::string fewer;
  for (int i = 0; i < 900; ++i) fewer += "(?:a?)";
  fewer += "b";
  const CodePtr small = compile(fewer);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small->code_flags & CF_START_BITMAP, 0u);
}

// Programs the compiler never writes: the failures study reports.
TEST(Study, Failures) {
  alignas(tavix_code) uint8_t block[sizeof(tavix_code) + 16] = {};
  tavix_code *code = reinterpret_cast<tavix_code *>(block);
  code->tables = builtin_tables;
  uint8_t *program = block + sizeof(tavix_code);
  struct Case {
    std::vector<uint8_t> program;
    int result;
  };
  const Case cases[] = {
      // A quantifier with no class before it: both scans refuse it.
      {{OPC_GROUP, 0, 4, OPC_QUANT_STAR, OPC_GROUP_END, 0, 4, OPC_STOP}, 1},
      // A reference to group 3, which is not there.
      {{OPC_GROUP, 0, 6, OPC_BACKREF, 0, 3, OPC_GROUP_END, 0, 6, OPC_STOP}, 2},
      // The length scan meets DEFINE_ONLY after the bitmap scan gave up.
      {{OPC_GROUP, 0, 5, OPC_DOT, OPC_DEFINE_ONLY, OPC_GROUP_END, 0, 5, OPC_STOP}, 3},
  };
  for (const Case &c : cases) {
    std::copy(c.program.begin(), c.program.end(), program);
    code->code_flags = CF_WIDTH_8;
    code->highest_backref = 3;
    code->total_size = sizeof(tavix_code) + c.program.size();
    EXPECT_EQ(tavix_study(code), c.result);
  }
}

}  // namespace
}  // namespace tavix::test
