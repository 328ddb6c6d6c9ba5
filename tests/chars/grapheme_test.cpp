// SPDX-License-Identifier: BSD-3-Clause
// Extended grapheme clusters: the join table's pairs, regional indicator
// pairing (bounded by the subject start), emoji ZWJ sequences, Hangul
// syllables, the character counter, and 8-bit mode.
#include "chars/grapheme.h"

#include <gtest/gtest.h>

#include <vector>

#include "chars/utf8.h"
#include "encode_chars.h"

namespace tavix {
namespace {

using tavix_test::encode_utf8;

// Splits `text` into clusters and returns each cluster's size in characters,
// as counted by grapheme_step.
std::vector<size_t> clusters(const std::vector<uint8_t> &text, bool utf) {
  std::vector<size_t> sizes;
  const uint8_t *start = text.data();
  const uint8_t *end = start + text.size();
  const uint8_t *p = start;
  while (p < end) {
    uint32_t c;
    p += read_char(p, utf, &c);
    size_t count = 1;
    p = grapheme_step(c, p, start, end, utf, &count);
    sizes.push_back(count);
  }
  return sizes;
}

struct ClusterCase {
  std::vector<uint32_t> chars;
  std::vector<size_t> sizes;
};

constexpr uint32_t kRI = 0x1F1E6;  // REGIONAL INDICATOR SYMBOL LETTER A

TEST(Grapheme, Clusters) {
  const ClusterCase cases[] = {
      {{'e', 0x301}, {2}},
      {{0x0D, 0x0A}, {2}},
      {{0x0A, 0x0D}, {1, 1}},
      {{0x0D, 0x301}, {1, 1}},        // CR joins only LF
      {{'a', 0x07, 'b'}, {1, 1, 1}},  // controls always break
      {{kRI, kRI + 1, kRI + 2, kRI + 3}, {2, 2}},
      {{kRI, kRI + 1, kRI + 2}, {2, 1}},
      {{'a', kRI, kRI + 1, kRI + 2, kRI + 3, kRI + 4}, {1, 2, 2, 1}},
      {{0x1F468, 0x200D, 0x1F469}, {3}},           // pictograph ZWJ pictograph
      {{0x1F468, 0x1F3FB, 0x200D, 0x1F469}, {4}},  // with a skin-tone modifier
      {{0x1F600, 0x1F600}, {2}},                   // adjacent pictographs join in this table
      {{'a', 0x200D, 0x1F469}, {2, 1}},            // ZWJ after a letter does not join a pictograph
      {{0xAC00, 0x11A8}, {2}},                     // LV T
      {{0xAC01, 0x1161}, {1, 1}},                  // LVT V
      {{0x1100, 0x1161, 0x11A8}, {3}},             // L V T
      {{0x1100, 0xAC00, 0x1161, 0x11A8}, {4}},     // L LV V T
      {{0x0600, '1', 'x'}, {2, 1}},                // Prepend joins the next character
      {{0x0915, 0x093F}, {2}},                     // SpacingMark
      {{'x'}, {1}},
  };
  for (const ClusterCase &k : cases) {
    std::vector<size_t> got = clusters(encode_utf8(k.chars), true);
    EXPECT_EQ(got, k.sizes) << "first character U+" << std::hex << k.chars[0];
  }
}

TEST(Grapheme, EightBitMode) {
  const std::vector<uint8_t> text = {'a', 0x0D, 0x0A, 'b', 0x0A, 0x0D, 0xE9};
  EXPECT_EQ(clusters(text, false), (std::vector<size_t>{1, 2, 1, 1, 1, 1}));
}

TEST(Grapheme, RegionalIndicatorsCountBackOnlyToTheSubjectStart) {
  std::vector<uint8_t> text = encode_utf8({kRI, kRI + 1, kRI + 2});
  const uint8_t *second = text.data() + 4;
  const uint8_t *third = text.data() + 8;
  const uint8_t *end = text.data() + text.size();
  // From the whole subject the second indicator is paired with the first,
  // so it does not join the third.
  EXPECT_EQ(grapheme_step(kRI + 1, third, text.data(), end, true, nullptr), third);
  // With the subject starting at the second, it pairs with the third.
  EXPECT_EQ(grapheme_step(kRI + 1, third, second, end, true, nullptr), end);
}

TEST(Grapheme, CounterAndEnd) {
  std::vector<uint8_t> text = encode_utf8({'e', 0x301, 0x302, 'f'});
  const uint8_t *end = text.data() + text.size();
  size_t count = 10;
  const uint8_t *after = grapheme_step('e', text.data() + 1, text.data(), end, true, &count);
  EXPECT_EQ(after, text.data() + 5);
  EXPECT_EQ(count, 12u);  // two characters added after the first
  // At the subject end the position comes back unchanged.
  EXPECT_EQ(grapheme_step('f', end, text.data(), end, true, &count), end);
  EXPECT_EQ(count, 12u);
}

TEST(Grapheme, BackingOff) {
  // e U+0301 U+0302 f: backing off from the end gives back f alone, then the
  // whole accented e; never before the limit.
  std::vector<uint8_t> text = encode_utf8({'a', 'e', 0x301, 0x302, 'f'});
  const uint8_t *begin = text.data();
  const uint8_t *end = begin + text.size();
  EXPECT_EQ(grapheme_back(end, begin, true), end - 1);
  EXPECT_EQ(grapheme_back(end - 1, begin, true), begin + 1);
  EXPECT_EQ(grapheme_back(end - 1, begin + 2, true), begin + 2);  // limit inside the cluster
  EXPECT_EQ(grapheme_back(begin + 1, begin, true), begin);
  const std::vector<uint8_t> crlf = {'x', 0x0D, 0x0A};
  EXPECT_EQ(grapheme_back(crlf.data() + 3, crlf.data(), false), crlf.data() + 1);
}

TEST(Grapheme, JoinTableRows) {
  // Each row is the set of right values that follow the left one without a break.
  EXPECT_TRUE(grapheme_joins(GB_CR, GB_LF));
  EXPECT_FALSE(grapheme_joins(GB_LF, GB_CR));
  EXPECT_FALSE(grapheme_joins(GB_PREPEND, GB_CONTROL));
  EXPECT_TRUE(grapheme_joins(GB_PREPEND, GB_PREPEND));
  EXPECT_FALSE(grapheme_joins(GB_PREPEND, GB_EXTENDED_PICTOGRAPHIC));
  EXPECT_TRUE(grapheme_joins(GB_EXTENDED_PICTOGRAPHIC, GB_EXTENDED_PICTOGRAPHIC));
  EXPECT_FALSE(grapheme_joins(GB_ZWJ, GB_EXTENDED_PICTOGRAPHIC));
  for (unsigned left = 0; left < GRAPHEME_BREAK_COUNT; left++) {
    EXPECT_EQ(grapheme_join[left] >> GRAPHEME_BREAK_COUNT, 0u) << left;
    if (left > GB_CONTROL && left != GB_REGIONAL_INDICATOR) {
      EXPECT_TRUE(grapheme_joins(left, GB_EXTEND)) << left;  // nothing breaks before Extend
    }
  }
}

}  // namespace
}  // namespace tavix
