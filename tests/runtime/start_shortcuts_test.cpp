// SPDX-License-Identifier: BSD-3-Clause
// The start plan's shortcuts in the start-of-match search of compiled
// patterns: each one moves the search where the header's facts alone would
// not, TAVIX_NO_START_OPT turns them off, and no search reads beyond a
// subject that ends right before an inaccessible page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compile/format.h"
#include "runtime/start_search.h"
#include "runtime_test_helpers.h"
#include "tavix.h"

namespace tavix {
namespace {

using tavix::testing::CodePtr;

CodePtr compile(const std::string &pattern, uint32_t options = 0) {
  return testing::compile_pattern(pattern, options);
}

// A search over `subject` for `code`, as the interpreter's driver sets it up.
struct Search {
  StartSearch s;
  const uint8_t *begin;
  const uint8_t *end;
  Search(const tavix_code *code, const std::string &subject, bool anchored = false) {
    begin = reinterpret_cast<const uint8_t *>(subject.data());
    end = begin + subject.size();
    NewlineRule nl;
    EXPECT_TRUE(newline_rule_for(code->newline, &nl));
    start_search_init(&s, code, nl, begin, begin, anchored, false,
                      (code->effective_options & TAVIX_NO_START_OPT) == 0);
  }
  long find(long from) {
    const uint8_t *at = start_search_find(&s, begin + from, end);
    return at == nullptr ? -1 : at - begin;
  }
  long failed(long at) { return start_search_failed(&s, begin + at, end) - begin; }
};

std::string filler(size_t n) {
  std::string s;
  while (s.size() < n) s += "r c w ";
  return s.substr(0, n);
}

// Lets the attempts at the positions the search offers from `from` fail,
// `count` times; returns the position after the last one.
long fail_attempts(Search *search, long from, int count) {
  for (int i = 0; i < count; i++) {
    const long at = search->find(from);
    EXPECT_GE(at, 0);
    from = search->failed(at);
    if (from == at) from++;
  }
  return from;
}

TEST(StartShortcuts, LiteralPrefixesSkipToTheNextWord) {
  const std::string subject = filler(600) + "castle";
  for (const uint32_t off : {0u, static_cast<unsigned>(TAVIX_NO_START_OPT)}) {
    const CodePtr code = compile("river|castle", off);
    Search search(code.get(), subject);
    // The start bitmap stops at every r and c; after a few failed attempts
    // the prefixes skip all of them.
    EXPECT_EQ(search.find(1), off != 0 ? 1 : 2);
    const long from = fail_attempts(&search, 300, 4);
    EXPECT_EQ(search.find(from), off != 0 ? from : 600);
  }
}

TEST(StartShortcuts, RequiredStringEndsTheSearch) {
  // The required unit g is there; the required string "ing" is not.
  const std::string subject = filler(90) + "ring ig";
  const std::string without = filler(90) + "rig ig";
  for (const uint32_t off : {0u, static_cast<unsigned>(TAVIX_NO_START_OPT)}) {
    const CodePtr code = compile("\\w+ing", off);
    Search found(code.get(), subject);
    // "ing" also follows the leading run: the search goes to the start of
    // the word that holds it.
    EXPECT_EQ(found.find(fail_attempts(&found, 0, 4)), off != 0 ? 4 : 90);
    Search absent(code.get(), without);
    EXPECT_EQ(absent.find(fail_attempts(&absent, 0, 4)), off != 0 ? 4 : -1);
  }
}

TEST(StartShortcuts, ARequiredStringThatStartsEveryMatchIsWhereTheSearchGoes) {
  const std::string subject = filler(90) + "castle1";
  for (const uint32_t off : {0u, static_cast<unsigned>(TAVIX_NO_START_OPT)}) {
    const CodePtr code = compile("c\\w?astle\\d|castle\\d", off);  // no single required string
    const CodePtr single = compile("castle\\d", off);
    Search plain(code.get(), subject);
    Search search(single.get(), subject);
    const long from = fail_attempts(&search, 0, 4);
    EXPECT_EQ(search.find(from), off != 0 ? from : 90);
    EXPECT_EQ(plain.find(fail_attempts(&plain, 0, 4)), off != 0 ? 4 : 26);
  }
}

TEST(StartShortcuts, RunSkippingResumesAtTheRunEnd) {
  const std::string subject = filler(80) + "walking talks" + filler(60);
  struct Row {
    const char *pattern;
    long run_end;  // after a failed attempt at offset 80; 80 when there is no run
  } rows[] = {{"\\w+ing", 87},
              {"[a-z]*ks", 87},
              {"\\w{1,3}ing", 80},
              {"(\\w+)ing\\1", 80},
              {"\\w+x|y", 80},
              {"\\w+(*SKIP)ing", 80},
              // \b then a word unit: no start between two word units.
              {"\\b\\w+(?=,)", 87},
              {"\\b(\\w+)\\s+\\1\\b", 87},
              {"\\b[wt]a", 87},
              {"\\b\\S+k", 80},
              {"\\B\\w+k", 80},
              {"(?i)\\bwalk", 87},
              // The repeat opens groups that every match goes through.
              {"(\\w+\\s+){3}\\d", 87},
              {"(?:(\\w+)ing)+", 87},
              {"(?>\\w+)s", 87},
              {"(?:\\w+)?k", 80},
              {"(\\w+|x)ing", 80},
              {"(*sr:\\w+)ing", 80},
              {"(\\w+)(?(1)a|b)", 80}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pattern);
    const CodePtr code = compile(row.pattern);
    ASSERT_NE(code, nullptr);
    Search search(code.get(), subject);
    fail_attempts(&search, 0, 4);
    EXPECT_EQ(search.failed(80), row.run_end) << row.pattern;
  }
}

TEST(StartShortcuts, ALiteralAfterTheLeadingRunLeadsToTheRunThatEndsAtIt) {
  struct Row {
    const char *pattern;
    uint32_t options;
    const char *tail;  // after 90 units of filler
    long from;         // where the search goes from offset 40
  } rows[] = {
      {"[a-z.]+@q", 0, "x.ab@q", 90},  // the units the class may consume, back from @q
      {"[a-z]+@q", 0, "x.ab@q", 92},   // not over the dot
      {"\\w+@q", TAVIX_UTF,
       "x\xC3\xA9"
       "ab@q",
       90},                                 // over both units of \xE9, which \w may not match
      {"\\S+ab@", 0, "x.ab@q", 90},         // a class of many ranges
      {"\\b\\w+(?=@q)", 0, "x.ab@q", 92},   // \b, and a lookahead's literal
      {"\\b\\w+(?=a|@)", 0, "x.ab@q", 40},  // a lookahead of two alternatives
      {"\\w{1,3}@q", 0, "x.ab@q", 40},      // no run: a bounded repeat
      {"(?i)[a-z.]+Q@", 0, "x.ab@q", 40},   // a caseless literal is not followed
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pattern);
    const CodePtr code = compile(row.pattern, row.options);
    ASSERT_NE(code, nullptr);
    const std::string subject = filler(90) + row.tail;
    Search search(code.get(), subject);
    ASSERT_LT(fail_attempts(&search, 0, 4), 40);
    EXPECT_EQ(search.find(40), row.from);
    // Never back beyond where the search is.
    if (row.from > 40 && row.options == 0) {
      EXPECT_EQ(search.find(row.from + 1), row.from + 1);
    }
  }
}

