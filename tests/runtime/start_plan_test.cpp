// SPDX-License-Identifier: BSD-3-Clause
// The start plan worked out from compiled programs: which literal prefixes,
// required string and leading run it finds, and where it finds none.
#include "runtime/start_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime_test_helpers.h"
#include "tavix.h"

namespace tavix {
namespace {

using tavix::testing::CodePtr;
using tavix::testing::compile_pattern;

std::vector<std::string> strings_of(const LiteralSet &set) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < set.count; i++)
    out.emplace_back(reinterpret_cast<const char *>(set.bytes[i]), set.length[i]);
  std::sort(out.begin(), out.end());
  return out;
}

std::string run_units(const UnitClass &run) {
  std::string out;
  for (unsigned u = 0; u < 256; u++)
    if ((run.map[u / 8] >> (u % 8)) & 1u) out += static_cast<char>(u);
  return out;
}

struct Row {
  const char *pattern;
  uint32_t options;
  std::vector<std::string> prefixes;  // empty: none
  const char *required;               // null: none
  const char *run;                    // null: none
};

TEST(StartPlan, FindsPrefixesRequiredStringsAndRuns) {
  const std::string word = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  const Row rows[] = {
      {"river|castle|engine", 0, {"castle", "engine", "river"}, nullptr, nullptr},
      {"https?://x", 0, {"http://x", "https://x"}, "://x", nullptr},
      {"(?:ab|cd)(?:ef|gh)", 0, {"abef", "abgh", "cdef", "cdgh"}, nullptr, nullptr},
      // A single prefix that holds the required string makes it redundant.
      {"\\bfoo(?=bar)\\b", 0, {"foo"}, nullptr, word.c_str()},
      {"(?i)lantern",
       0,
       {"LANT", "LANt", "LAnT", "LAnt", "LaNT", "LaNt", "LanT", "Lant", "lANT", "lANt", "lAnT",
        "lAnt", "laNT", "laNt", "lanT", "lant"},
       nullptr,
       nullptr},
      // о and с have three caseless forms each: the strings stop growing
      // before they would pass sixteen.
      {"(?i)\xD0\xBC\xD0\xBE\xD1\x81",
       TAVIX_UTF,
       {"\xD0\x9C\xD0\x9E", "\xD0\x9C\xD0\xBE", "\xD0\x9C\xE1\xB2\x82", "\xD0\xBC\xD0\x9E",
        "\xD0\xBC\xD0\xBE", "\xD0\xBC\xE1\xB2\x82"},
       nullptr,
       nullptr},
      {"[Hh]ello", 0, {"Hello", "hello"}, "ello", nullptr},
      {"ab+c", 0, {"ab"}, nullptr, nullptr},
      {"\\w+ing", 0, {}, "ing", word.c_str()},
      {"[a-c]*xyz", 0, {}, "xyz", "abc"},
      {"\\d{2,}-ab", 0, {}, "-ab", nullptr},
      {"x+yy", 0, {}, "yy", "x"},
      {"(?:abc){2}\\d", 0, {"abcabc"}, nullptr, nullptr},
      {"x\\d+abc", 0, {}, "abc", nullptr},
      // None: an empty alternative, a leading class, a bounded repeat, a
      // repeat inside a group, a second alternative.
      {"ab|", 0, {}, nullptr, nullptr},
      {"\\w{2,5}q", 0, {}, nullptr, nullptr},
      {"(\\w+)\\1", 0, {}, nullptr, nullptr},
      {"\\w+x|y", 0, {}, nullptr, nullptr},
      {"a|bc", 0, {}, nullptr, nullptr},
  };
  for (const Row &row : rows) {
    const CodePtr code = compile_pattern(row.pattern, row.options);
    ASSERT_NE(code, nullptr) << row.pattern;
    StartPlan plan;
    start_plan_build(&plan, code.get());
    start_plan_add_prefixes(&plan, code.get());
    EXPECT_TRUE(plan.usable) << row.pattern;
    EXPECT_EQ(plan.has_prefixes ? strings_of(plan.prefixes) : std::vector<std::string>{},
              row.prefixes)
        << row.pattern;
    EXPECT_EQ(plan.has_required ? strings_of(plan.required)[0] : std::string("-"),
              row.required != nullptr ? row.required : "-")
        << row.pattern;
    EXPECT_EQ(plan.has_run ? run_units(plan.run) : std::string("-"),
              row.run != nullptr ? row.run : "-")
        << row.pattern;
  }
}

TEST(StartPlan, CalloutsAndVerbsLeaveThePlanUnused) {
  for (const char *pattern : {"(?C1)river|castle", "river(*MARK:m)|castle", "\\w+(*SKIP)ing",
                              "\\w+(*COMMIT)x", "ab(*ACCEPT)cd", "abc(?C'text')"}) {
    const CodePtr code = compile_pattern(pattern);
    ASSERT_NE(code, nullptr) << pattern;
    StartPlan plan;
    start_plan_build(&plan, code.get());
    EXPECT_FALSE(plan.usable) << pattern;
    EXPECT_FALSE(plan.has_prefixes || plan.has_required || plan.has_run) << pattern;
  }
  const CodePtr each = compile_pattern("river", TAVIX_CALLOUT_EACH_ITEM);
  StartPlan plan;
  start_plan_build(&plan, each.get());
  EXPECT_FALSE(plan.usable);
}

}  // namespace
}  // namespace tavix
