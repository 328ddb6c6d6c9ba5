// SPDX-License-Identifier: BSD-3-Clause
// Sweeps every code point from U+0000 to U+10FFFF and checks the compiled
// tables against the Unicode data files themselves, read here independently
// of the generator: script, general category, grapheme break value, bidi
// class, script extensions, simple case folding and a sample of Boolean
// properties. Skipped when the data files are absent.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chars/ucd.h"
#include "ucd_data_files.h"

namespace tavix {
namespace {

using tavix_test::for_each_property_line;

// One past U+10FFFF, so a vector of this size can be indexed by any code point and the loops can
// stop with a plain less-than.
constexpr uint32_t kCodeSpace = 0x110000;

class UcdSweep : public testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so the tests below can open the data
  // files without checking for them again.
  void SetUp() override {
    std::string missing;
    if (!tavix_test::unicode_data_present(&missing)) {
      GTEST_SKIP() << "Unicode data file " << missing
                   << " not found (install unicode-data or set TAVIX_UNICODE_DATA_DIR)";
    }
  }

  // Looks a script up by a data-file name ("Old_Italic", "Arab").
  static unsigned script_number(const std::string &name) {
    // The lookup is byte-exact and knows only lower-case names without separators, so "Old_Italic"
    // has to become "olditalic" first.
    std::string key;
    for (char ch : name) {
      if (ch != '_' && ch != ' ' && ch != '-') key += static_cast<char>(tolower(ch));
    }
    unsigned type = 0, value = 0;
    bool found = lookup_property_name(reinterpret_cast<const uint8_t *>(key.data()), key.size(),
                                      &type, &value);
    // The name table files a script under one of two types, "latin" under PROP_SCRIPT_EXT but
    // "zyyy" under PROP_SCRIPT, and the value is the script number in both. ASSERT cannot be used
    // in a function that returns a value, so a miss is reported by name and the sweep goes on.
    EXPECT_TRUE(found && (type == PROP_SCRIPT || type == PROP_SCRIPT_EXT)) << name;
    return value;
  }
};

TEST_F(UcdSweep, ScriptsAndScriptExtensions) {
  std::vector<unsigned> script(kCodeSpace, SCRIPT_UNKNOWN);
  for_each_property_line("Scripts.txt", false, [&](uint32_t lo, uint32_t hi, const auto &f) {
    unsigned n = script_number(f[0]);
    for (uint32_t c = lo; c <= hi; c++) script[c] = n;
  });
  std::vector<std::vector<unsigned>> scx(kCodeSpace);
  for_each_property_line("ScriptExtensions.txt", false,
                         [&](uint32_t lo, uint32_t hi, const auto &f) {
                           std::vector<unsigned> set;
                           std::stringstream ss(f[0]);
                           std::string code;
                           while (ss >> code) set.push_back(script_number(code));
                           for (uint32_t c = lo; c <= hi; c++) scx[c] = set;
                         });
  unsigned failures = 0;
  for (uint32_t c = 0; c < kCodeSpace && failures < 10; c++) {
    const code_point_record &r = unicode_record_of(c);
    if (r.script_id != script[c]) {
      ADD_FAILURE() << "U+" << std::hex << c << " script " << std::dec << +r.script_id
                    << ", data file says " << script[c];
      failures++;
    }
    unsigned set = unicode_script_ext_set(c);
    if (scx[c].empty() != (set == 0)) {
      ADD_FAILURE() << "U+" << std::hex << c << " script-extension set presence";
      failures++;
      continue;
    }
    unsigned members = 0;
    for (unsigned s = 0; s < SCRIPT_EXT_SET_WORDS * 32; s++)
      members += ucd_bit_test(script_ext_sets, set, s);
    bool all = members == scx[c].size();
    for (unsigned s : scx[c]) all = all && ucd_bit_test(script_ext_sets, set, s);
    if (!all) {
      ADD_FAILURE() << "U+" << std::hex << c << " script-extension set differs";
      failures++;
    }
  }
}

TEST_F(UcdSweep, CategoriesAndCaseFolding) {
  // The position of a name is its category number, so the order must match the CAT_ constants.
  static const char *const names[CATEGORY_COUNT] = {
      "Cc", "Cf", "Cn", "Co", "Cs", "Ll", "Lm", "Lo", "Lt", "Lu", "Mc", "Me", "Mn", "Nd", "Nl",
      "No", "Pc", "Pd", "Pe", "Pf", "Pi", "Po", "Ps", "Sc", "Sk", "Sm", "So", "Zl", "Zp", "Zs"};
  std::map<std::string, unsigned> number;
  for (unsigned i = 0; i < CATEGORY_COUNT; i++) number[names[i]] = i;
  // UnicodeData.txt has no lines for unassigned code points; whatever it leaves out is Cn.
  std::vector<unsigned> category(kCodeSpace, CAT_CN);
  // This file has its own layout, split by semicolons: code point in field 0, name in field 1,
  // category in field 2. It is therefore parsed here by hand.
  std::ifstream in(tavix_test::unicode_data_dir() + "/UnicodeData.txt");
  std::string line;
  uint32_t range_start = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ';')) fields.push_back(field);
    uint32_t c = static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16));
    const std::string &name = fields[1];
    // Large blocks are given as a pair of lines, such as 4E00 "<CJK Ideograph, First>" and 9FFF
    // "<CJK Ideograph, Last>". The first line only records the start; the second fills the whole
    // range, both ends included.
    if (name.find(", First>") != std::string::npos) {
      range_start = c;
      continue;
    }
    uint32_t lo = name.find(", Last>") != std::string::npos ? range_start : c;
    // For an ordinary line lo equals c and the loop runs once. at() throws on an unknown category
    // name, where operator[] would quietly insert 0, the number of Cc.
    for (uint32_t k = lo; k <= c; k++) category[k] = number.at(fields[2]);
  }
  std::map<uint32_t, uint32_t> fold;
  // Statuses C and S together make up simple folding, one code point to one. F lines map to
  // several code points and T lines are for Turkic languages, so both are left out. Each line
  // names a single code point, which is why the upper end is ignored.
  for_each_property_line("CaseFolding.txt", false, [&](uint32_t lo, uint32_t, const auto &f) {
    if (f[0] == "C" || f[0] == "S") fold[lo] = static_cast<uint32_t>(std::stoul(f[1], nullptr, 16));
  });
  // A code point without an entry folds to itself.
  auto folded = [&](uint32_t c) {
    auto it = fold.find(c);
    return it == fold.end() ? c : it->second;
  };
  unsigned failures = 0;
  for (uint32_t c = 0; c < kCodeSpace && failures < 10; c++) {
    if (unicode_category(c) != category[c]) {
      ADD_FAILURE() << "U+" << std::hex << c << " category " << std::dec << unicode_category(c)
                    << ", data file says " << category[c];
      failures++;
    }
    // The partner is always caselessly equal, and every caselessly equal
    // pair is joined either by partners or by a caseless set.
    uint32_t partner = other_case_of(c);
    // A code point without a partner returns itself and is skipped. U+0345 has the partner U+03B9,
    // and both fold to U+03B9, so that pair passes.
    if (partner != c && folded(partner) != folded(c)) {
      ADD_FAILURE() << "U+" << std::hex << c << " partner U+" << partner << " folds differently";
      failures++;
    }
    // 'A' passes because its partner is its folding, 'a'. U+212A folds to 'k' but has no partner
    // of its own, so it passes only through its caseless set.
    if (folded(c) != c && other_case_of(c) != folded(c) && unicode_caseless_set(c) == 0) {
      ADD_FAILURE() << "U+" << std::hex << c << " is not joined to its folding";
      failures++;
    }
  }
}

