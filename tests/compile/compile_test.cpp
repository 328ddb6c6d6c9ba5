// SPDX-License-Identifier: BSD-3-Clause
// tavix_compile_8 end to end: exact programs for the documented edge cases,
// every error the driver raises with its offset, the header's start-of-match
// facts, lookbehind lengths, recursion targets and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chars/ucd.h"
#include "compile/compile_driver.h"
#include "compile/shared_tables.h"
#include "compile/walk.h"
#include "compile_helpers.h"
#include "frame/context.h"
#include "tavix.h"

namespace tavix {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(CompileProgram, DocumentedEdgeCases) {
  struct Case {
    const char *pattern;
    uint32_t options;
    Bytes program;
  };
  const Case cases[] = {
      {"", 0, {0x87, 0x00, 0x03, 0x79, 0x00, 0x03, 0x00}},
      {"ab", 0, {0x87, 0x00, 0x07, 0x1D, 0x61, 0x1D, 0x62, 0x79, 0x00, 0x07, 0x00}},
      {"a|b",
       0,
       {0x87, 0x00, 0x05, 0x1D, 0x61, 0x78, 0x00, 0x05, 0x1D, 0x62, 0x79, 0x00, 0x0A, 0x00}},
      {"\xC3\xA9", TAVIX_UTF, {0x87, 0x00, 0x06, 0x1D, 0xC3, 0xA9, 0x79, 0x00, 0x06, 0x00}},
      // Both alternatives open group 1.
      {"(?|(a)|(b))", 0, {0x87, 0x00, 0x20, 0x87, 0x00, 0x0D, 0x89, 0x00, 0x07, 0x00, 0x01, 0x1D,
                          0x61, 0x79, 0x00, 0x07, 0x78, 0x00, 0x0D, 0x89, 0x00, 0x07, 0x00, 0x01,
                          0x1D, 0x62, 0x79, 0x00, 0x07, 0x79, 0x00, 0x1A, 0x79, 0x00, 0x20, 0x00}},
  };
  for (const Case &c : cases) {
    Compiled r(c.pattern, c.options);
    ASSERT_TRUE(r) << c.pattern << ": error " << r.error();
    EXPECT_EQ(r.program(), c.program) << c.pattern << "\n" << r.listing();
    EXPECT_EQ(r->total_size, CODE_HEADER_SIZE + c.program.size()) << c.pattern;
  }
  Compiled empty("");
  if (sizeof(void *) == 4) {
    EXPECT_EQ(empty->total_size, 119u);
  }
  EXPECT_EQ(empty->magic, CODE_MAGIC);
  EXPECT_EQ(empty->code_flags & CF_WIDTH_8, CF_WIDTH_8);