TEST(StartShortcuts, ALeadingPropertyIsTestedBeforeAnAttempt) {
  // Greek letters after 90 units of filler and a Cyrillic one.
  const std::string subject = filler(90) + "\xD0\x9C\xCE\xB1\xCE\xB2 x";
  struct Row {
    const char *pattern;
    long from;  // where the search goes from offset 40
  } rows[] = {
      {"\\p{Greek}+x", 92},  // the first Greek letter
      {"(\\p{Greek})\\1", 92},
      {"\\P{Latin}\\d", 41},  // the space at 41
      {"\\p{Greek}|x", 40},   // no plan: two alternatives
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pattern);
    for (const uint32_t off : {0u, static_cast<unsigned>(TAVIX_NO_START_OPT)}) {
      const CodePtr code = compile(row.pattern, TAVIX_UTF | off);
      ASSERT_NE(code, nullptr);
      Search search(code.get(), subject);
      ASSERT_LT(fail_attempts(&search, 0, 4), 40);
      EXPECT_EQ(search.find(40), off != 0 ? 40 : row.from);
    }
  }
}

TEST(StartShortcuts, RequiredUnitIsSearchedForAtAnyLengthUnlessAnchored) {
  const std::string subject(5100000, 'a');
  const CodePtr code = compile("a*b");
  Search unanchored(code.get(), subject);
  EXPECT_EQ(unanchored.find(0), -1);
  // An anchored attempt is cheap on its own: beyond 5000 units its required
  // unit is not searched for.
  const CodePtr anchored = compile("^a*b");
  Search once(anchored.get(), subject, true);
  EXPECT_EQ(once.find(0), 0);
  const std::string shorter(4000, 'a');
  Search short_once(anchored.get(), shorter, true);
  EXPECT_EQ(short_once.find(0), -1);
}

// Matches every suffix of a subject that ends at a page boundary, with the
// shortcuts and without them, and with both matchers.
TEST(StartShortcuts, SubjectsEndingAtAPageBoundaryAreReadSafely) {
  const testing::GuardedPage page(
      "the river walking LANTERN \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 castl x12 ");
  const uint8_t *end = page.end();
  while ((*(end - 1) & 0xC0) == 0x80) --end;  // the subject ends after a whole character
  struct Row {
    const char *pattern;
    uint32_t options;
  } rows[] = {{"river|castle", 0},
              {"(?i)lanterns", 0},
              {"\\w+ings", 0},
              {"[a-z]+q", 0},
              {"x\\d+5", 0},
              {"(?i)\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0!", TAVIX_UTF},
              {"\\p{L}+!", TAVIX_UTF},
              {"\\p{Cyrillic}+!", TAVIX_UTF},
              {"\\P{L}\\d+5", TAVIX_UTF}};
  tavix_match_data *md = tavix_match_data_create_8(4, nullptr);
  int workspace[100];
  for (const Row &row : rows) {
    const CodePtr code = compile(row.pattern, row.options);
    const CodePtr plain = compile(row.pattern, row.options | TAVIX_NO_START_OPT);
    ASSERT_NE(code, nullptr) << row.pattern;
    for (size_t n = 0; n <= 300; n++) {
      const uint8_t *subject = end - n;
      if (n > 0 && (*subject & 0xC0) == 0x80) continue;
      const int want = tavix_match_8(plain.get(), subject, n, 0, 0, md, nullptr);
      EXPECT_EQ(tavix_match_8(code.get(), subject, n, 0, 0, md, nullptr), want)
          << row.pattern << " length " << n;
      EXPECT_EQ(tavix_dfa_match_8(code.get(), subject, n, 0, 0, md, nullptr, workspace, 100),
                tavix_dfa_match_8(plain.get(), subject, n, 0, 0, md, nullptr, workspace, 100))
          << row.pattern << " length " << n;
    }
  }
  tavix_match_data_free_8(md);
}

}  // namespace
}  // namespace tavix
