// SPDX-License-Identifier: BSD-3-Clause
// Substrings by number and by name, lists, and the name-table lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/match_data.h"
#include "support/failing_allocator.h"
#include "tavix.h"
#include "util_helpers.h"

namespace tavix::testing {
namespace {

struct Matched {
  // Held on the heap so that its characters keep their address when a Matched is moved. A short
  // std::string stores its text inside the object, and moving it would leave the match data
  // pointing at the old place.
  std::unique_ptr<std::string> subject;  // the match data points into it
  CodePtr code;
  // Declared after subject and code, so it is destroyed before the two objects it refers to.
  MatchDataPtr md;
  int rc = 0;
};

// Compiles the pattern, runs one match and returns everything the substring calls need, kept alive
// together. A failed match is not an error here: callers read rc or check what the substring
// functions make of it.
Matched match(const std::string &pattern, const std::string &subject, uint32_t compile_options = 0,
              uint32_t pairs = 0, uint32_t match_options = 0) {
  Matched m;
  m.subject = std::make_unique<std::string>(subject);
  m.code = compile(pattern, compile_options);
  // With pairs at 0 the block has room for all groups of the pattern. A smaller explicit count
  // produces the case of a group that matched but has no pair.
  m.md.reset(pairs == 0 ? tavix_match_data_create_from_pattern_8(m.code.get(), nullptr)
                        : tavix_match_data_create_8(pairs, nullptr));
  // The match must run on the stored copy and not on the parameter, which may be a temporary that
  // is gone once the caller has its result.
  m.rc = tavix_match_8(m.code.get(), u8(*m.subject), m.subject->size(), 0, match_options,
                       m.md.get(), nullptr);
  return m;
}

struct NumberCase {
  const char *pattern;
  const char *subject;
  uint32_t pairs;  // 0: from the pattern
  uint32_t number;
  // The copy and get calls must return this same code.
  int expected;           // result of the length call
  const char *substring;  // when expected is 0
};

TEST(SubstringByNumber, LengthCopyAndGetAgree) {
  // Three failures are kept apart: unset for a group that took no part, unavailable for one
  // without a pair in the block, and unknown for a number the pattern does not have. The last is
  // decided by the pattern and not by the block, so number 4 of three groups is unknown even when
  // only two pairs exist.
  const NumberCase cases[] = {
      {"(a)|(b)", "b", 0, 0, 0, "b"},
      {"(a)|(b)", "b", 0, 1, TAVIX_RC_UNSET, nullptr},
      {"(a)|(b)", "b", 0, 2, 0, "b"},
      {"(a)|(b)", "b", 0, 3, TAVIX_RC_UNKNOWN_SUBSTRING, nullptr},
      // Two pairs for three groups: group 2 matched but does not fit.
      {"(a)(b)(c)", "abc", 2, 1, 0, "a"},
      {"(a)(b)(c)", "abc", 2, 2, TAVIX_RC_UNAVAILABLE, nullptr},
      {"(a)(b)(c)", "abc", 2, 4, TAVIX_RC_UNKNOWN_SUBSTRING, nullptr},
      {"x(a)?", "x", 0, 1, TAVIX_RC_UNSET, nullptr},
      {"q", "abc", 0, 0, TAVIX_RC_NO_MATCH, nullptr},
  };
  for (const NumberCase &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " number " + std::to_string(c.number));
    Matched m = match(c.pattern, c.subject, 0, c.pairs);
    size_t length = 12345;
    EXPECT_EQ(tavix_substring_length_bynumber_8(m.md.get(), c.number, &length), c.expected);
    EXPECT_EQ(tavix_substring_length_bynumber_8(m.md.get(), c.number, nullptr), c.expected);
    uint8_t buffer[16];
    size_t size = sizeof buffer;
    EXPECT_EQ(tavix_substring_copy_bynumber_8(m.md.get(), c.number, buffer, &size), c.expected);
    // Starts as null so that the free at the end of the loop also fits the rows where no string is
    // handed out.
    uint8_t *got = nullptr;
    size_t got_length = 0;
    EXPECT_EQ(tavix_substring_get_bynumber_8(m.md.get(), c.number, &got, &got_length), c.expected);
    if (c.expected == 0) {
      const std::string want(c.substring);
      EXPECT_EQ(length, want.size());
      EXPECT_EQ(size, want.size());
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer)), want);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(got), got_length), want);
      // The string ends in a zero that got_length does not count.
      EXPECT_EQ(got[got_length], 0);
    } else {
      EXPECT_EQ(size, sizeof buffer) << "size must be left alone on failure";
    }
    tavix_substring_free_8(got);
  }
}