TEST_F(UcdSweep, GraphemeBreakAndBidi) {
  static const char *const breaks[GRAPHEME_BREAK_COUNT] = {
      "CR",     "LF",      "Control",
      "Extend", "Prepend", "SpacingMark",
      "L",      "V",       "T",
      "LV",     "LVT",     "Regional_Indicator",
      "Other",  "ZWJ",     "Extended_Pictographic"};
  std::vector<int> gb(kCodeSpace, -1);
  for_each_property_line("auxiliary/GraphemeBreakProperty.txt", false,
                         [&](uint32_t lo, uint32_t hi, const auto &f) {
                           int n = -1;
                           for (unsigned i = 0; i < GRAPHEME_BREAK_COUNT; i++) {
                             if (f[0] == breaks[i]) n = static_cast<int>(i);
                           }
                           ASSERT_GE(n, 0) << f[0];
                           for (uint32_t c = lo; c <= hi; c++) gb[c] = n;
                         });
  for_each_property_line("emoji/emoji-data.txt", false,
                         [&](uint32_t lo, uint32_t hi, const auto &f) {
                           if (f[0] != "Extended_Pictographic") return;
                           for (uint32_t c = lo; c <= hi; c++) {
                             if (gb[c] < 0) gb[c] = GB_EXTENDED_PICTOGRAPHIC;
                           }
                         });
  static const char *const bidi_short[BIDI_CLASS_COUNT] = {
      "AL",  "AN",  "B",  "BN",  "CS",  "EN", "ES",  "ET",  "FSI", "L", "LRE", "LRI",
      "LRO", "NSM", "ON", "PDF", "PDI", "R",  "RLE", "RLI", "RLO", "S", "WS"};
  static const char *const bidi_long[BIDI_CLASS_COUNT] = {"Arabic_Letter",
                                                          "Arabic_Number",
                                                          "Paragraph_Separator",
                                                          "Boundary_Neutral",
                                                          "Common_Separator",
                                                          "European_Number",
                                                          "European_Separator",
                                                          "European_Terminator",
                                                          "First_Strong_Isolate",
                                                          "Left_To_Right",
                                                          "Left_To_Right_Embedding",
                                                          "Left_To_Right_Isolate",
                                                          "Left_To_Right_Override",
                                                          "Nonspacing_Mark",
                                                          "Other_Neutral",
                                                          "Pop_Directional_Format",
                                                          "Pop_Directional_Isolate",
                                                          "Right_To_Left",
                                                          "Right_To_Left_Embedding",
                                                          "Right_To_Left_Isolate",
                                                          "Right_To_Left_Override",
                                                          "Segment_Separator",
                                                          "White_Space"};
  std::vector<int> bidi(kCodeSpace, -1);
  for_each_property_line("extracted/DerivedBidiClass.txt", true,
                         [&](uint32_t lo, uint32_t hi, const auto &f) {
                           int n = -1;
                           for (unsigned i = 0; i < BIDI_CLASS_COUNT; i++) {
                             if (f[0] == bidi_short[i] || f[0] == bidi_long[i])
                               n = static_cast<int>(i);
                           }
                           ASSERT_GE(n, 0) << f[0];
                           for (uint32_t c = lo; c <= hi; c++) bidi[c] = n;
                         });
  unsigned failures = 0;
  for (uint32_t c = 0; c < kCodeSpace && failures < 10; c++) {
    unsigned expected_gb = gb[c] < 0 ? GB_OTHER : static_cast<unsigned>(gb[c]);
    if (unicode_grapheme_break(c) != expected_gb) {
      ADD_FAILURE() << "U+" << std::hex << c << " grapheme break " << std::dec
                    << unicode_grapheme_break(c) << ", data files say " << expected_gb;
      failures++;
    }
    if (static_cast<int>(unicode_bidi_class(c)) != bidi[c]) {
      ADD_FAILURE() << "U+" << std::hex << c << " bidi class " << std::dec << unicode_bidi_class(c)
                    << ", data file says " << bidi[c];
      failures++;
    }
  }
}

