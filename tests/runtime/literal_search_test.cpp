// SPDX-License-Identifier: BSD-3-Clause
// The literal-set and unit-class searches find exactly what a plain scan
// finds, over random sets and subjects, and read nothing beyond a subject
// that ends right before an inaccessible page.
#include "runtime/literal_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_test_helpers.h"
#include "support/test_rng.h"

namespace tavix {
namespace {

// The first position in [from, limit) where one of `strings` starts and
// ends by `end`.
const uint8_t *naive_find(const std::vector<std::string> &strings, const uint8_t *from,
                          const uint8_t *limit, const uint8_t *end) {
  for (const uint8_t *p = from; p < limit; p++)
    for (const std::string &s : strings)
      if (s.size() <= static_cast<size_t>(end - p) && std::memcmp(p, s.data(), s.size()) == 0)
        return p;
  return nullptr;
}

bool build(LiteralSet *set, const std::vector<std::string> &strings) {
  std::vector<const uint8_t *> ptrs;
  std::vector<uint8_t> lengths;
  for (const std::string &s : strings) {
    ptrs.push_back(reinterpret_cast<const uint8_t *>(s.data()));
    lengths.push_back(static_cast<uint8_t>(s.size()));
  }
  return literal_set_build(set, ptrs.data(), lengths.data(), strings.size());
}

// Runs every search over subjects of every length up to `max` that end at
// `end` and compares each with the plain scan.
void check_sets_ending_at(const uint8_t *end, size_t max) {
  const std::vector<std::vector<std::string>> sets = {
      {"ab"},
      {"zq"},
      {"abcabd"},
      {"xy", "yx"},
      {"river", "castle", "engine", "garden"},
      {"river", "castle", "engine", "garden", "silver", "window"},
      {"ab", "Ab", "aB", "AB"},
      {"b\xC3\xA9", "B\xC3\xA9"},
  };
  LiteralSet set;
  for (const auto &strings : sets) {
    ASSERT_TRUE(build(&set, strings));
    for (size_t n = 0; n <= max; n++) {
      const uint8_t *from = end - n;
      for (const uint8_t *limit : {end, from + n / 2})
        ASSERT_EQ(literal_set_find(set, from, limit, end), naive_find(strings, from, limit, end))
            << strings[0] << " length " << n;
    }
  }
  // A class of one range and one of scattered units (the shuffle scan).
  for (const char *members : {"abc", "acegiq\xC3\xA9"}) {
    uint8_t map[32] = {};
    for (const char *m = members; *m != 0; m++) {
      const uint8_t u = static_cast<uint8_t>(*m);
      map[u / 8] |= static_cast<uint8_t>(1u << (u % 8));
    }
    UnitClass cls;
    unit_class_build(&cls, map);
    ASSERT_EQ(cls.ranges, members[1] == 'b' ? 1 : 0);
    for (size_t n = 0; n <= max; n++) {
      const uint8_t *from = end - n;
      for (const bool inside : {true, false}) {
        const uint8_t *want = from;
        while (want < end && (std::strchr(members, *want) != nullptr && *want != 0) != inside)
          want++;
        ASSERT_EQ(unit_class_find(cls, from, end, inside), want) << members << " length " << n;
      }
    }
  }
  for (size_t n = 0; n <= max; n++) {
    const uint8_t *from = end - n;
    const uint8_t *want = from;
    while (want < end && *want != 'z' && *want != 'y') want++;
    ASSERT_EQ(find_either_unit(from, end, 'z', 'y'), want) << n;
  }
}

TEST(LiteralSearch, AgreesWithAPlainScanOnRandomSetsAndSubjects) {
  tavix::testing::TestRng rng(4242);
  auto pick = [&](int n) { return static_cast<int>(rng.below(static_cast<uint32_t>(n))); };
  const char alphabet[] = "abcAB\xC3\xA9 ";
  LiteralSet set;
  for (int round = 0; round < 3000; round++) {
    std::vector<std::string> strings(1 + pick(round % 4 == 0 ? 32 : 5));
    for (std::string &s : strings)
      for (int k = 2 + pick(5); k > 0; k--) s += alphabet[pick(8)];
    ASSERT_TRUE(build(&set, strings));
    std::string subject;
    for (int k = pick(120); k > 0; k--) subject += alphabet[pick(8)];
    const uint8_t *b = reinterpret_cast<const uint8_t *>(subject.data());
    const uint8_t *e = b + subject.size();
    for (size_t from = 0; from <= subject.size(); from += 1 + pick(7)) {
      const uint8_t *limit = b + from + pick(static_cast<int>(subject.size() - from) + 1);
      ASSERT_EQ(literal_set_find(set, b + from, limit, e), naive_find(strings, b + from, limit, e))
          << "round " << round << " subject \"" << subject << "\" from " << from;
    }
  }
}

TEST(LiteralSearch, RefusesSetsOutsideItsBounds) {
  LiteralSet set;
  EXPECT_FALSE(build(&set, {}));
  EXPECT_FALSE(build(&set, {"a"}));
  EXPECT_FALSE(build(&set, {"ab", std::string(LITERAL_MAX_LENGTH + 1, 'x')}));
  EXPECT_FALSE(build(&set, std::vector<std::string>(LITERAL_MAX_STRINGS + 1, "ab")));
}

TEST(LiteralSearch, ClassesBecomeRangesWhenTheyHaveFewRuns) {
  struct Row {
    const char *members;
    unsigned ranges;
  } rows[] = {{"0123456789", 1}, {"abcxyzABC", 3}, {"acegi", 0}, {"", 0}};
  for (const Row &row : rows) {
    uint8_t map[32] = {};
    for (const char *m = row.members; *m != 0; m++)
      map[static_cast<uint8_t>(*m) / 8] |= static_cast<uint8_t>(1u << (*m % 8));
    UnitClass cls;
    unit_class_build(&cls, map);
    EXPECT_EQ(cls.ranges, row.ranges) << row.members;
    const std::string subject = std::string(40, '-') + "q" + row.members;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(subject.data());
    const size_t want = row.members[0] == 0 ? subject.size() : 41;
    EXPECT_EQ(unit_class_find(cls, b, b + subject.size(), true) - b, static_cast<long>(want));
  }
}

TEST(LiteralSearch, ReadsNothingBeyondASubjectAtAPageEnd) {
  const testing::GuardedPage page("xxabcabxyzAbaBq\xC3\xA9 river castleab");
  check_sets_ending_at(page.end(), 80);
}

}  // namespace
}  // namespace tavix