TEST(SubstringByNumber, StartAfterEndIsEmpty) {
  // \K in a lookahead reports a match whose start lies after its end.
  tavix_compile_context *cc = tavix_compile_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_compile_extra_options_8(cc, TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK), 0);
  CodePtr code = compile("a(?=bc\\K)", 0, cc);
  tavix_compile_context_free_8(cc);
  MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
  ASSERT_EQ(tavix_match_8(code.get(), u8("abc"), 3, 0, 0, md.get(), nullptr), 1);
  size_t length = 99;
  // The end is 1 and \K has put the start at 3. Subtracting them as unsigned values would give an
  // enormous length, so the result must be 0, both here and in the list below.
  EXPECT_EQ(tavix_substring_length_bynumber_8(md.get(), 0, &length), 0);
  EXPECT_EQ(length, 0u);
  uint8_t **list = nullptr;
  size_t *lengths = nullptr;
  ASSERT_EQ(tavix_substring_list_get_8(md.get(), &list, &lengths), 0);
  EXPECT_EQ(lengths[0], 0u);
  EXPECT_STREQ(reinterpret_cast<char *>(list[0]), "");
  tavix_substring_list_free_8(list);
}

TEST(SubstringByNumber, CopyNeedsRoomForTheZero) {
  Matched m = match("b+", "abbbc");
  uint8_t buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  // "bbb" needs four units with its zero. Size 3 holds the letters alone and must be refused,
  // while size 4 is the smallest that works; size then comes back as 3, without the zero.
  size_t size = 3;
  EXPECT_EQ(tavix_substring_copy_bynumber_8(m.md.get(), 0, buffer, &size), TAVIX_RC_NO_MEMORY);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[0], 'z') << "nothing written on failure";
  size = 4;
  EXPECT_EQ(tavix_substring_copy_bynumber_8(m.md.get(), 0, buffer, &size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer)), "bbb");
  EXPECT_EQ(buffer[4], 'z') << "nothing written past the zero";
}

TEST(SubstringByNumber, PartialMatchGivesOnlyTheWholeMatch) {
  // The subject ends after "ab", so the match is partial and only pair 0 has a meaning. Group 1
  // and the list report the partial result itself instead of a string.
  Matched m = match("abc(d)", "xab", 0, 0, TAVIX_PARTIAL_FIRST);
  ASSERT_EQ(m.rc, TAVIX_RC_PARTIAL);
  uint8_t buffer[8];
  size_t size = sizeof buffer;
  EXPECT_EQ(tavix_substring_copy_bynumber_8(m.md.get(), 0, buffer, &size), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer)), "ab");
  EXPECT_EQ(tavix_substring_length_bynumber_8(m.md.get(), 1, nullptr), TAVIX_RC_PARTIAL);
  uint8_t **list = nullptr;
  EXPECT_EQ(tavix_substring_list_get_8(m.md.get(), &list, nullptr), TAVIX_RC_PARTIAL);
}