  // The walker steps over the whole UTF-8 character.
  Compiled e("\xC3\xA9", TAVIX_UTF);
  EXPECT_EQ(item_length(e->program() + 3, true), 3u);
  Compiled dup("(?|(a)|(b))");
  EXPECT_EQ(dup->highest_group, 1);
  EXPECT_TRUE(dup->code_flags & CF_DUP_CAPTURE_USED);
}

// Whole listings of compiled programs (auto-possessification off, so that
// the generator's own output is what is listed).
TEST(CompileProgram, Listings) {
  struct Case {
    const char *pattern;
    const char *listing;
  };
  const Case cases[] = {
      {"a{2,5}",
       "flags 0x1000091 options 0x4000 first 'a' required 'a' groups 0 minlength 2\n"
       "   0 GROUP ->11\n"
       "   3 LIT_COUNT 2 'a'\n"
       "   7 LIT_UPTO 3 'a'\n"
       "  11 GROUP_END <-0\n"
       "  14 STOP\n"},
      {"(ab)*+",
       "flags 0x2001 options 0x4000 groups 1 minlength 0\n"
       "   0 GROUP ->16\n"
       "   3 ZERO_POSS\n"
       "   4 CAPTURE_POSS ->13 #1\n"
       "   9 LIT 'a'\n"
       "  11 LIT 'b'\n"
       "  13 GROUP_END_REPEAT_POSS <-4\n"
       "  16 GROUP_END <-0\n"
       "  19 STOP\n"},
      {"(?<=a{1,3})x",
       "flags 0x11 options 0x4000 first 'x' groups 0 minlength 1\n"
       "   0 GROUP ->22\n"
       "   3 BEHIND ->17\n"
       "   6 STEP_BACK_VAR 1,3\n"
       "  11 LIT 'a'\n"
       "  13 LIT_UPTO 2 'a'\n"
       "  17 GROUP_END <-3\n"
       "  20 LIT 'x'\n"
       "  22 GROUP_END <-0\n"
       "  25 STOP\n"},
      {"(?<n>a)\\k<n>(?(n)b|c)",
       "flags 0x11 options 0x4000 first 'a' groups 1 minlength 3\n"
       "name #1 n\n"
       "   0 GROUP ->32\n"
       "   3 CAPTURE ->10 #1\n"
       "   8 LIT 'a'\n"
       "  10 GROUP_END <-3\n"
       "  13 BACKREF #1\n"
       "  16 CONDITIONAL ->24\n"
       "  19 TEST_GROUP_SET #1\n"
       "  22 LIT 'b'\n"
       "  24 OR ->29\n"
       "  27 LIT 'c'\n"
       "  29 GROUP_END <-16\n"
       "  32 GROUP_END <-0\n"
       "  35 STOP\n"},
  };
  for (const Case &c : cases) {
    Compiled r(c.pattern, TAVIX_NO_AUTO_POSSESS);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(r.listing(), c.listing) << c.pattern;
  }
}

TEST(CompileProgram, NameTable) {
  Compiled r("(?<a>x)(?<ab>y)");
  ASSERT_TRUE(r);
  // A slot is two bytes of group number, the longest name and a NUL. With "ab" as the longest name
  // that is 2 + 2 + 1 = 5, and shorter names are padded with zeros.
  EXPECT_EQ(r->name_slot_size, 5);
  EXPECT_EQ(r->name_slots, 2);
  // Two slots of 5 bytes make the 10 bytes copied.
  const Bytes names(r->name_table(), r->name_table() + 10);
  EXPECT_EQ(names, (Bytes{0x00, 0x01, 0x61, 0x00, 0x00, 0x00, 0x02, 0x61, 0x62, 0x00}));
  // The table is ordered by name and not by group number: here "a" is group 2 yet still comes
  // first.
  Compiled reversed("(?<ab>x)(?<a>y)");
  const Bytes names2(reversed->name_table(), reversed->name_table() + 10);
  EXPECT_EQ(names2, (Bytes{0x00, 0x02, 0x61, 0x00, 0x00, 0x00, 0x01, 0x61, 0x62, 0x00}));
  // A shared name: one entry per group, in pattern order.
  Compiled shared("(?<n>x)(?<m>y)(?<n>z)", TAVIX_DUPNAMES);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->name_slots, 3);
  // One-letter names give slots of 4 bytes, hence the offsets 0, 4 and 8. "m" sorts before "n", so
  // group 2 leads, followed by groups 1 and 3, which share "n".
  EXPECT_EQ(get_u16(shared->name_table()), 2u);
  EXPECT_EQ(get_u16(shared->name_table() + 4), 1u);
  EXPECT_EQ(get_u16(shared->name_table() + 8), 3u);
}

// Many names are sorted rather than inserted one by one; the table must be
// the same: ascending names, a prefix first, a shared name's entries in
// pattern order.
TEST(CompileProgram, ManyNamesSortLikeInsertion) {
  std::vector<std::pair<std::string, unsigned>> names;
  std::string pattern;
  const char *stems[] = {"zeta", "a", "ab", "abc", "b", "Q", "q_1", "mid"};
  for (unsigned i = 0; i < 70; ++i) {
    // Since 5 and 8 have no common factor, the index runs through all eight stems. Every third
    // name has no suffix, so names repeat: i = 0 and i = 24 both give "zeta", as groups 1 and 25.
    // That is why the compile below needs TAVIX_DUPNAMES.
    std::string name = std::string(stems[(i * 5) % 8]) + (i % 3 == 0 ? "" : std::to_string(i % 7));
    names.emplace_back(name, i + 1);
    pattern += "(?<" + name + ">x)";
  }
  Compiled r(pattern, TAVIX_DUPNAMES);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::pair<std::string, unsigned>> expected = names;
  // The sort has to be stable and compare names alone: equal names then stay in the order they
  // were added, which is ascending group number. std::string ordering also puts a prefix such as
  // "ab" before "abc".
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto &x, const auto &y) { return x.first < y.first; });
  // The loop below reads as many slots as there are expected names, so a wrong count must stop the
  // test first.
  ASSERT_EQ(r->name_slots, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint8_t *entry = r->name_table() + i * r->name_slot_size;
    EXPECT_EQ(get_u16(entry), expected[i].second) << i;
    // Reading the name as a C string relies on the NUL that ends even the longest name in its
    // slot.
    EXPECT_STREQ(reinterpret_cast<const char *>(entry + 2), expected[i].first.c_str()) << i;
  }
}

// Programs whose shapes the verifier must accept (it runs on every compile).
TEST(CompileProgram, UnusualShapesVerify) {
  const char *patterns[] = {
      "(?(?!)a|b)c",   "(?(?C1)(?!)a)", "(?(?=x)a|b)",  "(?(DEFINE)(?<n>a))(?&n)",      "((?1)|x)",
      "(?<=a(?<!b))c", "(?(R)a)",       "(a)(?(1)b|c)", "[\\x{100}-\\x{200}\\p{Lu}]+?",
  };
  for (const char *p : patterns) {
    Compiled r(p, TAVIX_UTF);
    EXPECT_TRUE(r) << p << ": error " << r.error() << " at " << r.offset();
  }
}

