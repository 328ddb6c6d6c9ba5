// SPDX-License-Identifier: BSD-3-Clause
// Extended classes: the bitmap and no-bitmap answers below 256, negation,
// single, range and property items, POSIX property items, and the refusal of
// property types that may not appear in a class.
#include "chars/xclass.h"

#include <gtest/gtest.h>

#include <vector>

#include "chars/ucd.h"
#include "encode_chars.h"

namespace tavix {
namespace {

// Builds extended-class data (from the flags byte on).
class ClassBuilder {
 public:
  explicit ClassBuilder(uint8_t flags) { data_.push_back(flags); }
  ClassBuilder &map(std::initializer_list<uint32_t> bits) {
    data_[0] |= XCLASS_HAS_MAP;
    size_t at = data_.size();
    data_.resize(at + XCLASS_MAP_SIZE, 0);
    for (uint32_t b : bits) data_[at + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    return *this;
  }
  ClassBuilder &single(uint32_t c) {
    data_.push_back(XITEM_SINGLE);
    put(c);
    return *this;
  }
  ClassBuilder &range(uint32_t a, uint32_t b) {
    data_.push_back(XITEM_RANGE);
    put(a);
    put(b);
    return *this;
  }
  ClassBuilder &prop(bool positive, unsigned type, unsigned value) {
    data_[0] |= XCLASS_HAS_PROPS;
    data_.push_back(positive ? XITEM_PROP : XITEM_NOTPROP);
    data_.push_back(static_cast<uint8_t>(type));
    data_.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  std::vector<uint8_t> end() {
    data_.push_back(XITEM_END);
    return data_;
  }

 private:
  void put(uint32_t c) {
    std::vector<uint8_t> bytes = tavix_test::encode_utf8({c});
    data_.insert(data_.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> data_;
};

struct Probe {
  uint32_t c;
  bool expected;
};

void check(const std::vector<uint8_t> &data, std::initializer_list<Probe> probes,
           const char *what) {
  for (const Probe &p : probes) {
    EXPECT_EQ(xclass_match(p.c, data.data()), p.expected) << what << ": U+" << std::hex << p.c;
  }
}

TEST(Xclass, RangesWithoutBitmap) {
  check(ClassBuilder(XCLASS_NEGATED).range(0x100, 0x200).end(),
        {{0x00, true},
         {0x41, true},
         {0xFF, true},
         {0x100, false},
         {0x150, false},
         {0x200, false},
         {0x201, true},
         {0x10FFFF, true}},
        "negated range");
  check(ClassBuilder(0).range(0x100, 0x200).end(),
        {{0x41, false}, {0xFF, false}, {0x150, true}, {0x201, false}}, "range");
  check(ClassBuilder(0).single(0x20AC).range(0x1F600, 0x1F64F).single(0x10FFFF).end(),
        {{0x20AC, true},
         {0x20AD, false},
         {0x1F600, true},
         {0x1F64F, true},
         {0x1F650, false},
         {0x10FFFF, true}},
        "singles and a four-byte range");
}

TEST(Xclass, BitmapAnswersBelow256) {
  // A negated class without properties stores its map inverted: the bit is
  // the answer as it stands.
  std::vector<uint8_t> negated =
      ClassBuilder(XCLASS_NEGATED).map({'a', 0xE9}).range(0x100, 0x17F).end();
  check(negated, {{'a', true}, {'b', false}, {0xE9, true}, {0x100, false}, {0x180, true}},
        "negated with map");
  std::vector<uint8_t> plain = ClassBuilder(0).map({'a', 0xFF}).single(0x3B1).end();
  check(plain, {{'a', true}, {0xFF, true}, {'b', false}, {0x3B1, true}, {0x3B2, false}}, "map");
}

TEST(Xclass, PropertyItems) {
  check(ClassBuilder(XCLASS_NEGATED).prop(true, PROP_GROUP, CAT_GROUP_L).end(),
        {{'a', false}, {'1', true}, {0x3B1, false}, {0x4E00, false}, {0x0660, true}},
        "negated \\p{L}");
  check(ClassBuilder(0).prop(false, PROP_GROUP, CAT_GROUP_L).end(), {{'a', false}, {'1', true}},
        "\\P{L}");
  // With properties, a set map bit is a match of the un-negated class, and a
  // clear bit falls through to the items.
  std::vector<uint8_t> mixed =
      ClassBuilder(XCLASS_NEGATED).map({'_'}).prop(true, PROP_CATEGORY, CAT_ND).end();
  check(mixed, {{'_', false}, {'5', false}, {0x0661, false}, {'x', true}, {0x3B1, true}},
        "[^_\\d] in UCP mode");
  check(ClassBuilder(0).single(0x100).prop(true, PROP_SCRIPT_EXT, SCRIPT_ARABIC).end(),
        {{0x100, true}, {0x0640, true}, {0x0627, true}, {'a', false}}, "single then script");
}

TEST(Xclass, PosixPropertyItems) {
  check(ClassBuilder(0).prop(true, PROP_POSIX_GRAPH, 0).end(),
        {{0x061C, false}, {0x200B, true}, {0x180E, false}, {'a', true}, {' ', false}}, "graph");
  check(ClassBuilder(0).prop(true, PROP_POSIX_PRINT, 0).end(),
        {{0x180E, true}, {0x061C, false}, {' ', true}}, "print");
  check(ClassBuilder(0).prop(true, PROP_POSIX_PUNCT, 0).end(),
        {{0x24, true}, {0x20AC, false}, {'!', true}}, "punct");
  check(ClassBuilder(0).prop(true, PROP_POSIX_XDIGIT, 0).end(),
        {{'a', true}, {0xFF21, true}, {'g', false}}, "xdigit");
}

TEST(Xclass, InvalidPropertyTypeEndsWithFalse) {
  // PROP_CASELESS_SET is refused even in a negated class, and the items
  // after it are not read.
  check(ClassBuilder(XCLASS_NEGATED).prop(true, PROP_CASELESS_SET, 100).end(),
        {{0x212A, false}, {'x', false}, {0x300, false}}, "negated caseless set");
  check(ClassBuilder(0).prop(true, PROP_BOOLEAN + 5, 0).single(0x300).end(), {{0x300, false}},
        "type above PROP_POSIX_XDIGIT");
  // An earlier deciding item wins before the bad one is reached.
  check(ClassBuilder(0).single(0x300).prop(true, PROP_CASELESS_SET, 100).end(),
        {{0x300, true}, {0x301, false}}, "decided before the bad item");
}

}  // namespace
}  // namespace tavix
