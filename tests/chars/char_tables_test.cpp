// SPDX-License-Identifier: BSD-3-Clause
// Character tables: the built-in set, tavix_maketables_8 in the C locale and
// in another locale, and the memory the tables are made with.
#include "chars/char_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>

#include "support/failing_allocator.h"
#include "tavix.h"

namespace tavix {
namespace {

// Checks the character tables against independent expectations, reading them through the
// table_lower, table_flip, table_ctype and table_in_class accessors. Built-in data is compared
// with a freshly made set, with sample rows and with range formulas; made sets are compared with
// the C library's own answers. Because tavix_maketables_8 reads the process-wide locale, setlocale
// has to come before it. A made set goes back through tavix_maketables_free_8 with the same
// context, null or not, that made it.
TEST(CharTables, MadeInTheCLocaleEqualTheBuiltInSet) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const uint8_t *made = tavix_maketables_8(nullptr);
  ASSERT_NE(made, nullptr);
  for (size_t i = 0; i < TABLES_LENGTH; i++) {
    ASSERT_EQ(made[i], builtin_tables[i]) << "byte " << i;
  }
  tavix_maketables_free_8(nullptr, made);
}

TEST(CharTables, BuiltInEntries) {
  const uint8_t *t = builtin_tables;
  struct Case {
    uint8_t c, lower, flip, type;
  };
  // The type column is a sum of bits: 'A' is 0x12, and 'a' is 0x16 because lower case adds 0x04.
  // '5' is 0x18, sharing only 0x10 with the letters, and that bit alone is what '_' carries.
  const Case cases[] = {
      {'a', 'a', 'A', 0x16},    {'A', 'a', 'a', 0x12},    {'z', 'z', 'Z', 0x16},
      {'Z', 'z', 'z', 0x12},    {'5', '5', '5', 0x18},    {'7', '7', '7', 0x18},
      {'_', '_', '_', 0x10},    {' ', ' ', ' ', 0x01},    {'\t', '\t', '\t', 0x01},
      {'\r', '\r', '\r', 0x01}, {'@', '@', '@', 0x00},    {'[', '[', '[', 0x00},
      {0x00, 0x00, 0x00, 0x00}, {0xC0, 0xC0, 0xC0, 0x00}, {0xE9, 0xE9, 0xE9, 0x00},
      {0xFF, 0xFF, 0xFF, 0x00},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(table_lower(t, c.c), c.lower) << int{c.c};
    EXPECT_EQ(table_flip(t, c.c), c.flip) << int{c.c};
    EXPECT_EQ(table_ctype(t, c.c), c.type) << int{c.c};
  }
}

// Membership of each class bitmap over all 256 characters, against the
// written-out description of the C locale.
TEST(CharTables, BuiltInClassBitmaps) {
  auto between = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the loop
  // would never end.
  for (unsigned c = 0; c < 256; c++) {
    const bool upper = between(c, 'A', 'Z'), lower = between(c, 'a', 'z');
    const bool digit = between(c, '0', '9'), alnum = upper || lower || digit;
    const bool graph = between(c, 0x21, 0x7E);
    struct Expect {
      size_t cbit;
      bool in;
    };
    // Classes overlap, so one character may be expected in several. '_' (0x5F) is in word, graph,
    // print and punct, since punct excludes only alphanumerics; tab (0x09) is in both space and
    // cntrl.
    const Expect expect[] = {
        {CBIT_SPACE, between(c, 0x09, 0x0D) || c == 0x20},
        {CBIT_XDIGIT, digit || between(c, 'a', 'f') || between(c, 'A', 'F')},
        {CBIT_DIGIT, digit},
        {CBIT_UPPER, upper},
        {CBIT_LOWER, lower},
        {CBIT_WORD, alnum || c == '_'},
        {CBIT_GRAPH, graph},
        {CBIT_PRINT, between(c, 0x20, 0x7E)},
        {CBIT_PUNCT, graph && !alnum},
        {CBIT_CNTRL, c <= 0x1F || c == 0x7F},
    };
    for (const Expect &e : expect) {
      EXPECT_EQ(table_in_class(builtin_tables, e.cbit, c), e.in)
          << "class " << e.cbit << " char " << c;
    }
  }
}

// In a locale with letters above 0x7F, the made tables follow it, and the
// underscore stays a word character.
TEST(CharTables, FollowTheCurrentLocale) {
  const char *names[] = {"C.UTF-8", "en_US.ISO-8859-1", "de_DE.ISO-8859-1", "fr_FR.ISO-8859-1",
                         "en_US.UTF-8"};
  bool any = false;
  for (const char *name : names) {
    // A failed setlocale leaves the previous locale in force, so going on would test that one
    // under the wrong name.
    if (std::setlocale(LC_CTYPE, name) == nullptr) continue;
    any = true;
    const uint8_t *made = tavix_maketables_8(nullptr);
    ASSERT_NE(made, nullptr);
    for (int c = 0; c < 256; c++) {
      EXPECT_EQ(table_lower(made, c), static_cast<uint8_t>(std::tolower(c))) << name << " " << c;
      const bool alpha = std::isalpha(c) != 0;
      EXPECT_EQ((table_ctype(made, c) & CTYPE_LETTER) != 0, alpha) << name << " " << c;
    }
    EXPECT_TRUE(table_in_class(made, CBIT_WORD, '_')) << name;
    EXPECT_EQ(table_ctype(made, '_') & CTYPE_WORD, CTYPE_WORD) << name;
    tavix_maketables_free_8(nullptr, made);
  }
  // Restored before the skip, which returns from the test; later tests in this process would
  // otherwise inherit the last locale set.
  std::setlocale(LC_ALL, "C");
  if (!any) GTEST_SKIP() << "no locale other than C installed";
}

TEST(CharTables, MadeThroughTheGeneralContext) {
  testing::FailingAllocator fa;
  testing::for_each_allocation_failure(fa, [&] {
    const uint8_t *made = tavix_maketables_8(fa.general_context());
    EXPECT_EQ(made == nullptr, fa.injected());
    if (made != nullptr) {
      EXPECT_EQ(fa.live_bytes(), TABLES_LENGTH);  // no header in front
    }
    // Also reached with null, in the rounds where the allocation failed.
    tavix_maketables_free_8(fa.general_context(), made);
  });
}

}  // namespace
}  // namespace tavix