// The sizing pass keeps its scratch small however many alternatives a group
// has: 3000 of them fit the program but not 3 bytes each of scratch.
TEST(CompileProgram, ManyAlternatives) {
  std::string pattern = "abcd";
  // Starts at 1 because the pattern already holds the first alternative. Each one costs 8 bytes of
  // literals plus a 3-byte OR between neighbours, so the program comes to about 33000 bytes, which
  // 2-byte links can still span.
  for (int i = 1; i < 3000; ++i) pattern += "|abcd";
  Compiled top(pattern);
  EXPECT_TRUE(top) << top.error();
  // Repeats the test with the alternatives in an inner group, between other items, instead of at
  // the top level.
  Compiled nested("x(?:" + pattern + ")y");
  EXPECT_TRUE(nested) << nested.error();
}

TEST(CompileProgram, RecursionTargets) {
  Compiled back("(a)(?1)");
  ASSERT_TRUE(back);
  const uint8_t *call = back->program() + 13;
  ASSERT_EQ(call[0], OPC_CALL_GROUP) << back.listing();
  EXPECT_EQ(get_u16(call + 1), 3u);
  EXPECT_EQ(find_capture_group(back->program(), false, 1), back->program() + 3);

  Compiled forward("(?2)(a)(b)");
  ASSERT_TRUE(forward);
  const uint8_t *fcall = forward->program() + 3;
  ASSERT_EQ(fcall[0], OPC_CALL_GROUP) << forward.listing();
  EXPECT_EQ(forward->program() + get_u16(fcall + 1),
            find_capture_group(forward->program(), false, 2));

  Compiled whole("a(?R)?b");
  ASSERT_TRUE(whole) << whole.error();
  bool saw_call = false;
  for (const uint8_t *p = whole->program(); *p != OPC_STOP; p = next_item(p, false)) {
    if (*p == OPC_CALL_GROUP) {
      saw_call = true;
      EXPECT_EQ(get_u16(p + 1), 0u);
    }
  }
  EXPECT_TRUE(saw_call);
}

// A compile context whose fields a case may change.
struct ContextCase {
  // Owned by the struct and freed in its destructor, so a case that ends early on a failed ASSERT
  // doesn't leak it.
  tavix_compile_context *ctx = tavix_compile_context_create_8(nullptr);
  ~ContextCase() { tavix_compile_context_free_8(ctx); }
};

int stop_guard(uint32_t depth, void *) {
  return depth >= 3 ? 1 : 0;
}

TEST(CompileErrors, DriverErrorsWithOffsets) {
  struct Case {
    const char *what;
    std::string pattern;
    uint32_t options;
    void (*setup)(tavix_compile_context *);
    int error;
    size_t offset;
  };
  const auto none = [](tavix_compile_context *) {};
  const Case cases[] = {
      {"undefined option bit", "a", 0x08000000u, none, TAVIX_CERR_BAD_OPTIONS, 0},
      {"undefined option bit 2", "a", 0x10000000u, none, TAVIX_CERR_BAD_OPTIONS, 0},
      {"undefined extra option", "a", 0,
       [](tavix_compile_context *c) { c->extra_options = 0x2000; }, TAVIX_CERR_BAD_OPTIONS, 0},
      {"literal with free spacing", "a", TAVIX_LITERAL | TAVIX_FREE_SPACING, none,
       TAVIX_CERR_BAD_LITERAL_OPTIONS, 0},
      {"literal with an extra option", "a", TAVIX_LITERAL,
       [](tavix_compile_context *c) { c->extra_options = TAVIX_EXTRA_ASCII_D; },
       TAVIX_CERR_BAD_LITERAL_OPTIONS, 0},
      {"longer than the limit", "abc", 0,
       [](tavix_compile_context *c) { (void)tavix_set_max_pattern_length_8(c, 2); },
       TAVIX_CERR_PATTERN_TOO_LONG, 0},
      {"limit without digits", "(*LIMIT_MATCH=)x", 0, none, TAVIX_CERR_BAD_VERB, 14},
      {"limit not closed", "(*LIMIT_MATCH=12x)", 0, none, TAVIX_CERR_BAD_VERB, 17},
      {"unknown start item goes to the parser", "(*FOO)a", 0, none, TAVIX_CERR_BAD_VERB, 5},
      {"UTF forbidden by a start item", "(*UTF)x", TAVIX_FORBID_UTF, none, TAVIX_CERR_UTF_FORBIDDEN,
       6},
      {"UTF forbidden by the options", "x", TAVIX_UTF | TAVIX_FORBID_UTF, none,
       TAVIX_CERR_UTF_FORBIDDEN, 0},
      {"UCP forbidden", "(*UCP)x", TAVIX_FORBID_UCP, none, TAVIX_CERR_UCP_FORBIDDEN, 6},
      {"invalid UTF-8", "ab\xFF", TAVIX_UTF, none, -23, 2},
      {"invalid UTF-8 via MATCH_INVALID_UTF", "a\xC3(", TAVIX_MATCH_INVALID_UTF, none, -8, 1},
      {"invalid UTF-8 after (*UTF)", "(*UTF)\x80", 0, none, -22, 6},
      {"unknown newline in the context", "a", 0, [](tavix_compile_context *c) { c->newline = 9; },
       TAVIX_CERR_UNKNOWN_NEWLINE, 0},
      {"recursion guard", "((((a))))", 0,
       [](tavix_compile_context *c) {
         (void)tavix_set_compile_recursion_guard_8(c, stop_guard, nullptr);
       },
       TAVIX_CERR_GUARD_STOPPED, 9},
      {"program too large", "(?:abcdefghij){7000}", 0, none, TAVIX_CERR_PATTERN_TOO_LARGE, 20},
      {"reference to a missing group", "(a)\\2", 0, none, TAVIX_CERR_NO_SUCH_GROUP, 3},
      // More names than the named-group list holds in place: the generator
      // still reads the list when a name is missing from the table.
      {"reference to a missing name",
       [] {
         std::string p;
         for (int i = 0; i < 25; ++i) p += "(?<n" + std::to_string(i) + ">a)";
         return p + "\\k<zz>";
       }(),
       0, none, TAVIX_CERR_NO_SUCH_GROUP, 218},
  };
  for (const Case &c : cases) {
    ContextCase cc;
    c.setup(cc.ctx);
    Compiled r(c.pattern, c.options, cc.ctx);
    EXPECT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(r.offset(), c.offset) << c.what;
  }
}

