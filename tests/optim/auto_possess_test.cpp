// SPDX-License-Identifier: BSD-3-Clause
// Auto-possessification: which repeats the pass rewrites, read back through
// the disassembler, and what it refuses.
#include "compile/auto_possess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chars/char_tables.h"
#include "optim_helpers.h"

namespace tavix::test {
namespace {

constexpr uint32_t UTF = TAVIX_UTF;
constexpr uint32_t UCP = TAVIX_UTF | TAVIX_UCP;

struct RepeatCase {
  const char *pattern;
  uint32_t options;
  std::vector<std::string> repeats;  // repeat opcodes after the pass, in order
};

void check_repeats(const RepeatCase &c) {
  SCOPED_TRACE(c.pattern);
  int error = 0;
  const CodePtr code = compile(c.pattern, c.options, &error);
  ASSERT_NE(code, nullptr) << "compile error " << error;
  EXPECT_EQ(repeat_names(code.get()), c.repeats) << listing(code.get());
}

TEST(AutoPossess, LiteralsTypesAndGroups) {
  const RepeatCase cases[] = {
      {"a+b", 0, {"LIT_POSS_PLUS"}},
      {"a+a", 0, {"LIT_PLUS"}},
      {"a*?b", 0, {"LIT_POSS_STAR"}},
      {"a*?", 0, {"LIT_LAZY_STAR"}},  // a lazy repeat at the end stays
      {"a+", 0, {"LIT_POSS_PLUS"}},
      {"a??b", 0, {"LIT_POSS_OPT"}},
      {"a{0,3}b", 0, {"LIT_POSS_UPTO"}},
      {"a{2,5}?b", 0, {"LIT_COUNT", "LIT_POSS_UPTO"}},
      {"[^a]+a", 0, {"NOT_LIT_POSS_PLUS"}},
      {"[^a]+b", 0, {"NOT_LIT_PLUS"}},
      {"\\d+\\s", 0, {"CTYPE_POSS_PLUS"}},
      {"\\w+\\W", 0, {"CTYPE_POSS_PLUS"}},
      {"\\d+\\w", 0, {"CTYPE_PLUS"}},
      {"\\d*$", 0, {"CTYPE_POSS_STAR"}},
      {"\\d+a", 0, {"CTYPE_POSS_PLUS"}},
      {"\\d+5", 0, {"CTYPE_PLUS"}},
      {"a+\\d", 0, {"LIT_POSS_PLUS"}},
      {"a+\\z", 0, {"LIT_POSS_PLUS"}},
      {"a+$", 0, {"LIT_POSS_PLUS"}},
      {"\\n+$", 0, {"LIT_PLUS"}},
      {"a+.", 0, {"LIT_PLUS"}},
      {"(?i)a+A", 0, {"LIT_NC_PLUS"}},
      {"(?i)a+b", 0, {"LIT_NC_POSS_PLUS"}},
      {"(?i)k+\\x{212A}", UTF, {"CTYPE_PLUS"}},
      {"(?i)k+x", UTF, {"CTYPE_POSS_PLUS"}},
      {"\\x{100}+\\x{101}", UTF, {"LIT_POSS_PLUS"}},
      // Alternatives of a following group are all compared.
      {"a*(b|c)", 0, {"LIT_POSS_STAR"}},
      {"a*(b|a)", 0, {"LIT_STAR"}},
      // A group that may be skipped: what follows it is compared too.
      {"a*(?:b)?a", 0, {"LIT_STAR"}},
      {"a*(?:b)?c", 0, {"LIT_POSS_STAR"}},
      {"a+b?a", 0, {"LIT_PLUS", "LIT_POSS_OPT"}},
      {"a+b?c", 0, {"LIT_POSS_PLUS", "LIT_POSS_OPT"}},
      // The end of a group is stepped over; a repeated group's end is not.
      {"(a+)b", 0, {"LIT_POSS_PLUS"}},
      {"(?:a+b?)+a", 0, {"LIT_PLUS", "LIT_OPT"}},
      // Atomic groups and lookaheads end the comparison, unless the walk
      // entered a group on the way there.
      {"(?>a+)a", 0, {"LIT_POSS_PLUS"}},
      {"(?=a+)a", 0, {"LIT_POSS_PLUS"}},
      {"a+(?>b?)a", 0, {"LIT_PLUS", "LIT_POSS_OPT"}},
      {"a+(?>b?|c)a", 0, {"LIT_PLUS", "LIT_POSS_OPT"}},
      {"(?*a+)a", 0, {"LIT_PLUS"}},  // a non-atomic lookahead
      {"a+?(?=b)", 0, {"LIT_LAZY_PLUS"}},
      // Things that cannot be described: back references, assertions.
      {"(a)a+\\1", 0, {"LIT_PLUS"}},
      {"a+(?=b)", 0, {"LIT_PLUS"}},
      {"a+\\b", 0, {"LIT_PLUS"}},
  };
  for (const RepeatCase &c : cases) check_repeats(c);
}

TEST(AutoPossess, Classes) {
  const RepeatCase cases[] = {
      {"[ab]+c", 0, {"QUANT_POSS_PLUS"}},
      {"[ab]+b", 0, {"QUANT_PLUS"}},
      {"[a-z]*\\d", 0, {"QUANT_POSS_STAR"}},
      {"[a-z]*\\w", 0, {"QUANT_STAR"}},
      {"[a-z]*\\W", 0, {"QUANT_POSS_STAR"}},
      {"[a-z]{2,4}[0-9]", 0, {"QUANT_POSS_RANGE"}},
      {"[a-z]{2,4}?[x0-9]", 0, {"QUANT_LAZY_RANGE"}},
      {"\\d+[a-z]", 0, {"CTYPE_POSS_PLUS"}},
      {"\\d+[^a-z]", 0, {"CTYPE_PLUS"}},
      {"[^a-z]+[a-z]", 0, {"QUANT_POSS_PLUS"}},
      {"[^a-z]+[a-z]", UTF, {"QUANT_POSS_PLUS"}},
      {"[a\\x{100}]+b", UTF, {"QUANT_POSS_PLUS"}},
      {"[a\\x{100}]+\\x{100}", UTF, {"QUANT_PLUS"}},
      {"[ab]*[\\x{100}-\\x{200}]", UTF, {"QUANT_POSS_STAR"}},
      {"[ab]*[^\\x{100}-\\x{200}]", UTF, {"QUANT_STAR"}},
  };
  for (const RepeatCase &c : cases) check_repeats(c);
}

// Under UCP, \d, \s and \w are property items, so the property rules and
// the character property check apply.
TEST(AutoPossess, Properties) {
  const RepeatCase cases[] = {
      {"\\p{L}+\\p{N}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Lu}+\\p{Ll}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{L}+\\P{L}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Lu}+\\p{L}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Lu}+\\p{N}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{L}+\\p{Lu}", UCP, {"CTYPE_PLUS"}},
      {"\\P{L}+\\p{Lu}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{L&}+\\p{Xsp}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xan}+\\p{Zs}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xan}+\\p{Nl}", UCP, {"CTYPE_PLUS"}},
      {"\\P{Xan}+\\p{N}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xsp}+\\p{L}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xsp}+\\p{Cc}", UCP, {"CTYPE_PLUS"}},
      // U+180E is a space by the property test, and its category is Cf.
      {"\\p{Xsp}+\\p{Cf}", UCP, {"CTYPE_PLUS"}},
      // Word characters are letters, numbers, Mn and Pc.
      {"\\p{Xwd}+\\x{300}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xwd}+\\x{203F}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xwd}+\\p{Mn}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xwd}+\\p{Pc}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xwd}+\\p{M}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xwd}+\\p{P}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xwd}+\\p{Mc}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xwd}+\\p{Pd}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xwd}+\\p{S}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xwd}+\\p{Xsp}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\P{Xwd}+\\p{L}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\P{Xwd}+\\p{Nd}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{S}+\\p{Xwd}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{P}+\\p{Xwd}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xwd}+-", UCP, {"CTYPE_POSS_PLUS"}},
      // L& lies inside Xan: only the positive L& against a negated Xan is
      // disjoint.
      {"\\p{L&}+\\P{Xan}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\P{L&}+\\p{Xan}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Xan}+\\P{L&}", UCP, {"CTYPE_PLUS"}},
      {"\\P{Xan}+\\p{L&}", UCP, {"CTYPE_POSS_PLUS"}},
      // Scripts: one script per character, but several script extensions.
      {"\\p{Greek}+\\p{Latin}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Armenian}+\\p{Hebrew}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Zyyy}+\\p{Arab}", UCP, {"CTYPE_PLUS"}},
      {"\\p{Arab}+\\P{Arab}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{L}+\\z", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{L}+a", UCP, {"CTYPE_PLUS"}},
      {"\\p{L}+1", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Xuc}+\\P{Xuc}", UCP, {"CTYPE_POSS_PLUS"}},
      {"\\p{Bidi_Class=L}+\\p{N}", UCP, {"CTYPE_PLUS"}},
  };
  for (const RepeatCase &c : cases) check_repeats(c);
}

// A variable-length lookbehind branch must end where the assertion started:
// a repeat that can reach the branch end keeps its backtracking, whichever
// branch of the assertion it is in. Fixed-length branches end the walk as a
// lookahead does.
TEST(AutoPossess, Lookbehinds) {
  const RepeatCase cases[] = {
      {"(?<=ab?)b", 0, {"LIT_OPT"}},
      {"(?<!ab?)b", 0, {"LIT_OPT"}},
      {"(?<=a?b?)", 0, {"LIT_OPT", "LIT_OPT"}},
      {"(?<=\\d{1,3})x", 0, {"CTYPE_UPTO"}},
      {"(?<=a|xb?)b", 0, {"LIT_OPT"}},
      {"(?<=xb?|a)b", 0, {"LIT_OPT"}},
      {"(?<=x(?:ab?|c))", 0, {"LIT_OPT"}},
      {"(?(?<=ab?)c|d)", 0, {"LIT_OPT"}},
      {"(?<=b?a)", 0, {"LIT_POSS_OPT"}},  // not at the branch end
      {"(?<=x(?=b+c))", 0, {"LIT_POSS_PLUS"}},
      {"(?<=ab?\?)c", 0, {"LIT_LAZY_OPT"}},
      {"(?<=[ab]{2})c", 0, {"QUANT_POSS_RANGE"}},
      {"(?<=[ab]{2}|[cd]{2})c", 0, {"QUANT_POSS_RANGE", "QUANT_POSS_RANGE"}},
      {"(?<=[ab]{2}|x)c", 0, {"QUANT_POSS_RANGE"}},
      {"(?<=[ab]{2}|xy?)c", 0, {"QUANT_RANGE", "LIT_OPT"}},
  };
  for (const RepeatCase &c : cases) check_repeats(c);
}

// Pairs the character sets of the two types do not keep apart stay.
TEST(AutoPossess, TypePairsThatShareCharacters) {
  const RepeatCase cases[] = {
      {"\\S+\\R", 0, {"CTYPE_PLUS"}},  // U+0085
      {"\\S+\\h", 0, {"CTYPE_PLUS"}},  // U+00A0
      {"\\S+\\v", 0, {"CTYPE_PLUS"}},
      {"\\h+\\S", 0, {"CTYPE_PLUS"}},
      {"\\v+\\S", 0, {"CTYPE_PLUS"}},
      {"\\R+\\s", 0, {"CTYPE_PLUS"}},  // LF
      {".+\\R", 0, {"CTYPE_PLUS"}},    // CR under the LF convention
      {"(*ANY).+\\R", 0, {"CTYPE_POSS_PLUS"}},
      {"\\S+\\s", 0, {"CTYPE_POSS_PLUS"}},
      {"\\R+\\h", 0, {"CTYPE_POSS_PLUS"}},
      {"\\h+\\v", 0, {"CTYPE_POSS_PLUS"}},
  };
  for (const RepeatCase &c : cases) check_repeats(c);
}

// A called group or a called whole pattern returns to its caller, where
// anything may follow its end.
TEST(AutoPossess, Recursion) {
  const RepeatCase cases[] = {
      {"(a+)b", 0, {"LIT_POSS_PLUS"}},
      {"(a+)b(?1)", 0, {"LIT_PLUS"}},
      {"xya|a+", 0, {"LIT_POSS_PLUS"}},
      {"x(?R)a|a+", 0, {"LIT_PLUS"}},
  };
  for (const RepeatCase &c : cases) check_repeats(c);

  const CodePtr code = compile("x(?R)a|a+");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(match(code.get(), "xaa").rc, 1);
}

TEST(AutoPossess, OptionsSwitchThePassOff) {
  const RepeatCase cases[] = {
      {"a+b", TAVIX_NO_AUTO_POSSESS, {"LIT_PLUS"}},
      {"(*NO_AUTO_POSSESS)a+b", 0, {"LIT_PLUS"}},
      {"(*NO_START_OPT)a+b", 0, {"LIT_POSS_PLUS"}},
  };
  for (const RepeatCase &c : cases) check_repeats(c);
}

TEST(AutoPossess, BudgetCoversTheWholePass) {
  std::string pattern;
  for (int i = 0; i < 1100; ++i) pattern += "x*y";
  const CodePtr code = compile(pattern);
  ASSERT_NE(code, nullptr);
  const std::vector<std::string> names = repeat_names(code.get());
  ASSERT_EQ(names.size(), 1100u);
  EXPECT_EQ(names.front(), "LIT_POSS_STAR");
  EXPECT_EQ(names[999], "LIT_POSS_STAR");
  EXPECT_EQ(names[1000], "LIT_STAR");
  EXPECT_EQ(names.back(), "LIT_STAR");
}

TEST(AutoPossess, UnknownOpcode) {
  uint8_t program[] = {OPC_GROUP, 0, 5, OPC_LIT_PLUS, 'a', 171, 0, 5, OPC_STOP};
  AutoPossessInput input;
  input.tables = builtin_tables;
  EXPECT_EQ(auto_possessify(program, input), -1);

  // After the rewrite of a candidate, the same walk meets the bad opcode.
  uint8_t good[] = {OPC_GROUP,     0, 7, OPC_LIT_PLUS, 'a', OPC_LIT, 'b',
                    OPC_GROUP_END, 0, 7, OPC_STOP};
  EXPECT_EQ(auto_possessify(good, input), 0);
  EXPECT_EQ(good[3], OPC_LIT_POSS_PLUS);
}

}  // namespace
}  // namespace tavix::test
