// SPDX-License-Identifier: BSD-3-Clause
// The name table insertion order and the recursion-target resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/compile_driver.h"
#include "compile/walk.h"
#include "tavix.h"

namespace tavix {
namespace {

std::vector<std::string> table_after(const std::vector<std::pair<std::string, unsigned>> &names) {
  size_t slot = 0;
  for (const auto &n : names) slot = std::max(slot, n.first.size() + NAME_ENTRY_OVERHEAD);
  std::vector<uint8_t> table(slot * names.size(), 0xEE);
  for (unsigned i = 0; i < names.size(); ++i) {
    const auto &n = names[i];
    add_name(table.data(), slot, i, reinterpret_cast<const uint8_t *>(n.first.data()),
             n.first.size(), n.second);
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const uint8_t *e = table.data() + i * slot;
    std::string s = std::to_string(get_u16(e)) + ":";
    for (size_t k = 2; k < slot; ++k) s += e[k] == 0 ? std::string(".") : std::string(1, e[k]);
    out.push_back(s);
  }
  return out;
}

TEST(NameTable, SortedWithPrefixFirstAndDuplicatesInOrder) {
  // The documented example: ab (group 2) then a (group 1).
  EXPECT_EQ(table_after({{"ab", 2}, {"a", 1}}), (std::vector<std::string>{"1:a..", "2:ab."}));
  EXPECT_EQ(table_after({{"zz", 1}, {"b", 2}, {"ba", 3}, {"a", 4}}),
            (std::vector<std::string>{"4:a..", "2:b..", "3:ba.", "1:zz."}));
  // A shared name keeps the order in which its groups were met.
  EXPECT_EQ(table_after({{"x", 3}, {"w", 1}, {"x", 2}, {"x", 5}}),
            (std::vector<std::string>{"1:w.", "3:x.", "2:x.", "5:x."}));
  // Unsigned comparison: a byte above 0x7F sorts after ASCII.
  EXPECT_EQ(table_after({{"\xC3\xA9", 1}, {"e", 2}}),
            (std::vector<std::string>{"2:e..", "1:\xC3\xA9."}));
}

// A program with `groups` capturing groups (a), calls given by number in
// `calls` after them, and the resolved distances checked against the
// groups' openings.
TEST(Recursion, CallsResolveToGroupOpenings) {
  const unsigned groups = 12;
  std::vector<uint8_t> p = {OPC_GROUP, 0, 0};
  std::vector<size_t> opening(groups + 1);
  for (unsigned n = 1; n <= groups; ++n) {
    opening[n] = p.size();
    for (uint8_t b :
         {uint8_t{OPC_CAPTURE}, uint8_t{0}, uint8_t{7}, uint8_t{0}, static_cast<uint8_t>(n),
          uint8_t{OPC_LIT}, uint8_t{'a'}, uint8_t{OPC_GROUP_END}, uint8_t{0}, uint8_t{7}}) {
      p.push_back(b);
    }
  }
  // Forward and backward calls, repeats that hit the cache, more than eight
  // distinct groups so that entries are evicted, and the whole pattern.
  const std::vector<unsigned> calls = {2, 1, 12, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, 12, 0, 1, 11};
  std::vector<size_t> call_at;
  for (unsigned n : calls) {
    call_at.push_back(p.size());
    for (uint8_t b : {uint8_t{OPC_CALL_GROUP}, uint8_t{0}, static_cast<uint8_t>(n)}) p.push_back(b);
  }
  const unsigned link = static_cast<unsigned>(p.size());
  put_u16(p.data() + 1, link);
  for (uint8_t b : {uint8_t{OPC_GROUP_END}, static_cast<uint8_t>(link >> 8),
                    static_cast<uint8_t>(link), uint8_t{OPC_STOP}}) {
    p.push_back(b);
  }
  ASSERT_EQ(resolve_recursions(p.data(), false), 0);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(get_u16(p.data() + call_at[i] + 1), calls[i] == 0 ? 0u : opening[calls[i]])
        << "call " << i << " of group " << calls[i];
  }
}

TEST(Recursion, MissingGroupIsAnInternalError) {
  uint8_t p[] = {OPC_GROUP, 0, 6, OPC_CALL_GROUP, 0, 1, OPC_GROUP_END, 0, 6, OPC_STOP};
  EXPECT_EQ(resolve_recursions(p, false), TAVIX_CERR_GROUP_NOT_FOUND);
}

}  // namespace
}  // namespace tavix