TEST(CompileErrors, ArgumentChecks) {
  int error = 0;
  size_t offset = 0;
  const uint8_t a[] = "a";
  // Without both output pointers there is nowhere to report an error, so the call can only return
  // null, even for a valid pattern.
  EXPECT_EQ(tavix_compile_8(a, 1, 0, nullptr, &offset, nullptr), nullptr);
  EXPECT_EQ(tavix_compile_8(a, 1, 0, &error, nullptr, nullptr), nullptr);
  // A value no check expects, so that the 0 tested below must have been written by the failing
  // call.
  offset = 77;
  EXPECT_EQ(tavix_compile_8(nullptr, 3, 0, &error, &offset, nullptr), nullptr);
  EXPECT_EQ(error, TAVIX_CERR_NULL_PATTERN);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(tavix_compile_8(nullptr, TAVIX_ZERO_TERMINATED, 0, &error, &offset, nullptr), nullptr);
  EXPECT_EQ(error, TAVIX_CERR_NULL_PATTERN);
  // A null pattern is accepted when its length is 0 and compiles as the empty pattern: GROUP,
  // GROUP_END and STOP, 3 + 3 + 1 = 7 bytes.
  tavix_code *code = tavix_compile_8(nullptr, 0, 0, &error, &offset, nullptr);
  ASSERT_NE(code, nullptr);
  // A successful compile sets the error to 100, not to 0, so callers must judge success by the
  // returned pointer.
  EXPECT_EQ(error, 100);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(code->program_size(), 7u);
  tavix_code_free_8(code);
  // NUL-terminated length; literal mode accepts caseless matching.
  code = tavix_compile_8(reinterpret_cast<const uint8_t *>("a(b"), TAVIX_ZERO_TERMINATED,
                         TAVIX_LITERAL | TAVIX_IGNORE_CASE, &error, &offset, nullptr);
  ASSERT_NE(code, nullptr);
  // In literal mode the parenthesis is an ordinary character: three literals of 2 bytes between
  // the 3-byte GROUP and GROUP_END, then STOP, 13 bytes in total.
  EXPECT_EQ(code->program_size(), 3 + 3 * 2 + 3 + 1u);
  tavix_code_free_8(code);
  // In UTF mode the check can be skipped.
  code = tavix_compile_8(reinterpret_cast<const uint8_t *>("ab\xFF"), 3,
                         TAVIX_UTF | TAVIX_SKIP_UTF_CHECK, &error, &offset, nullptr);
  // The same bytes without the skip option are refused at offset 2 in the driver error table.
  EXPECT_NE(code, nullptr);
  tavix_code_free_8(code);
}

