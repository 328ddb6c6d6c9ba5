// SPDX-License-Identifier: BSD-3-Clause
// The Unicode property database: table sizes and shapes for 15.0.0, record
// lookups, case partners, caseless sets, has_property for every type, and the
// property-name lookup.
#include "chars/ucd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace tavix {
namespace {

// These counts follow from the Unicode version and the way the tables are packed, so they change
// whenever the tables are generated from other data. The index size can be checked by hand: 8704
// entries of 128 code points each make 1,114,112, which is 0x110000.
TEST(UcdTables, SizesOf15_0_0) {
  EXPECT_EQ(UCD_RECORD_COUNT, 1423u);
  EXPECT_EQ(UCD_BLOCK_COUNT, 305u);
  EXPECT_EQ(UCD_BLOCK_INDEX_SIZE, 8704u);
  EXPECT_EQ(UCD_CASELESS_TABLE_SIZE, 112u);
  EXPECT_EQ(UCD_SCRIPT_EXT_SET_COUNT, 63u);
  EXPECT_EQ(UCD_BOOL_PROP_SET_COUNT, 177u);
  EXPECT_EQ(UCD_DIGIT_RUN_COUNT, 68u);
  // Element 0 holds the number of runs; the run ends themselves are in elements 1 to 68.
  EXPECT_EQ(digit_run_ends[0], 68u);
  EXPECT_EQ(UCD_PROPERTY_NAME_COUNT, 489u);
}

TEST(UcdTables, RecordsAndBlocksAreDistinctAndInRange) {
  std::set<std::vector<uint16_t>> blocks;
  for (unsigned b = 0; b < UCD_BLOCK_COUNT; b++) {
    std::vector<uint16_t> block(props_block_table + b * UCD_BLOCK_SIZE,
                                props_block_table + (b + 1) * UCD_BLOCK_SIZE);
    for (uint16_t r : block) ASSERT_LT(r, UCD_RECORD_COUNT);
    blocks.insert(block);
  }
  EXPECT_EQ(blocks.size(), UCD_BLOCK_COUNT);
  for (unsigned i = 0; i < UCD_BLOCK_INDEX_SIZE; i++)
    ASSERT_LT(props_block_index[i], UCD_BLOCK_COUNT);

  std::set<std::vector<int64_t>> records;
  for (unsigned i = 0; i < UCD_RECORD_COUNT; i++) {
    const code_point_record &r = props_records[i];
    ASSERT_LT(r.script_id, SCRIPT_COUNT);
    ASSERT_LT(r.category, CATEGORY_COUNT);
    ASSERT_LT(r.grapheme_break, GRAPHEME_BREAK_COUNT);
    ASSERT_LT(r.caseless_set, UCD_CASELESS_TABLE_SIZE);
    ASSERT_EQ(r.scx_bidi & 0x400, 0);
    ASSERT_LT(r.scx_bidi & SCX_SET_MASK, UCD_SCRIPT_EXT_SET_COUNT * SCRIPT_EXT_SET_WORDS);
    ASSERT_EQ((r.scx_bidi & SCX_SET_MASK) % SCRIPT_EXT_SET_WORDS, 0u);
    ASSERT_LT(r.scx_bidi >> BIDI_SHIFT, BIDI_CLASS_COUNT);
    ASSERT_EQ(r.bool_set & ~BOOL_SET_MASK, 0u);
    ASSERT_LT(r.bool_set, UCD_BOOL_PROP_SET_COUNT * BOOL_PROP_SET_WORDS);
    ASSERT_EQ(r.bool_set % BOOL_PROP_SET_WORDS, 0u);
    records.insert({r.script_id, r.category, r.grapheme_break, r.caseless_set, r.case_partner_delta,
                    r.scx_bidi, r.bool_set});
  }
  EXPECT_EQ(records.size(), UCD_RECORD_COUNT);
}

TEST(UcdTables, SetsStartEmptyAndAreDistinct) {
  // Offset 0 means "no set" in all three tables. The caseless table therefore opens with a bare
  // terminator, and the first set of the other two has no bits.
  EXPECT_EQ(caseless_set_table[0], 0xFFFFFFFFu);
  EXPECT_EQ(script_ext_sets[0] | script_ext_sets[1] | script_ext_sets[2], 0u);
  EXPECT_EQ(bool_prop_sets[0] | bool_prop_sets[1], 0u);
  std::set<std::vector<uint32_t>> scx;
  for (unsigned i = 0; i < UCD_SCRIPT_EXT_SET_COUNT; i++) {
    std::vector<uint32_t> words(script_ext_sets + i * 3, script_ext_sets + i * 3 + 3);
    // The third word holds scripts 64 to 95, but only those below SCRIPT_EXT_LIMIT may appear in a
    // set. With a limit of 68 the shift drops bits 0 to 3, scripts 64 to 67, and whatever is left
    // is an error.
    EXPECT_EQ(words[2] >> (SCRIPT_EXT_LIMIT - 64), 0u) << "set " << i << " holds a script above 67";
    scx.insert(words);
  }
  EXPECT_EQ(scx.size(), UCD_SCRIPT_EXT_SET_COUNT);
  std::set<std::pair<uint32_t, uint32_t>> bools;
  for (unsigned i = 0; i < UCD_BOOL_PROP_SET_COUNT; i++) {
    bools.insert({bool_prop_sets[2 * i], bool_prop_sets[2 * i + 1]});
    // The same check for Boolean properties: the second word starts at property 32, so bits at or
    // above BOOL_PROPERTY_COUNT - 32 name no property.
    EXPECT_EQ(bool_prop_sets[2 * i + 1] >> (BOOL_PROPERTY_COUNT - 32), 0u);
  }
  EXPECT_EQ(bools.size(), UCD_BOOL_PROP_SET_COUNT);
}

// The 27 caseless sets of 15.0.0 at their fixed indexes.
TEST(UcdTables, CaselessSets) {
  struct Set {
    unsigned index;
    std::vector<uint32_t> members;
  };
  const Set sets[] = {
      {1, {0x53, 0x73, 0x17F}},        {5, {0x1C4, 0x1C5, 0x1C6}},
      {9, {0x1C7, 0x1C8, 0x1C9}},      {13, {0x1CA, 0x1CB, 0x1CC}},
      {17, {0x1F1, 0x1F2, 0x1F3}},     {21, {0x345, 0x399, 0x3B9, 0x1FBE}},
      {26, {0xB5, 0x39C, 0x3BC}},      {30, {0x3A3, 0x3C2, 0x3C3}},
      {34, {0x392, 0x3B2, 0x3D0}},     {38, {0x398, 0x3B8, 0x3D1, 0x3F4}},
      {43, {0x3A6, 0x3C6, 0x3D5}},     {47, {0x3A0, 0x3C0, 0x3D6}},
      {51, {0x39A, 0x3BA, 0x3F0}},     {55, {0x3A1, 0x3C1, 0x3F1}},
      {59, {0x395, 0x3B5, 0x3F5}},     {63, {0x412, 0x432, 0x1C80}},
      {67, {0x414, 0x434, 0x1C81}},    {71, {0x41E, 0x43E, 0x1C82}},
      {75, {0x421, 0x441, 0x1C83}},    {79, {0x422, 0x442, 0x1C84, 0x1C85}},
      {84, {0x42A, 0x44A, 0x1C86}},    {88, {0x462, 0x463, 0x1C87}},
      {92, {0x1E60, 0x1E61, 0x1E9B}},  {96, {0x3A9, 0x3C9, 0x2126}},
      {100, {0x4B, 0x6B, 0x212A}},     {104, {0xC5, 0xE5, 0x212B}},
      {108, {0x1C88, 0xA64A, 0xA64B}},
  };
  unsigned next = 1;
  for (const Set &s : sets) {
    ASSERT_EQ(s.index, next);
    for (size_t i = 0; i < s.members.size(); i++) {
      EXPECT_EQ(caseless_set_table[s.index + i], s.members[i]) << "set " << s.index;
      EXPECT_EQ(unicode_caseless_set(s.members[i]), s.index) << std::hex << s.members[i];
      EXPECT_TRUE(has_property(s.members[i], PROP_CASELESS_SET, s.index));
    }
    EXPECT_EQ(caseless_set_table[s.index + s.members.size()], 0xFFFFFFFFu);
    next = s.index + static_cast<unsigned>(s.members.size()) + 1;
  }
  EXPECT_EQ(next, UCD_CASELESS_TABLE_SIZE);
  EXPECT_EQ(unicode_caseless_set('A'), 0u);
  EXPECT_FALSE(has_property(0x6A, PROP_CASELESS_SET, 100));  // j, below the set's members
  EXPECT_FALSE(has_property(0x6C, PROP_CASELESS_SET, 100));  // l, between members
  EXPECT_FALSE(has_property(0x53, PROP_CASELESS_SET, 0));    // the empty list
  EXPECT_FALSE(has_property(0x53, PROP_CASELESS_SET, 200));  // beyond the table
}

TEST(UcdTables, DigitRunEnds) {
  // Each entry is the digit nine of its run: 0x39 is '9' and 0x669 is the Arabic-Indic nine.
  EXPECT_EQ(digit_run_ends[1], 0x39u);
  EXPECT_EQ(digit_run_ends[2], 0x669u);
  EXPECT_EQ(digit_run_ends[3], 0x6F9u);
  EXPECT_EQ(digit_run_ends[4], 0x7C9u);
  EXPECT_EQ(digit_run_ends[68], 0x1FBF9u);
  for (unsigned i = 1; i <= 68; i++) {
    // Element 0 is the count and not a run end. Comparing it would fail, since 68 is greater than
    // 0x39, which is 57.
    if (i > 1) {
      EXPECT_LT(digit_run_ends[i - 1], digit_run_ends[i]);
    }
    // A run is ten code points, so end - 9 is its zero. The smallest end is 0x39, giving 0x30, so
    // the subtraction cannot wrap.
    for (uint32_t c = digit_run_ends[i] - 9; c <= digit_run_ends[i]; c++) {
      EXPECT_EQ(unicode_category(c), CAT_ND) << std::hex << c;
    }
  }
}

// delta is the signed distance to the other-case partner, 0 if there is none: 32 for 'A' and -32
// for 'a'.
struct RecordCase {
  uint32_t c;
  unsigned script, category, grapheme, bidi;
  int32_t delta;
};

TEST(UcdLookup, Records) {
  // The rows with delta 0 for U+212A and U+017F are intended: both belong to caseless sets of
  // three, and a delta can name only one partner, so they are reached through the set instead. In
  // such sets partners need not point back at each other: U+03C2 leads to U+03C3. The table also
  // covers unassigned code points, which still have a bidi class that depends on their block, as
  // U+05FF shows.
  const RecordCase cases[] = {
      {0x0000, SCRIPT_COMMON, CAT_CC, GB_CONTROL, BIDI_BN, 0},
      {0x000A, SCRIPT_COMMON, CAT_CC, GB_LF, BIDI_B, 0},
      {0x000D, SCRIPT_COMMON, CAT_CC, GB_CR, BIDI_B, 0},
      {0x0041, SCRIPT_LATIN, CAT_LU, GB_OTHER, BIDI_L, 32},
      {0x0061, SCRIPT_LATIN, CAT_LL, GB_OTHER, BIDI_L, -32},
      {0x004B, SCRIPT_LATIN, CAT_LU, GB_OTHER, BIDI_L, 32},
      {0x212A, SCRIPT_LATIN, CAT_LU, GB_OTHER, BIDI_L, 0},
      {0x017F, SCRIPT_LATIN, CAT_LL, GB_OTHER, BIDI_L, 0},
      {0x0073, SCRIPT_LATIN, CAT_LL, GB_OTHER, BIDI_L, 0x53 - 0x73},
      {0x00DF, SCRIPT_LATIN, CAT_LL, GB_OTHER, BIDI_L, 0x1E9E - 0xDF},
      {0x1E9E, SCRIPT_LATIN, CAT_LU, GB_OTHER, BIDI_L, 0xDF - 0x1E9E},
      {0x03C2, SCRIPT_GREEK, CAT_LL, GB_OTHER, BIDI_L, 1},
      {0x03B9, SCRIPT_GREEK, CAT_LL, GB_OTHER, BIDI_L, 0x345 - 0x3B9},
      {0x0345, SCRIPT_INHERITED, CAT_MN, GB_EXTEND, BIDI_NSM, 0x3B9 - 0x345},
      {0x0301, SCRIPT_INHERITED, CAT_MN, GB_EXTEND, BIDI_NSM, 0},
      {0x05D0, SCRIPT_HEBREW, CAT_LO, GB_OTHER, BIDI_R, 0},
      {0x05FF, SCRIPT_UNKNOWN, CAT_CN, GB_OTHER, BIDI_R, 0},  // unassigned, Hebrew block
      {0x0660, SCRIPT_ARABIC, CAT_ND, GB_OTHER, BIDI_AN, 0},
      {0x0600, SCRIPT_ARABIC, CAT_CF, GB_PREPEND, BIDI_AN, 0},
      {0x1100, SCRIPT_HANGUL, CAT_LO, GB_L, BIDI_L, 0},
      {0xAC00, SCRIPT_HANGUL, CAT_LO, GB_LV, BIDI_L, 0},
      {0xAC01, SCRIPT_HANGUL, CAT_LO, GB_LVT, BIDI_L, 0},
      {0x200D, SCRIPT_INHERITED, CAT_CF, GB_ZWJ, BIDI_BN, 0},
      {0x1F1E6, SCRIPT_COMMON, CAT_SO, GB_REGIONAL_INDICATOR, BIDI_L, 0},
      {0x1F600, SCRIPT_COMMON, CAT_SO, GB_EXTENDED_PICTOGRAPHIC, BIDI_ON, 0},
      {0x1FFFD, SCRIPT_UNKNOWN, CAT_CN, GB_EXTENDED_PICTOGRAPHIC, BIDI_L, 0},
      {0x4E00, SCRIPT_HAN, CAT_LO, GB_OTHER, BIDI_L, 0},
      {0xD800, SCRIPT_UNKNOWN, CAT_CS, GB_OTHER, BIDI_L, 0},  // not listed in the break file
      {0xE000, SCRIPT_UNKNOWN, CAT_CO, GB_OTHER, BIDI_L, 0},
      {0xFDD0, SCRIPT_UNKNOWN, CAT_CN, GB_OTHER, BIDI_BN, 0},
      {0x10FFFF, SCRIPT_UNKNOWN, CAT_CN, GB_OTHER, BIDI_BN, 0},
  };
  for (const RecordCase &k : cases) {
    // Adds the code point to every failure message in this round, since the checks below do not
    // print it themselves.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << k.c);
    const code_point_record &r = unicode_record_of(k.c);
    EXPECT_EQ(r.script_id, k.script);
    EXPECT_EQ(unicode_category(k.c), k.category);
    // The expected group is derived from the expected category, so the table needs no column for
    // it.
    EXPECT_EQ(unicode_group(k.c), category_group[k.category]);
    EXPECT_EQ(unicode_grapheme_break(k.c), k.grapheme);
    EXPECT_EQ(unicode_bidi_class(k.c), k.bidi);
    EXPECT_EQ(r.case_partner_delta, k.delta);
    // A negative delta works through unsigned wrap-around: for 'a', 0x61 + 0xFFFFFFE0 is 0x41
    // modulo 2^32.
    EXPECT_EQ(other_case_of(k.c), k.c + static_cast<uint32_t>(k.delta));
  }
  // Stated as plain results, so that these pairs do not depend on the delta arithmetic above.
  EXPECT_EQ(other_case_of(0xDF), 0x1E9Eu);
  EXPECT_EQ(other_case_of(0x3C2), 0x3C3u);
  EXPECT_EQ(other_case_of(0x3B9), 0x345u);
  EXPECT_EQ(other_case_of('5'), static_cast<uint32_t>('5'));
}

TEST(UcdLookup, BooleanSets) {
  EXPECT_TRUE(has_property(0x0000, PROP_BOOLEAN, BPROP_ASCII));
  EXPECT_TRUE(has_property(0x007F, PROP_BOOLEAN, BPROP_ASCII));
  EXPECT_FALSE(has_property(0x0080, PROP_BOOLEAN, BPROP_ASCII));
  // U+0000: exactly {ASCII}; U+10FFFF: exactly {Noncharacter_Code_Point}.
  unsigned zero = unicode_bool_set(0);
  // unicode_bool_set gives a word offset: properties 0 to 31 are bits of that word, and those from
  // 32 up are bits of the next. Comparing whole words, rather than one bit, shows that no other
  // property is set.
  EXPECT_EQ(bool_prop_sets[zero], 1u << BPROP_ASCII);
  EXPECT_EQ(bool_prop_sets[zero + 1], 0u);
  unsigned last = unicode_bool_set(0x10FFFF);
  EXPECT_EQ(bool_prop_sets[last], 0u);
  // Noncharacter_Code_Point has a number of 32 or more, so 32 is subtracted to find its bit in the
  // second word.
  EXPECT_EQ(bool_prop_sets[last + 1], 1u << (BPROP_NONCHARACTER_CODE_POINT - 32));
  EXPECT_TRUE(has_property(' ', PROP_BOOLEAN, BPROP_WHITE_SPACE));
  EXPECT_TRUE(has_property('f', PROP_BOOLEAN, BPROP_ASCII_HEX_DIGIT));
  EXPECT_TRUE(has_property(0x05BE, PROP_BOOLEAN, BPROP_DASH));
  EXPECT_TRUE(has_property('(', PROP_BOOLEAN, BPROP_BIDI_MIRRORED));
  EXPECT_TRUE(has_property(0x1F600, PROP_BOOLEAN, BPROP_EMOJI_PRESENTATION));
  EXPECT_TRUE(has_property(0x1F3FB, PROP_BOOLEAN, BPROP_EMOJI_MODIFIER));
  EXPECT_TRUE(has_property(0x1F1E6, PROP_BOOLEAN, BPROP_REGIONAL_INDICATOR));
  EXPECT_TRUE(has_property(0xFE0F, PROP_BOOLEAN, BPROP_VARIATION_SELECTOR));
  EXPECT_TRUE(has_property('a', PROP_BOOLEAN, BPROP_XID_START));
  // A digit may continue an identifier but not start one, so the two XID properties must differ
  // here.
  EXPECT_FALSE(has_property('1', PROP_BOOLEAN, BPROP_XID_START));
  EXPECT_TRUE(has_property('1', PROP_BOOLEAN, BPROP_XID_CONTINUE));
  EXPECT_FALSE(has_property('a', PROP_BOOLEAN, 64));  // beyond a set's two words
}

// value is 0 for the types that take no value.
struct PropCase {
  uint32_t c;
  unsigned type, value;
  bool expected;
};

TEST(UcdLookup, HasProperty) {
  const PropCase cases[] = {
      {0x10FFFF, PROP_ANY, 0, true},
      {'A', PROP_CASED_LETTER, 0, true},
      {0x1C5, PROP_CASED_LETTER, 0, true},   // Lt
      {0x2B0, PROP_CASED_LETTER, 0, false},  // Lm
      {'a', PROP_GROUP, CAT_GROUP_L, true},
      {'1', PROP_GROUP, CAT_GROUP_L, false},
      {'1', PROP_CATEGORY, CAT_ND, true},
      {0x0660, PROP_SCRIPT, SCRIPT_ARABIC, true},
      {0x0640, PROP_SCRIPT, SCRIPT_ARABIC, false},
      {0x0640, PROP_SCRIPT_EXT, SCRIPT_ARABIC, true},
      {0x0640, PROP_SCRIPT_EXT, SCRIPT_SYRIAC, true},
      {0x0640, PROP_SCRIPT_EXT, SCRIPT_OLD_UYGHUR, true},
      {0x0640, PROP_SCRIPT_EXT, SCRIPT_LATIN, false},
      {0x0660, PROP_SCRIPT_EXT, SCRIPT_ARABIC, true},
      {'a', PROP_SCRIPT_EXT, SCRIPT_LATIN, true},  // own script, no extension set
      {0x0640, PROP_SCRIPT_EXT, 200, false},
      {'_', PROP_WORD, 0, true},
      {0x0300, PROP_WORD, 0, true},
      {0x203F, PROP_WORD, 0, true},
      {'!', PROP_WORD, 0, false},
      {'_', PROP_ALNUM, 0, false},
      {0x0300, PROP_ALNUM, 0, false},
      {0x203F, PROP_ALNUM, 0, false},
      {0x00BD, PROP_ALNUM, 0, true},  // No
      {0x180E, PROP_SPACE, 0, true},
      {0x180E, PROP_POSIX_SPACE, 0, true},
      {0x0085, PROP_SPACE, 0, true},
      {0x200A, PROP_SPACE, 0, true},
      {0x200B, PROP_SPACE, 0, false},
      {0x3000, PROP_POSIX_SPACE, 0, true},
      {0x2029, PROP_SPACE, 0, true},
      {'x', PROP_SPACE, 0, false},
      {0x180E, PROP_POSIX_PRINT, 0, true},
      {0x180E, PROP_POSIX_GRAPH, 0, false},
      {0x061C, PROP_POSIX_PRINT, 0, false},
      {0x061C, PROP_POSIX_GRAPH, 0, false},
      {0x2067, PROP_POSIX_GRAPH, 0, false},
      {0x200B, PROP_POSIX_GRAPH, 0, true},
      {' ', PROP_POSIX_GRAPH, 0, false},
      {' ', PROP_POSIX_PRINT, 0, true},
      {0x2028, PROP_POSIX_PRINT, 0, false},  // Zl
      {0x0024, PROP_POSIX_PUNCT, 0, true},
      {0x00A2, PROP_POSIX_PUNCT, 0, false},
      {0x20AC, PROP_POSIX_PUNCT, 0, false},
      {0x00A1, PROP_POSIX_PUNCT, 0, true},  // Po
      {'F', PROP_POSIX_XDIGIT, 0, true},
      {'g', PROP_POSIX_XDIGIT, 0, false},
      {0xFF19, PROP_POSIX_XDIGIT, 0, true},
      {0xFF27, PROP_POSIX_XDIGIT, 0, false},
      {0xFF46, PROP_POSIX_XDIGIT, 0, true},
      {0x0040, PROP_UCN, 0, true},
      {0x0060, PROP_UCN, 0, true},
      {0x00A0, PROP_UCN, 0, true},
      {0x0041, PROP_UCN, 0, false},
      {0xD800, PROP_UCN, 0, false},
      {0xE000, PROP_UCN, 0, true},
      {0x05D0, PROP_BIDI_CLASS, BIDI_R, true},
      {0x05D0, PROP_BIDI_CLASS, BIDI_L, false},
      {'a', 18, 0, false},  // no such type
  };
  for (const PropCase &k : cases) {
    EXPECT_EQ(has_property(k.c, k.type, k.value), k.expected)
        << "U+" << std::hex << k.c << " type " << std::dec << k.type << " value " << k.value;
  }
}

// Passes the length without the closing zero byte, so an empty string is looked up with length 0.
bool lookup(const char *name, unsigned *type, unsigned *value) {
  return lookup_property_name(reinterpret_cast<const uint8_t *>(name), strlen(name), type, value);
}

TEST(UcdNames, TableIsSortedWithPerTypeCounts) {
  unsigned per_type[18] = {};
  for (unsigned i = 0; i < UCD_PROPERTY_NAME_COUNT; i++) {
    const property_name_entry &e = property_name_table[i];
    // Checked before the type is used as an index into per_type, which has 18 elements.
    ASSERT_LT(e.type, 18u);
    per_type[e.type]++;
    if (i > 0) {
      // Strictly less, so this rules out duplicate names as well as wrong order.
      EXPECT_LT(strcmp(property_name_pool + property_name_table[i - 1].name_offset,
                       property_name_pool + e.name_offset),
                0);
    }
    // 99 is no valid type, so a lookup that reports success without writing its results is
    // noticed.
    unsigned type = 99, value = 99;
    // Each name in the table must lead back to its own entry, including the first and the last,
    // where a search is most easily off by one.
    ASSERT_TRUE(lookup(property_name_pool + e.name_offset, &type, &value));
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(value, e.value);
  }
  // The index is the type number. The counts add up to 489, the size of the name table; a type
  // with 0 cannot be reached by name.
  const unsigned expected[18] = {1, 2, 7, 30, 186, 136, 1, 1, 1, 1, 0, 1, 23, 99, 0, 0, 0, 0};
  for (unsigned t = 0; t < 18; t++) EXPECT_EQ(per_type[t], expected[t]) << "type " << t;
}

// type and value are compared only when found is true.
struct NameCase {
  const char *name;
  bool found;
  unsigned type, value;
};

TEST(UcdNames, Lookup) {
  const NameCase cases[] = {
      {"any", true, PROP_ANY, 0},
      {"l&", true, PROP_CASED_LETTER, 0},
      {"lc", true, PROP_CASED_LETTER, 0},
      {"l", true, PROP_GROUP, CAT_GROUP_L},
      {"z", true, PROP_GROUP, CAT_GROUP_Z},
      {"lu", true, PROP_CATEGORY, CAT_LU},
      {"zs", true, PROP_CATEGORY, CAT_ZS},
      {"sc", true, PROP_CATEGORY, CAT_SC},
      {"latin", true, PROP_SCRIPT_EXT, SCRIPT_LATIN},
      {"latn", true, PROP_SCRIPT_EXT, SCRIPT_LATIN},
      {"han", true, PROP_SCRIPT_EXT, SCRIPT_HAN},
      {"hani", true, PROP_SCRIPT_EXT, SCRIPT_HAN},
      {"olduyghur", true, PROP_SCRIPT_EXT, SCRIPT_OLD_UYGHUR},
      {"unknown", true, PROP_SCRIPT, SCRIPT_UNKNOWN},
      {"zyyy", true, PROP_SCRIPT, SCRIPT_COMMON},
      {"qaac", true, PROP_SCRIPT_EXT, SCRIPT_COPTIC},
      {"qaai", true, PROP_SCRIPT, SCRIPT_INHERITED},
      {"zinh", true, PROP_SCRIPT, SCRIPT_INHERITED},
      {"inherited", true, PROP_SCRIPT, SCRIPT_INHERITED},
      {"nagm", true, PROP_SCRIPT, SCRIPT_NAG_MUNDARI},
      {"lana", true, PROP_SCRIPT, SCRIPT_TAI_THAM},
      {"xan", true, PROP_ALNUM, 0},
      {"xsp", true, PROP_SPACE, 0},
      {"xps", true, PROP_POSIX_SPACE, 0},
      {"xwd", true, PROP_WORD, 0},
      {"xuc", true, PROP_UCN, 0},
      {"bidial", true, PROP_BIDI_CLASS, BIDI_AL},
      {"bidiws", true, PROP_BIDI_CLASS, BIDI_WS},
      {"ascii", true, PROP_BOOLEAN, BPROP_ASCII},
      {"space", true, PROP_BOOLEAN, 49},
      {"wspace", true, PROP_BOOLEAN, 49},
      {"whitespace", true, PROP_BOOLEAN, 49},
      {"xids", true, PROP_BOOLEAN, BPROP_XID_START},
      {"", false, 0, 0},
      {"la", false, 0, 0},      // prefix of "lana" and "latin"
      {"latinx", false, 0, 0},  // "latin" is a prefix of it
      {"Latin", false, 0, 0},   // lookups are byte-exact
      {"zzzzz", false, 0, 0},
      {"aaa", false, 0, 0},
  };
  for (const NameCase &k : cases) {
    unsigned type = 99, value = 99;
    EXPECT_EQ(lookup(k.name, &type, &value), k.found) << k.name;
    if (k.found) {
      EXPECT_EQ(type, k.type) << k.name;
      EXPECT_EQ(value, k.value) << k.name;
    }
  }
  // Only `length` bytes are looked at: "lu" of "lux".
  unsigned type = 0, value = 0;
  EXPECT_TRUE(lookup_property_name(reinterpret_cast<const uint8_t *>("lux"), 2, &type, &value));
  EXPECT_EQ(value, CAT_LU);
}

}  // namespace
}  // namespace tavix