// A block as the DFA matcher leaves it: pair n is the n-th longest match.
TEST(SubstringByNumber, DfaFilledBlockAddressesMatches) {
  CodePtr code = compile("(?<n>a+)");
  const std::string subject = "aaa";
  struct Case {
    uint32_t pairs;
    int result;  // last_result: matches stored, 0 when the ovector was full
    uint32_t number;
    int expected;
  };
  // A number must be below the pair count, or it is unavailable, and below the number of stored
  // matches, or it is unset. With 4 pairs and 3 matches, number 3 fits the block but was not
  // filled. A result of 0 means that all pairs are in use, so with 3 pairs number 2 is still
  // valid.
  const Case cases[] = {
      {4, 3, 2, 0}, {4, 3, 3, TAVIX_RC_UNSET},       {3, 3, 3, TAVIX_RC_UNAVAILABLE},
      {3, 0, 2, 0}, {2, 3, 5, TAVIX_RC_UNAVAILABLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    MatchDataPtr md(tavix_match_data_create_8(c.pairs, nullptr));
    // The fields are set by hand to reach combinations without running a matcher. The pairs alone
    // do not show whether they hold groups or matches, so this mark decides how numbers are read.
    md->filled_by = MATCHER_DFA;
    md->matched_pattern = code.get();
    md->matched_subject = u8(subject);
    md->last_result = c.result;
    md->mark = nullptr;
    size_t *ov = match_data_ovector(md.get());
    for (uint32_t i = 0; i < c.pairs; ++i) {
      ov[2 * i] = 0;
      ov[2 * i + 1] = 3 - i;  // longest first
    }
    size_t length = 0;
    EXPECT_EQ(tavix_substring_length_bynumber_8(md.get(), c.number, &length), c.expected);
    if (c.expected == 0) {
      // Pair 0 has length 3 and each later one is shorter by one, so number 2 gives 1.
      EXPECT_EQ(length, 3 - c.number);
    }
    // In such a block a number selects a match and not a group, so a group name has nothing to
    // refer to and is refused, although the pattern does define n.
    EXPECT_EQ(tavix_substring_length_byname_8(md.get(), u8("n"), &length),
              TAVIX_RC_DFA_UNSUPPORTED_FUNCTION);
    uint8_t buffer[8];
    size_t size = sizeof buffer;
    EXPECT_EQ(tavix_substring_copy_byname_8(md.get(), u8("n"), buffer, &size),
              TAVIX_RC_DFA_UNSUPPORTED_FUNCTION);
  }
}

// The same rules through the DFA matcher itself: /(?<n>a+)/ on "aaa" at one
// start position has three matches, longest first (without
// auto-possessification, which would leave only the longest).
TEST(SubstringByNumber, AfterARealDfaMatch) {
  CodePtr code = compile("(?<n>a+)", TAVIX_NO_AUTO_POSSESS);
  const std::string subject = "aaa";
  int32_t workspace[100];
  struct Case {
    uint32_t pairs;
    int rc;         // matches stored, 0 when they did not all fit
    int number_2;   // length call for number 2 (0: length 1)
    int number_3;   // length call for number 3
    size_t listed;  // entries in the list
  };
  // With 4 pairs the three matches leave one pair over, so number 3 is unset; with 3 pairs it lies
  // outside the block. With 2 pairs the matcher returns 0, but the two longest matches are kept
  // and can still be read and listed.
  const Case cases[] = {
      {4, 3, 0, TAVIX_RC_UNSET, 3},
      {3, 3, 0, TAVIX_RC_UNAVAILABLE, 3},
      {2, 0, TAVIX_RC_UNAVAILABLE, TAVIX_RC_UNAVAILABLE, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pairs);
    MatchDataPtr md(tavix_match_data_create_8(c.pairs, nullptr));
    ASSERT_EQ(tavix_dfa_match_8(code.get(), u8(subject), subject.size(), 0, 0, md.get(), nullptr,
                                workspace, std::size(workspace)),
              c.rc);
    size_t length = 0;
    EXPECT_EQ(tavix_substring_length_bynumber_8(md.get(), 0, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(tavix_substring_length_bynumber_8(md.get(), 1, &length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(tavix_substring_length_bynumber_8(md.get(), 2, &length), c.number_2);
    if (c.number_2 == 0) {
      EXPECT_EQ(length, 1u);
    }
    EXPECT_EQ(tavix_substring_length_bynumber_8(md.get(), 3, &length), c.number_3);
    EXPECT_EQ(tavix_substring_length_byname_8(md.get(), u8("n"), &length),
              TAVIX_RC_DFA_UNSUPPORTED_FUNCTION);
    uint8_t **list = nullptr;
    ASSERT_EQ(tavix_substring_list_get_8(md.get(), &list, nullptr), 0);
    // The last entry is the shortest match that was stored: "a" when all three fit, "aa" when only
    // two did. The list itself ends with a null pointer.
    EXPECT_STREQ(reinterpret_cast<char *>(list[c.listed - 1]), c.listed == 3 ? "a" : "aa");
    EXPECT_EQ(list[c.listed], nullptr);
    tavix_substring_list_free_8(list);
  }
}

struct NameCase {
  const char *pattern;
  uint32_t options;
  const char *subject;
  uint32_t pairs;
  const char *name;
  int expected;
  const char *substring;
};

TEST(SubstringByName, FirstSetGroupOfTheNameWins) {
  // For a shared name the first group that is set supplies the text. If none can be read, the
  // error is unset when at least one of the groups has a pair, and unavailable when none has. With
  // 2 pairs, groups 1 and 2 give unset, while groups 2 and 3 give unavailable. The name is looked
  // up before the match result counts, so an unknown name stays unknown even after a failed match.
  const NameCase cases[] = {
      {"(?<n>a)|(?<n>b)", TAVIX_DUPNAMES, "b", 0, "n", 0, "b"},
      {"(?<n>a)|(?<n>b)", TAVIX_DUPNAMES, "a", 0, "n", 0, "a"},
      {"(?<n>a)|(?<n>b)", TAVIX_DUPNAMES, "b", 2, "n", TAVIX_RC_UNSET, nullptr},
      {"(x)(?<n>a)|(?<n>b)", TAVIX_DUPNAMES, "b", 2, "n", TAVIX_RC_UNAVAILABLE, nullptr},
      {"(?<first>a)(?<second>b)?", 0, "a", 0, "second", TAVIX_RC_UNSET, nullptr},
      {"(?<first>a)(?<second>b)?", 0, "ab", 0, "second", 0, "b"},
      {"(?<first>a)", 0, "a", 0, "firs", TAVIX_RC_UNKNOWN_SUBSTRING, nullptr},
      {"(?<first>a)", 0, "a", 0, "firstx", TAVIX_RC_UNKNOWN_SUBSTRING, nullptr},
      {"(?<first>a)", 0, "b", 0, "first", TAVIX_RC_NO_MATCH, nullptr},
      {"(?<first>a)", 0, "b", 0, "zzz", TAVIX_RC_UNKNOWN_SUBSTRING, nullptr},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject + " name " + c.name);
    Matched m = match(c.pattern, c.subject, c.options, c.pairs);
    size_t length = 0;
    EXPECT_EQ(tavix_substring_length_byname_8(m.md.get(), u8(c.name), &length), c.expected);
    uint8_t buffer[8];
    size_t size = sizeof buffer;
    EXPECT_EQ(tavix_substring_copy_byname_8(m.md.get(), u8(c.name), buffer, &size), c.expected);
    uint8_t *got = nullptr;
    EXPECT_EQ(tavix_substring_get_byname_8(m.md.get(), u8(c.name), &got, &length), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer)), c.substring);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(got), length), c.substring);
    }
    tavix_substring_free_8(got);
  }
}