TEST(CompileHeader, FieldsFromStartItemsAndContext) {
  // LIMIT_RECURSION sets the depth limit. Several start items may follow each other, and the
  // pattern proper begins after the last one.
  Compiled limits("(*LIMIT_MATCH=1000)(*LIMIT_HEAP=20)(*LIMIT_RECURSION=30)abc");
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->pattern_match_limit, 1000u);
  EXPECT_EQ(limits->pattern_heap_limit, 20u);
  EXPECT_EQ(limits->pattern_depth_limit, 30u);
  Compiled plain("abc");
  // A limit the pattern doesn't give is stored as LIMIT_UNSET, which keeps it apart from a limit
  // of 0.
  EXPECT_EQ(plain->pattern_match_limit, LIMIT_UNSET);
  EXPECT_EQ(plain->newline, TAVIX_NL_LF);
  EXPECT_EQ(plain->bsr, TAVIX_BSR_UNICODE);
  EXPECT_EQ(plain->tables, builtin_tables);

  // Of two newline items the later one wins, so (*CRLF) followed by (*LF) leaves LF.
  Compiled nl("(*CRLF)(*LF)(*BSR_ANYCRLF)(*NOTEMPTY)(*NO_JIT)a");
  EXPECT_EQ(nl->newline, TAVIX_NL_LF);
  EXPECT_EQ(nl->bsr, TAVIX_BSR_ANYCRLF);
  EXPECT_EQ(nl->code_flags & (CF_NEWLINE_SET | CF_BSR_SET | CF_NOTEMPTY_SET | CF_NO_JIT),
            CF_NEWLINE_SET | CF_BSR_SET | CF_NOTEMPTY_SET | CF_NO_JIT);

  ContextCase cc;
  ASSERT_EQ(tavix_set_newline_8(cc.ctx, TAVIX_NL_ANYCRLF), 0);
  Compiled from_context("a", TAVIX_MATCH_INVALID_UTF, cc.ctx);
  EXPECT_EQ(from_context->newline, TAVIX_NL_ANYCRLF);
  // The header keeps two option words: the options exactly as the caller passed them, and the
  // effective ones with everything implied or added. MATCH_INVALID_UTF turns on UTF only in the
  // second.
  EXPECT_EQ(from_context->options_given, TAVIX_MATCH_INVALID_UTF);
  EXPECT_EQ(from_context->effective_options & TAVIX_UTF, TAVIX_UTF);

  Compiled start_opts("(*UTF)(*UCP)(*NO_AUTO_POSSESS)a");
  // Start items count as part of the pattern, not as options given, so they appear in the
  // effective options alone.
  EXPECT_EQ(start_opts->options_given, 0u);
  EXPECT_EQ(start_opts->effective_options & (TAVIX_UTF | TAVIX_UCP | TAVIX_NO_AUTO_POSSESS),
            TAVIX_UTF | TAVIX_UCP | TAVIX_NO_AUTO_POSSESS);
}