TEST_F(UcdSweep, BooleanPropertySample) {
  struct Sample {
    const char *file;
    const char *name;
    unsigned number;
  };
  const Sample samples[] = {
      {"PropList.txt", "White_Space", BPROP_WHITE_SPACE},
      {"PropList.txt", "Dash", BPROP_DASH},
      {"PropList.txt", "Noncharacter_Code_Point", BPROP_NONCHARACTER_CODE_POINT},
      {"PropList.txt", "Regional_Indicator", BPROP_REGIONAL_INDICATOR},
      {"PropList.txt", "Variation_Selector", BPROP_VARIATION_SELECTOR},
      {"DerivedCoreProperties.txt", "Alphabetic", BPROP_ALPHABETIC},
      {"DerivedCoreProperties.txt", "Changes_When_Casefolded", BPROP_CHANGES_WHEN_CASEFOLDED},
      {"DerivedCoreProperties.txt", "Grapheme_Link", BPROP_GRAPHEME_LINK},
      {"DerivedCoreProperties.txt", "XID_Start", BPROP_XID_START},
      {"DerivedCoreProperties.txt", "Uppercase", BPROP_UPPERCASE},
      {"extracted/DerivedBinaryProperties.txt", "Bidi_Mirrored", BPROP_BIDI_MIRRORED},
      {"emoji/emoji-data.txt", "Emoji_Modifier_Base", BPROP_EMOJI_MODIFIER_BASE},
      {"emoji/emoji-data.txt", "Extended_Pictographic", BPROP_EXTENDED_PICTOGRAPHIC},
  };
  for (const Sample &s : samples) {
    std::vector<bool> has(kCodeSpace, false);
    for_each_property_line(s.file, false, [&](uint32_t lo, uint32_t hi, const auto &f) {
      // One file holds many properties, so the other names are passed over, as are lines with
      // further fields, which are not plain yes/no properties.
      if (f.size() != 1 || f[0] != s.name) return;
      for (uint32_t c = lo; c <= hi; c++) has[c] = true;
    });
    // Counted afresh for each property, so one bad property does not hide the others.
    unsigned failures = 0;
    for (uint32_t c = 0; c < kCodeSpace && failures < 5; c++) {
      if (has_property(c, PROP_BOOLEAN, s.number) != has[c]) {
        ADD_FAILURE() << s.name << " at U+" << std::hex << c;
        failures++;
      }
    }
  }
  // ASCII is not taken from a data file; it is defined by its range. ASSERT stops at the first
  // mismatch.
  for (uint32_t c = 0; c < kCodeSpace; c++) {
    ASSERT_EQ(has_property(c, PROP_BOOLEAN, BPROP_ASCII), c < 0x80) << std::hex << c;
  }
}

}  // namespace
}  // namespace tavix