TEST(NameTable, ScanAndNumberFromName) {
  // Groups are numbered by position, so bb is 1, a is 2, b is 3, the three dup groups are 4 to 6
  // and c is 7. Some names are prefixes of others, so a lookup that compared only part of a name
  // would return a wrong entry.
  CodePtr code =
      compile("(?<bb>x)(?<a>y)(?<b>z)(?<dup>1)(?<dup>2)(?<dup>3)(?<c>w)", TAVIX_DUPNAMES);
  struct Case {
    const char *name;
    int number;   // tavix_substring_number_from_name_8
    int entries;  // entries found by the scan (0: not found)
  };
  const Case cases[] = {
      {"a", 2, 1},
      {"b", 3, 1},
      {"bb", 1, 1},
      {"c", 7, 1},
      {"dup", TAVIX_RC_AMBIGUOUS_NAME, 3},
      {"", TAVIX_RC_UNKNOWN_SUBSTRING, 0},
      {"ba", TAVIX_RC_UNKNOWN_SUBSTRING, 0},
      {"d", TAVIX_RC_UNKNOWN_SUBSTRING, 0},
      {"dupe", TAVIX_RC_UNKNOWN_SUBSTRING, 0},
      {"zz", TAVIX_RC_UNKNOWN_SUBSTRING, 0},
  };
  int entry_size = 0;
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_NAME_ENTRY_SIZE, &entry_size), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tavix_substring_number_from_name_8(code.get(), u8(c.name)), c.number);
    const uint8_t *first = nullptr;
    const uint8_t *last = nullptr;
    const int rc = tavix_substring_nametable_scan_8(code.get(), u8(c.name), &first, &last);
    if (c.entries == 0) {
      EXPECT_EQ(rc, TAVIX_RC_UNKNOWN_SUBSTRING);
      continue;
    }
    // A successful scan returns the entry size, which is the step needed to walk from first to
    // last.
    ASSERT_EQ(rc, entry_size);
    // last points at the final matching entry and not past it, so one has to be added: three
    // entries of dup lie two steps apart.
    EXPECT_EQ((last - first) / entry_size + 1, c.entries);
    for (const uint8_t *e = first; e <= last; e += entry_size) {
      // Each entry starts with the group number in two bytes, high byte first, and the
      // zero-terminated name follows.
      EXPECT_STREQ(reinterpret_cast<const char *>(e + 2), c.name);
    }
    if (c.entries == 3) {
      // Entries of a shared name are in pattern order.
      EXPECT_EQ(first[0] * 256 + first[1], 4);
      EXPECT_EQ(last[0] * 256 + last[1], 6);
    }
  }
}