TEST(CompileHeader, StartOfMatchFacts) {
  struct Case {
    const char *pattern;
    uint32_t options;
    bool anchored;
    int first;  // -1: none
    bool first_nocase;
    int required;  // -1: none
    bool required_nocase;
    bool line_start;
    unsigned length_min;  // study's minimum, raised to the first/required units' implication
  };
  // When the dot also matches newlines, a leading .* can be treated as anchored, since a later
  // start finds nothing new. Without the option the match can only begin at the start of a line.
  const uint32_t s = TAVIX_DOT_NEWLINE;
  // A leading .* loses its anchoring where a later start could still succeed. On "abbx", "(.*)\1x"
  // fails at 0 but matches "bbx" at 1, so marking it anchored would lose the match; the atomic
  // group and (*PRUNE) rows are held to the same result. In "(?=ab)a" the first unit 'a' and the
  // required unit 'b' differ, which raises the minimum length to 2. Digits have no other case, so
  // "(?i)1x2" sets neither caseless flag.
  const Case cases[] = {
      {"abc", 0, false, 'a', false, 'c', false, false, 3},
      {"(?i)abc", 0, false, 'a', true, 'c', true, false, 3},
      {"(?i)1x2", 0, false, '1', false, '2', false, false, 3},
      {"^abc", 0, true, 'a', false, -1, false, false, 3},
      {"\\Aabc", 0, true, 'a', false, -1, false, false, 3},
      {"\\Gabc", 0, true, 'a', false, -1, false, false, 3},
      {"^a.*c", 0, true, 'a', false, 'c', false, false, 2},
      {"^abc|^x", 0, true, -1, false, -1, false, false, 1},
      {"^abc|x", 0, false, -1, false, -1, false, false, 1},
      {".*abc", s, true, -1, false, 'c', false, false, 3},
      {".*abc", 0, false, -1, false, 'c', false, true, 3},
      {"(.*)\\1x", s, false, -1, false, 'x', false, false, 1},
      {"(*NO_DOTSTAR_ANCHOR).*abc", s, false, -1, false, 'c', false, false, 3},
      {"(*NO_DOTSTAR_ANCHOR).*abc", 0, false, -1, false, 'c', false, false, 3},
      {"(?>.*)x", s, false, -1, false, 'x', false, false, 1},
      {".*(*PRUNE)x", s, false, -1, false, 'x', false, false, 1},
      {"(?m)^(a|b)", 0, false, -1, false, -1, false, true, 1},
      {"(?m)(?:^a|^b)", 0, false, -1, false, -1, false, true, 1},
      {"(?=x)\\w+", 0, false, 'x', false, -1, false, false, 1},
      {"(?=ab)a", 0, false, 'a', false, 'b', false, false, 2},
      {"(?:(?=x)|(?=y))\\w", 0, false, -1, false, -1, false, false, 1},
      {"a(*ACCEPT)b", 0, false, 'a', false, -1, false, false, 1},
      {"abc", TAVIX_NO_START_OPT, false, -1, false, -1, false, false, 0},
      {"^abc", TAVIX_NO_START_OPT, true, -1, false, -1, false, false, 0},
      // Both units of a two-byte character: they may belong to one character.
      {"\xC3\xA9", TAVIX_UTF, false, 0xC3, false, 0xA9, false, false, 1},
  };
  for (const Case &c : cases) {
    Compiled r(c.pattern, c.options);
    ASSERT_TRUE(r) << c.pattern << ": error " << r.error();
    const uint32_t f = r->code_flags;
    // Adds the pattern and its listing to each failure message of this round, so the checks below
    // need no text of their own.
    SCOPED_TRACE(std::string(c.pattern) + "\n" + r.listing());
    EXPECT_EQ((r->effective_options & TAVIX_ANCHOR_START) != 0, c.anchored);
    EXPECT_EQ((f & CF_FIRST_KNOWN) != 0, c.first >= 0);
    // The unit is compared only where one is expected; when the flag is clear the field carries no
    // promise.
    if (c.first >= 0) {
      EXPECT_EQ(r->first_unit, static_cast<uint32_t>(c.first));
    }
    EXPECT_EQ((f & CF_FIRST_NOCASE) != 0, c.first_nocase);
    EXPECT_EQ((f & CF_REQ_KNOWN) != 0, c.required >= 0);
    if (c.required >= 0) {
      EXPECT_EQ(r->required_unit, static_cast<uint32_t>(c.required));
    }
    EXPECT_EQ((f & CF_REQ_NOCASE) != 0, c.required_nocase);
    EXPECT_EQ((f & CF_LINE_START) != 0, c.line_start);
    EXPECT_EQ(r->length_min, c.length_min);
  }
  Compiled accept("a(*ACCEPT)b");
  EXPECT_TRUE(accept->code_flags & CF_HAS_ACCEPT);
  // The optional item may match nothing, so the whole pattern can match an empty string.
  Compiled empty_ok("a?");
  EXPECT_TRUE(empty_ok->code_flags & CF_MATCHES_EMPTY);
  Compiled not_empty("a");
  EXPECT_FALSE(not_empty->code_flags & CF_MATCHES_EMPTY);
}

// A caseless literal whose character has a caseless set (k: K, k, U+212A
// KELVIN SIGN; s: S, s, U+017F LONG S) must not give a first or required
// code unit that excludes a member of the set.
TEST(CompileHeader, CaselessSetsGiveNoExcludingUnit) {
  struct Case {
    const char *pattern;
    uint32_t options;
    // Extra options travel in the compile context and not in the options argument, hence the
    // context built for each case.
    uint32_t extra;
    int first;
    int required;
  };
  // In "(?i)ko" the k can't serve as first unit, and the o is still recorded as required. In
  // "(?i)ok" the o is first and k is dropped, which leaves no required unit. With ASCII mixing
  // forbidden, k is down to its two ASCII forms and can be required again.
  const Case cases[] = {
      {"(?i)k", TAVIX_UTF, 0, -1, -1},
      {"(?i)s", TAVIX_UTF, 0, -1, -1},
      {"(?i)[k]", TAVIX_UTF, 0, -1, -1},
      {"(?i)ok", TAVIX_UTF, 0, 'o', -1},
      {"(?i)ko", TAVIX_UTF, 0, -1, 'o'},
      {"(?i)k", TAVIX_UCP, 0, -1, -1},
      // Without UTF and UCP nothing changes.
      {"(?i)k", 0, 0, 'k', -1},
      {"(?i)ok", 0, 0, 'o', 'k'},
      // Without ASCII mixing k matches only k and K.
      {"(?i)ok", TAVIX_UTF, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX, 'o', 'k'},
      // A character without a caseless set keeps its unit.
      {"(?i)ab", TAVIX_UTF, 0, 'a', 'b'},
  };
  for (const Case &c : cases) {
    ContextCase cc;
    ASSERT_EQ(tavix_set_compile_extra_options_8(cc.ctx, c.extra), 0);
    Compiled r(c.pattern, c.options, cc.ctx);
    ASSERT_TRUE(r) << c.pattern;
    SCOPED_TRACE(std::string(c.pattern) + "\n" + r.listing());
    const uint32_t f = r->code_flags;
    EXPECT_EQ((f & CF_FIRST_KNOWN) != 0, c.first >= 0);
    // Also tests the flag itself, so a missing unit is reported once by the check above and not a
    // second time as a wrong value.
    if (c.first >= 0 && (f & CF_FIRST_KNOWN)) {
      EXPECT_EQ(r->first_unit, static_cast<uint32_t>(c.first));
    }
    EXPECT_EQ((f & CF_REQ_KNOWN) != 0, c.required >= 0);
    if (c.required >= 0 && (f & CF_REQ_KNOWN)) {
      EXPECT_EQ(r->required_unit, static_cast<uint32_t>(c.required));
    }
  }
  // The guard itself.
  const CodeUnitFact k{'k', UNIT_CASELESS}, a{'a', UNIT_CASELESS}, k_exact{'k', 0};
  // Only this call meets all the conditions. The three after it each take one away: a character
  // with no set, a unit that isn't caseless, and options without UTF.
  EXPECT_TRUE(unit_has_caseless_set(k, TAVIX_UTF, 0));
  EXPECT_FALSE(unit_has_caseless_set(a, TAVIX_UTF, 0));
  EXPECT_FALSE(unit_has_caseless_set(k_exact, TAVIX_UTF, 0));
  EXPECT_FALSE(unit_has_caseless_set(k, 0, 0));
}

