// SPDX-License-Identifier: BSD-3-Clause
// The class compiler: the short forms, exact layouts of bitmap and extended
// classes, and membership of the compiled class over a sweep of characters
// (through the matchers' own extended-class test).
#include <gtest/gtest.h>

#include <functional>

#include "chars/ucd.h"
#include "chars/xclass.h"
#include "codegen_harness.h"

namespace tavix::test {
namespace {

// Builds bracket classes as parsed pattern words, runs the code generator on them and checks the
// bytes that come out. One table compares whole programs byte for byte. A second ignores the
// layout: item_matches decodes the generated class item, and its answer for each probe character
// must equal that of a plain predicate. The last test checks the code size and the error for very
// long item lists. The decoder relies on the three-byte group opener that stands before the class
// item.
constexpr uint32_t UTF = TAVIX_UTF;
constexpr uint32_t NC = TAVIX_IGNORE_CASE;

// The words follow the order of the pattern text. A character is its code point, PP_RANGE_LIT
// stands between the two ends of a range, and a POSIX name word or a \p or \P escape is followed
// by one more word that selects the class or property. So [a-z] becomes open, 'a', PP_RANGE_LIT,
// 'z', close. Nothing here checks that a second word is present, so each caller must supply it.
std::vector<uint32_t> cls(std::initializer_list<uint32_t> items, bool negated = false) {
  std::vector<uint32_t> w = {negated ? PP_BRACKET_OPEN_NEG : PP_BRACKET_OPEN};
  w.insert(w.end(), items);
  w.push_back(PP_BRACKET_CLOSE);
  return w;
}

struct LayoutCase {
  const char *name;
  // Rows fill this in the order words, options, extra options, so a row that needs only an extra
  // option still has to write 0 for the options.
  Input input;
  // Holds the bytes of the class item alone; the test wraps them with whole before comparing.
  std::vector<uint8_t> body;
};

TEST(ClassCompile, Layouts) {
  // Bits are numbered from the low end of each byte, as item_matches reads them: '0' to '9' are 48
  // to 57, so byte 6 is 0xFF and byte 7 is 0x03.
  const std::vector<uint8_t> digits = bitmap_range('0', '9');
  // Covers both letter cases, so it serves as the expected map for [[:alpha:]], for caseless [a-z]
  // and for caseless [[:upper:]].
  const std::vector<uint8_t> alpha = bitmap_range('a', 'z', bitmap_range('A', 'Z'));
  // The U16 value in a wide set is the length of the whole item, opcode included. For [\d\x{100}]
  // that is 1 opcode byte, 2 length bytes, 1 flags byte, 32 map bytes, 3 for the single item and 1
  // for XITEM_END, which makes 40. Without a map, [^\x{100}\x{200}] needs 4 + 3 + 3 + 1 = 11. A
  // change to an item list must change this number too.
  const LayoutCase cases[] = {
      {"[a] is the literal", {cls({'a'})}, program({OPC_LIT, 'a'})},
      {"(?i)[a] is the caseless literal", {cls({'a'}), NC}, program({OPC_LIT_NC, 'a'})},
      {"[aA] is the caseless literal", {cls({'a', 'A'})}, program({OPC_LIT_NC, 'a'})},
      {"[\\x{e9}\\x{c9}] in UTF mode", {cls({0xE9, 0xC9}), UTF}, program({OPC_LIT_NC, 0xC3, 0xA9})},
      {"[kK]: k has a caseless set, so a bitmap",
       {cls({'k', 'K'})},
       cat({program({OPC_BITSET}), bitmap({'k', 'K'})})},
      {"[kK] without ASCII mixing",
       {cls({'k', 'K'}), 0, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX},
       program({OPC_LIT_NC, 'k'})},
      {"[ab] is a bitmap", {cls({'a', 'b'})}, cat({program({OPC_BITSET}), bitmap({'a', 'b'})})},
      {"[^a]", {cls({'a'}, true)}, program({OPC_NOT_LIT, 'a'})},
      {"(?i)[^a]", {cls({'a'}, true), NC}, program({OPC_NOT_LIT_NC, 'a'})},
      {"(?i)[^k] in UTF mode",
       {cls({'k'}, true), NC | UTF},
       program({OPC_NON_PROPERTY, PROP_CASELESS_SET, 100})},
      {"(?i)[k] in UTF mode",
       {cls({'k'}), NC | UTF},
       program({OPC_HAS_PROPERTY, PROP_CASELESS_SET, 100})},
      {"[^\\x{100}] in UTF mode", {cls({0x100}, true), UTF}, program({OPC_NOT_LIT, 0xC4, 0x80})},
      {"[^ab] stores the inverted map",
       {cls({'a', 'b'}, true)},
       cat({program({OPC_BITSET_NEG}), inverted(bitmap({'a', 'b'}))})},
      {"[\\d\\x{100}] in UTF mode",
       {cls({meta(PP_ESC, ESC_d), 0x100}), UTF},
       cat({program({OPC_WIDE_SET, U16(40), XCLASS_HAS_MAP}), digits,
            program({XITEM_SINGLE, 0xC4, 0x80, XITEM_END})})},
      {"[\\D\\x{100}] without UCP: every wide character is in",
       {cls({meta(PP_ESC, ESC_D), 0x100}), UTF},
       cat({program({OPC_BITSET_NEG}), inverted(digits)})},
      {"[^\\D]", {cls({meta(PP_ESC, ESC_D)}, true)}, cat({program({OPC_BITSET}), digits})},
      {"[^\\x{100}\\x{200}]",
       {cls({0x100, 0x200}, true), UTF},
       program({OPC_WIDE_SET, U16(11), XCLASS_NEGATED, XITEM_SINGLE, 0xC4, 0x80, XITEM_SINGLE, 0xC8,
                0x80, XITEM_END})},
      {"[\\x{100}-\\x{2ff}a]",
       {cls({0x100, PP_RANGE_LIT, 0x2FF, 'a'}), UTF},
       cat({program({OPC_WIDE_SET, U16(42), XCLASS_HAS_MAP}), bitmap({'a'}),
            program({XITEM_RANGE, 0xC4, 0x80, 0xCB, 0xBF, XITEM_END})})},
      {"(?i)[a-z] outside UTF",
       {cls({'a', PP_RANGE_LIT, 'z'}), NC},
       cat({program({OPC_BITSET}), alpha})},
      {"(?i)[a-z] in UTF mode adds U+212A and U+017F",
       {cls({'a', PP_RANGE_LIT, 'z'}), NC | UTF},
       cat({program({OPC_WIDE_SET, U16(44), XCLASS_HAS_MAP}), alpha,
            program({XITEM_SINGLE, 0xE2, 0x84, 0xAA, XITEM_SINGLE, 0xC5, 0xBF, XITEM_END})})},
      {"[[:alpha:]]", {cls({PP_POSIX_NAME, POSIX_ALPHA})}, cat({program({OPC_BITSET}), alpha})},
      {"(?i)[[:upper:]] is [[:alpha:]]",
       {cls({PP_POSIX_NAME, POSIX_UPPER}), NC},
       cat({program({OPC_BITSET}), alpha})},
      {"[[:upper:]]",
       {cls({PP_POSIX_NAME, POSIX_UPPER})},
       cat({program({OPC_BITSET}), bitmap_range('A', 'Z')})},
      {"[[:blank:]] is space and tab",
       {cls({PP_POSIX_NAME, POSIX_BLANK})},
       cat({program({OPC_BITSET}), bitmap({' ', '\t'})})},
      {"[[:alnum:]] has no underscore",
       {cls({PP_POSIX_NAME, POSIX_ALNUM})},
       cat({program({OPC_BITSET}), bitmap_range('0', '9', alpha)})},
      {"[[:ascii:]]",
       {cls({PP_POSIX_NAME, POSIX_ASCII})},
       cat({program({OPC_BITSET}), bitmap_range(0, 127)})},
      {"[[:^alpha:]] outside UTF",
       {cls({PP_POSIX_NAME_NEG, POSIX_ALPHA})},
       cat({program({OPC_BITSET}), inverted(alpha)})},
      {"[[:^alpha:]] in UTF mode takes every wide character",
       {cls({PP_POSIX_NAME_NEG, POSIX_ALPHA}), UTF},
       cat({program({OPC_BITSET_NEG}), inverted(alpha)})},
      {"[\\h] in UTF mode",
       {cls({meta(PP_ESC, ESC_h)}), UTF},
       cat({program({OPC_WIDE_SET, U16(64), XCLASS_HAS_MAP}), bitmap({0x09, 0x20, 0xA0}),
            program({XITEM_SINGLE, 0xE1, 0x9A, 0x80,         XITEM_SINGLE, 0xE1, 0xA0, 0x8E,
                     XITEM_RANGE,  0xE2, 0x80, 0x80,         0xE2,         0x80, 0x8A, XITEM_SINGLE,
                     0xE2,         0x80, 0xAF, XITEM_SINGLE, 0xE2,         0x81, 0x9F, XITEM_SINGLE,
                     0xE3,         0x80, 0x80, XITEM_END})})},
      {"[\\h] outside UTF",
       {cls({meta(PP_ESC, ESC_h)})},
       cat({program({OPC_BITSET}), bitmap({0x09, 0x20, 0xA0})})},
      {"[\\p{Lu}] has no map",
       {cls({meta(PP_ESC, ESC_p), pp_property(PROP_CATEGORY, CAT_LU)}), TAVIX_UCP},
       program(
           {OPC_WIDE_SET, U16(8), XCLASS_HAS_PROPS, XITEM_PROP, PROP_CATEGORY, CAT_LU, XITEM_END})},
      {"[^\\P{L}a] keeps its map as it is",
       {cls({meta(PP_ESC, ESC_P), pp_property(PROP_GROUP, CAT_GROUP_L), 'a'}, true), UTF},
       cat({program({OPC_WIDE_SET, U16(40), XCLASS_NEGATED | XCLASS_HAS_PROPS | XCLASS_HAS_MAP}),
            bitmap({'a'}), program({XITEM_NOTPROP, PROP_GROUP, CAT_GROUP_L, XITEM_END})})},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    // A generator error leaves the whole test at this row, whereas a byte mismatch below is
    // recorded and the next row still runs.
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(hex(out.code), hex(whole(c.body)));
  }
}

// Whether the single class item at the start of the body matches c.
bool item_matches(const std::vector<uint8_t> &code, uint32_t c, bool utf) {
  // Skips the opcode and two link bytes of the enclosing group. The code must therefore come from
  // a pattern made of one class and nothing before it.
  const uint8_t *item = code.data() + 3;
  switch (item[0]) {
    case OPC_BITSET:
      // The range test has to come first, because the map has only 32 bytes and a larger c would
      // index past it. For 'a', which is 97, the bit is number 1 of map byte 12.
      return c < 256 && ((item[1 + c / 8] >> (c % 8)) & 1) != 0;
    case OPC_BITSET_NEG:
      // The opcode says only that characters from 256 up are members. The map already holds the
      // final answer, so the bit is not flipped: for [^ab] the bit of 'a' is stored as 0. A class
      // written without ^ can get this opcode as well, as [\D\x{100}] does in UTF mode.
      return c >= 256 || ((item[1 + c / 8] >> (c % 8)) & 1) != 0;
    case OPC_WIDE_SET:
      // The three bytes skipped are the opcode and the length, which leaves the pointer on the
      // flags byte where xclass_match starts reading.
      return xclass_match(c, item + 3);
    default:
      // Classes reduced to a literal or property opcode end up here, so a row meant for the
      // membership test must keep a real class item. The failure is not fatal, and the loop over
      // the probes goes on with the false returned below.
      ADD_FAILURE() << "not a class item: " << unsigned{item[0]};
      (void)utf;
      return false;
  }
}

struct MemberCase {
  const char *name;
  Input input;
  // Must answer for the class as a whole, with its negation already applied. It is a std::function
  // because many rows use lambdas that capture the helper predicates by reference; those helpers
  // live until the loop in the same test has finished.
  std::function<bool(uint32_t)> expected;
};

TEST(ClassCompile, Membership) {
  auto in_list = [](std::initializer_list<uint32_t> list, uint32_t c) {
    for (uint32_t x : list) {
      if (x == c) return true;
    }
    return false;
  };
  // The same set that the [\h] layout in UTF mode spells out as a map plus items, written as a
  // predicate so that \H can be checked as its complement.
  auto h = [](uint32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  auto v = [](uint32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  };
  auto digit = [](uint32_t c) { return c >= '0' && c <= '9'; };
  // Setting bit 0x20 folds upper case onto lower case, so one range test covers both. The
  // neighbours stay out: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  // Wide characters keep their high bits and fail too.
  auto ascii_alpha = [](uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  // In the caseless U+0100 to U+017F row, 's' and 'S' come in as partners of U+017F and U+00FF as
  // the partner of U+0178. The letters 'i' and 'I' must stay out although U+0130 and U+0131 lie in
  // the range, and the probes include all of these.
  const MemberCase cases[] = {
      {"[\\H] in UTF mode", {cls({meta(PP_ESC, ESC_H)}), UTF}, [&](uint32_t c) { return !h(c); }},
      {"[\\v\\x{100}]",
       {cls({meta(PP_ESC, ESC_v), 0x100}), UTF},
       [&](uint32_t c) { return v(c) || c == 0x100; }},
      {"[^\\V] in UTF mode", {cls({meta(PP_ESC, ESC_V)}, true), UTF}, v},
      {"[\\D\\p{L}]: wide non-letters are in too",
       {cls({meta(PP_ESC, ESC_D), meta(PP_ESC, ESC_p), pp_property(PROP_GROUP, CAT_GROUP_L)}), UTF},
       [&](uint32_t c) { return !digit(c); }},
      {"[^\\D\\p{L}]: only ASCII digits",
       {cls({meta(PP_ESC, ESC_D), meta(PP_ESC, ESC_p), pp_property(PROP_GROUP, CAT_GROUP_L)}, true),
        UTF},
       digit},
      // Bitmap classes whose item lists (from \V, \H) are dropped: the real
      // pass must not need room for them either.
      {"[\\V\\W\\V\\V] in UTF mode",
       {cls({meta(PP_ESC, ESC_V), meta(PP_ESC, ESC_W), meta(PP_ESC, ESC_V), meta(PP_ESC, ESC_V)}),
        UTF},
       [](uint32_t) { return true; }},
      {"[\\V\\V\\V\\W] in UTF mode",
       {cls({meta(PP_ESC, ESC_V), meta(PP_ESC, ESC_V), meta(PP_ESC, ESC_V), meta(PP_ESC, ESC_W)}),
        UTF},
       [](uint32_t) { return true; }},
      {"[\\H\\W\\H\\H] in UTF mode",
       {cls({meta(PP_ESC, ESC_H), meta(PP_ESC, ESC_W), meta(PP_ESC, ESC_H), meta(PP_ESC, ESC_H)}),
        UTF},
       [](uint32_t) { return true; }},
      {"[\\D\\x{100}-\\x{2000}\\x{3000}-\\x{4000}\\x{5000}-\\x{6000}] in UTF mode",
       {cls({meta(PP_ESC, ESC_D), 0x100, PP_RANGE_LIT, 0x2000, 0x3000, PP_RANGE_LIT, 0x4000, 0x5000,
             PP_RANGE_LIT, 0x6000}),
        UTF},
       [&](uint32_t c) { return !digit(c); }},
      {"[\\D\\x{100}] with UCP (ASCII \\D)",
       {cls({meta(PP_ESC, ESC_D), 0x100}), UTF | TAVIX_UCP},
       [&](uint32_t c) { return !digit(c); }},
      {"[[:^ascii:]] in UTF and UCP mode",
       {cls({PP_POSIX_NAME_NEG, POSIX_ASCII}), UTF | TAVIX_UCP},
       [](uint32_t c) { return c >= 128; }},
      {"[^[:^alpha:]\\x{100}] in UTF mode: letters and U+0100 out, the rest in",
       {cls({PP_POSIX_NAME_NEG, POSIX_ALPHA, 0x100}, true), UTF},
       [&](uint32_t c) { return ascii_alpha(c); }},
      {"(?i)[\\x{100}-\\x{17f}]: every case partner",
       {cls({0x100, PP_RANGE_LIT, 0x17F}), UTF | NC},
       [&](uint32_t c) { return (c >= 0x100 && c <= 0x17F) || c == 's' || c == 'S' || c == 0xFF; }},
      {"(?i)[\\x{3a3}] is its caseless set",
       {cls({0x3A3, 'x'}), UTF | NC},
       [&](uint32_t c) {
         // The extra 'x' keeps this a true class; a lone character with a caseless set, like
         // caseless [k] in UTF mode, compiles to a property opcode that item_matches rejects.
         return in_list({0x3A3, 0x3C2, 0x3C3, 'x', 'X'}, c);
       }},
      {"(?i)[k-l] without ASCII mixing has no Kelvin sign",
       {cls({'k', PP_RANGE_LIT, 'l'}), UTF | NC, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX},
       [&](uint32_t c) {
         return in_list({'k', 'l', 'K', 'L'}, c);
       }},
  };
  // Chosen around the edges where an answer can change: 0xFF and 0x100 where the map ends, 0x17F
  // and 0x180, 0x200A and 0x200B, 0xFFFF and 0x10000, and the highest code point. A new row with
  // other boundaries needs its own probes added here.
  const uint32_t probes[] = {
      0,      '\t',   '\n',   ' ',    '0',    '5',     '9',     'A',    'I',    'K',    'S',
      'Z',    '_',    'a',    'i',    'k',    's',     'z',     0x7F,   0x85,   0xA0,   0xB5,
      0xC0,   0xE9,   0xFF,   0x100,  0x101,  0x130,   0x131,   0x178,  0x17F,  0x180,  0x1680,
      0x180E, 0x2000, 0x2005, 0x200A, 0x200B, 0x2028,  0x2029,  0x202F, 0x205F, 0x212A, 0x3000,
      0x3A3,  0x3C2,  0x3C3,  0x4E00, 0xFFFF, 0x10000, 0x10FFFF};
  for (const MemberCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    ASSERT_EQ(out.error, 0);
    for (uint32_t probe : probes) {
      EXPECT_EQ(item_matches(out.code, probe, true), c.expected(probe))
          << "U+" << std::hex << probe;
    }
  }
}

// Lists of extended items are only counted in the sizing pass, so a class
// far larger than the scratch workspace compiles.
TEST(ClassCompile, LargeClassesOutgrowTheWorkspace) {
  Input in;
  in.options = UTF;
  in.words.push_back(PP_BRACKET_OPEN);
  // The step of 2 leaves a gap after each character, so neighbours cannot join into a range and
  // each one costs an item of its own.
  for (uint32_t c = 0x1000; c < 0x1000 + 6000; c += 2) in.words.push_back(c);
  in.words.push_back(PP_BRACKET_CLOSE);
  const Output out = generate(in);
  ASSERT_EQ(out.error, 0);
  // The group opener, its end and STOP take 7 bytes, and the opcode, length and flags take 4. Each
  // of the 3000 characters needs an item byte and three UTF-8 bytes, and XITEM_END adds 1, for
  // 12012 in all. There is no map, since no character is below 256.
  EXPECT_EQ(out.code.size(), 7u + 4 + 3000 * 4 + 1);

  // An item list beyond what an item length can hold.
  Input huge;
  huge.options = UTF;
  huge.words.push_back(PP_BRACKET_OPEN);
  // Gives 20000 single items of 4 bytes, 80000 bytes in all, while the two-byte length stops at
  // 65535. The last character stays below the surrogates.
  for (uint32_t c = 0x1000; c < 0x1000 + 40000; c += 2) huge.words.push_back(c);
  huge.words.push_back(PP_BRACKET_CLOSE);
  EXPECT_EQ(generate(huge).error, TAVIX_CERR_PATTERN_TOO_LARGE);
}

}  // namespace
}  // namespace tavix::test