TEST(SubstringList, ListsTheSetPairs) {
  struct Case {
    const char *pattern;
    const char *subject;
    int expected;
    std::vector<std::string> entries;
  };
  // The list stops at the highest group that was set, so the unset group at the end of "(a)(x)?"
  // is left out. An unset group before a set one keeps its place as an empty string, because
  // otherwise the indexes would no longer be group numbers.
  const Case cases[] = {
      {"(a)(x)?", "a", 0, {"a", "a"}},
      {"(x)?(a)", "a", 0, {"a", "", "a"}},
      {"(x)?(a)", "b", TAVIX_RC_NO_MATCH, {}},
      {"", "", 0, {""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    Matched m = match(c.pattern, c.subject);
    // The lengths are optional, so the list is built both with and without asking for them.
    for (bool with_lengths : {false, true}) {
      uint8_t **list = nullptr;
      size_t *lengths = nullptr;
      EXPECT_EQ(tavix_substring_list_get_8(m.md.get(), &list, with_lengths ? &lengths : nullptr),
                c.expected);
      if (c.expected != 0) {
        EXPECT_EQ(list, nullptr);
        continue;
      }
      ASSERT_NE(list, nullptr);
      for (size_t i = 0; i < c.entries.size(); ++i) {
        ASSERT_NE(list[i], nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(list[i])), c.entries[i]);
        if (with_lengths) {
          EXPECT_EQ(lengths[i], c.entries[i].size());
        }
      }
      // The null pointer after the last string lets a caller walk the list without knowing its
      // length.
      EXPECT_EQ(list[c.entries.size()], nullptr);
      tavix_substring_list_free_8(list);
    }
  }
}

TEST(SubstringList, ResultsUseTheMatchDataMemoryAndOutliveIt) {
  FailingAllocator fa;
  CodePtr code = compile("(a)(b)");
  for_each_allocation_failure(fa, [&] {
    tavix_match_data *md = tavix_match_data_create_from_pattern_8(code.get(), fa.general_context());
    if (md == nullptr) return;
    // Three means the whole match and two groups. Any other result in this round leaves no strings
    // to fetch, so only the block is freed.
    if (tavix_match_8(code.get(), u8("ab"), 2, 0, 0, md, nullptr) != 3) {
      tavix_match_data_free_8(md);
      return;
    }
    uint8_t *string = nullptr;
    size_t length = 0;
    const int got = tavix_substring_get_bynumber_8(md, 2, &string, &length);
    uint8_t **list = nullptr;
    size_t *lengths = nullptr;
    const int listed = tavix_substring_list_get_8(md, &list, &lengths);
    // The block is freed before the strings are read, so they have to be copies that depend
    // neither on it nor on its pairs.
    tavix_match_data_free_8(md);
    if (got == 0) {
      EXPECT_STREQ(reinterpret_cast<char *>(string), "b");
    } else {
      EXPECT_EQ(got, TAVIX_RC_NO_MEMORY);
      // A refused allocation must leave the pointer null, since it is passed to the free call
      // below in either case.
      EXPECT_EQ(string, nullptr);
    }
    if (listed == 0) {
      EXPECT_STREQ(reinterpret_cast<char *>(list[0]), "ab");
      EXPECT_EQ(lengths[2], 1u);
    } else {
      EXPECT_EQ(listed, TAVIX_RC_NO_MEMORY);
    }
    tavix_substring_free_8(string);
    tavix_substring_list_free_8(list);
  });
  // Freeing null is allowed for both kinds of result, and the cleanup after a failed call depends
  // on it.
  tavix_substring_free_8(nullptr);
  tavix_substring_list_free_8(nullptr);
}

// Every substring call answers `expected` on `md` (and writes nothing out).
void expect_every_substring_call(tavix_match_data *md, int expected) {
  size_t length = 0;
  EXPECT_EQ(tavix_substring_length_bynumber_8(md, 0, &length), expected);
  uint8_t buffer[16];
  size_t size = sizeof buffer;
  EXPECT_EQ(tavix_substring_copy_bynumber_8(md, 1, buffer, &size), expected);
  uint8_t *string = nullptr;
  EXPECT_EQ(tavix_substring_get_bynumber_8(md, 1, &string, &length), expected);
  EXPECT_EQ(string, nullptr);
  EXPECT_EQ(tavix_substring_length_byname_8(md, u8("n"), &length), expected);
  size = sizeof buffer;
  EXPECT_EQ(tavix_substring_copy_byname_8(md, u8("n"), buffer, &size), expected);
  EXPECT_EQ(tavix_substring_get_byname_8(md, u8("n"), &string, &length), expected);
  uint8_t **list = nullptr;
  size_t *lengths = nullptr;
  EXPECT_EQ(tavix_substring_list_get_8(md, &list, &lengths), expected);
  EXPECT_EQ(list, nullptr);
}

// Allocates blocks full of a byte that reads as neither null nor zero, as
// an allocator that does not clear its memory may leave them.
void *dirty_allocate(size_t size, void *) {
  void *block = std::malloc(size);
  if (block != nullptr) std::memset(block, 0xA5, size);
  return block;
}
void plain_release(void *block, void *) {
  std::free(block);
}

// A new block reads as "no match yet" whatever the allocator left in it.
TEST(SubstringNewBlock, EveryCallAnswersNoMatch) {
  tavix_general_context *gc =
      tavix_general_context_create_8(dirty_allocate, plain_release, nullptr);
  ASSERT_NE(gc, nullptr);
  CodePtr code = compile("(?<n>a)");
  MatchDataPtr blocks[] = {MatchDataPtr(tavix_match_data_create_8(3, gc)),
                           MatchDataPtr(tavix_match_data_create_from_pattern_8(code.get(), gc))};
  for (MatchDataPtr &md : blocks) {
    ASSERT_NE(md, nullptr);
    expect_every_substring_call(md.get(), TAVIX_RC_NO_MATCH);
    EXPECT_EQ(tavix_get_mark_8(md.get()), nullptr);
    EXPECT_EQ(tavix_get_startchar_8(md.get()), 0u);
    const size_t *ovector = tavix_get_ovector_pointer_8(md.get());
    for (uint32_t i = 0; i < 2 * tavix_get_ovector_count_8(md.get()); ++i) {
      EXPECT_EQ(ovector[i], TAVIX_UNSET);
    }
  }
  EXPECT_EQ(tavix_match_data_create_from_pattern_8(nullptr, gc), nullptr);
  tavix_general_context_free_8(gc);
}

// A match whose subject copy cannot be allocated fails with -48, and the
// block then reads as that failure: the substring calls give -48 too
// instead of reading a match over a subject the block does not have.
TEST(SubstringAfterFailedCopy, CallsAnswerTheMatchsOwnFailure) {
  CodePtr code = compile("(?<n>a)b");
  const std::string subject = "xab";
  FailingAllocator fa;
  for (const bool dfa : {false, true}) {
    SCOPED_TRACE(dfa ? "DFA" : "interpreter");
    MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), fa.general_context()));
    ASSERT_NE(md, nullptr);
    int32_t workspace[100];
    auto run = [&] {
      return dfa ? tavix_dfa_match_8(code.get(), u8(subject), subject.size(), 0,
                                     TAVIX_KEEP_SUBJECT_COPY, md.get(), nullptr, workspace,
                                     std::size(workspace))
                 : tavix_match_8(code.get(), u8(subject), subject.size(), 0,
                                 TAVIX_KEEP_SUBJECT_COPY, md.get(), nullptr);
    };
    // The first run allocates the frame vector; the second needs only the
    // copy, which fails.
    ASSERT_GT(run(), 0);
    fa.fail_at(1);
    EXPECT_EQ(run(), TAVIX_RC_NO_MEMORY);
    EXPECT_TRUE(fa.injected());
    fa.fail_at(0);
    EXPECT_EQ(md->matched_subject, nullptr);
    EXPECT_EQ(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);
    uint8_t buffer[8];
    size_t size = sizeof buffer;
    EXPECT_EQ(tavix_substring_copy_bynumber_8(md.get(), 1, buffer, &size), TAVIX_RC_NO_MEMORY);
    if (!dfa) expect_every_substring_call(md.get(), TAVIX_RC_NO_MEMORY);
    // The next match that succeeds is read as usual.
    ASSERT_GT(run(), 0);
    size = sizeof buffer;
    EXPECT_EQ(tavix_substring_copy_bynumber_8(md.get(), 0, buffer, &size), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(buffer), "ab");
  }
}

}  // namespace
}  // namespace tavix::testing