// The same cases matched: the start-of-match search must not skip a
// position holding another member of the set.
TEST(CompileHeader, CaselessSetMembersAreFound) {
  struct Case {
    const char *pattern;
    uint32_t options;
    const char *subject;
    int start;  // -1: no match
  };
  const Case cases[] = {
      {"(?i)k", TAVIX_UTF, "x\xE2\x84\xAA", 1},  // U+212A KELVIN SIGN
      {"(?i)s", TAVIX_UTF, "x\xC5\xBF", 1},      // U+017F LONG S
      {"(?i)[k]", TAVIX_UTF, "o\xE2\x84\xAA", 1},
      {"(?i)ok", TAVIX_UTF, "o\xE2\x84\xAA", 0},
      {"(?i)ok", TAVIX_UTF, "xxOK", 2},
      {"(?i)k", 0, "x\xE2\x84\xAA", -1},
      {"(?i)k", 0, "xK", 1},
  };
  for (const Case &c : cases) {
    Compiled r(c.pattern, c.options);
    ASSERT_TRUE(r) << c.pattern;
    tavix_match_data *md = tavix_match_data_create_from_pattern_8(r.code(), nullptr);
    ASSERT_NE(md, nullptr);
    const int rc = tavix_match_8(r.code(), reinterpret_cast<const uint8_t *>(c.subject),
                                 TAVIX_ZERO_TERMINATED, 0, 0, md, nullptr);
    if (c.start < 0) {
      EXPECT_EQ(rc, -1) << c.pattern << " on " << c.subject;
    } else {
      EXPECT_GT(rc, 0) << c.pattern << " on " << c.subject;
      if (rc > 0) {
        EXPECT_EQ(tavix_get_ovector_pointer_8(md)[0], static_cast<size_t>(c.start));
      }
    }
    tavix_match_data_free_8(md);
  }
}

TEST(CompileLookbehind, LengthsAndStepBacks) {
  struct Case {
    const char *pattern;
    uint32_t options;
    unsigned lookbehind_max;
    const char *listing_has;  // a line of the listing
  };
  const Case cases[] = {
      {"(?<=ab|c)", 0, 2, "STEP_BACK 2\n"},
      {"(?<=a|bc)x", 0, 2, "STEP_BACK 1\n"},
      {"(?<=a{1,3})x", 0, 3, "STEP_BACK_VAR 1,3\n"},
      {"(?<=ab|c?)x", 0, 2, "STEP_BACK_VAR 0,2\n"},
      {"(?<=\\d\\R)x", 0, 3, "STEP_BACK_VAR 2,3\n"},
      {"(?<=(a)\\1)x", 0, 2, "STEP_BACK 2\n"},
      {"(?<=\\1)(ab)", 0, 2, "STEP_BACK 2\n"},
      {"(?<=(?1))(a{2}b)", 0, 3, "STEP_BACK 3\n"},
      {"(?<=(?&n)x)(?<n>ab)", 0, 3, "STEP_BACK 3\n"},
      {"(?<=a(?=bcd)(?<=b)c)", 0, 2, "STEP_BACK 2\n"},
      {"(?<=[a-z]\\p{L}.)", TAVIX_UTF, 3, "STEP_BACK 3\n"},
      {"(?<=a(*ACCEPT)bcd)", 0, 1, "STEP_BACK 1\n"},
      {"(?<=(?(1)ab|c))()", 0, 2, "STEP_BACK_VAR 1,2\n"},
      {"(?<=(?(DEFINE)abc)x)", 0, 1, "STEP_BACK 1\n"},
      {"\\bx", 0, 1, "AT_BOUNDARY\n"},
  };
  for (const Case &c : cases) {
    Compiled r(c.pattern, c.options);
    ASSERT_TRUE(r) << c.pattern << ": error " << r.error() << " at " << r.offset();
    EXPECT_EQ(r->lookbehind_max, c.lookbehind_max) << c.pattern;
    EXPECT_NE(r.listing().find(c.listing_has), std::string::npos) << c.pattern << "\n"
                                                                  << r.listing();
  }
  ContextCase cc;
  ASSERT_EQ(tavix_set_max_varlookbehind_8(cc.ctx, 300), 0);
  Compiled wide("(?<=a{1,300})", 0, cc.ctx);
  EXPECT_TRUE(wide) << wide.error();
}

TEST(CompileLookbehind, Errors) {
  std::string many = "(?<=";
  // Builds 2002 one-character alternatives. Each is trivial alone, so only their number can
  // trigger the complexity error.
  for (int i = 0; i < 2002; ++i) many += i == 0 ? "a" : "|a";
  many += ")";
  struct Case {
    std::string pattern;
    uint32_t options;
    int error;
    size_t offset;
  };
  // A length error is reported where the lookbehind opens: after "(?|(a)|(bc))" that is 12. A
  // missing group is reported at the reference inside it. A group that calls itself from its own
  // lookbehind has no computable length and counts as unlimited. The two "too long" rows use
  // counts that are accepted one by one, but 3 x 30000 = 90000 and 2 x 40000 = 80000 exceed the
  // limit together.
  const Case cases[] = {
      {"(?<=a+)", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 0},
      {"xy(?<=a*)", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 2},
      {"(?<=a{2,})", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 0},
      {"(?<=\\X)", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 0},
      {"(?<=[])", TAVIX_EMPTY_CLASS_OK, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 0},
      {"(?<=\\1)(a+)", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 0},
      {"(a(?<=(?1)))", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 2},
      {"(?<=(?R))", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 0},
      {"(?|(a)|(bc))(?<=\\1)", 0, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 12},
      {"(?<=\\1)(a)", TAVIX_UNSET_REF_EMPTY, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 0},
      {"(?<n>a)(?<n>b)(?<=\\k<n>)", TAVIX_DUPNAMES, TAVIX_CERR_LOOKBEHIND_UNLIMITED, 14},
      {"(?<=\\k<zz>)", 0, TAVIX_CERR_NO_SUCH_GROUP, 7},
      {"(?<=\\2)(a)", 0, TAVIX_CERR_NO_SUCH_GROUP, 4},
      {"(?<=(?3))(a)", 0, TAVIX_CERR_NO_SUCH_GROUP, 4},
      {"(?<=\\C)", TAVIX_UTF, TAVIX_CERR_BACKSLASH_C_IN_LOOKBEHIND, 0},
      {"(?<=a{1,300})", 0, TAVIX_CERR_VAR_LOOKBEHIND_BRANCH_TOO_LONG, 0},
      {"(?<=x{65536})", 0, TAVIX_CERR_QUANTIFIER_TOO_BIG, 11},
      {"(?<=(?:x{30000}){3})", 0, TAVIX_CERR_LOOKBEHIND_TOO_LONG, 0},
      {"(?<=(x{40000})\\1)", 0, TAVIX_CERR_LOOKBEHIND_TOO_LONG, 0},
      {many, 0, TAVIX_CERR_LOOKBEHIND_TOO_COMPLEX, 0},
  };
  for (const Case &c : cases) {
    Compiled r(c.pattern, c.options);
    // Cuts the pattern in the message, since the generated one runs to about 4000 characters.
    EXPECT_FALSE(r) << c.pattern.substr(0, 40);
    EXPECT_EQ(r.error(), c.error) << c.pattern.substr(0, 40);
    EXPECT_EQ(r.offset(), c.offset) << c.pattern.substr(0, 40);
  }
}

TEST(CompileCopy, SharedTablesAcrossCompiledCopies) {
  Compiled r("(?<n>a)b|c");
  ASSERT_TRUE(r);
  tavix_code *with = tavix_code_copy_with_tables_8(r.code());
  ASSERT_NE(with, nullptr);
  tavix_code *copy = tavix_code_copy_8(with);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->tables, with->tables);
  EXPECT_EQ(shared_tables_references(with->tables), 2u);
  EXPECT_EQ(std::vector<uint8_t>(copy->program(), copy->program() + copy->program_size()),
            r.program());
  tavix_code_free_8(with);
  tavix_code_free_8(copy);
}

}  // namespace
}  // namespace tavix
