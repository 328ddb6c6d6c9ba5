// SPDX-License-Identifier: BSD-3-Clause
// The top-level facts of the real pass: first and required code units and
// whether the pattern can match an empty string.
#include <gtest/gtest.h>

#include "codegen_harness.h"

namespace tavix::test {
namespace {

constexpr uint32_t NC = TAVIX_IGNORE_CASE;
constexpr uint32_t UTF = TAVIX_UTF;
// NONE and UNSET are two kinds of unknown unit. The rows name the kind that fits, but expect_fact
// does not tell them apart.
constexpr CodeUnitFact NONE{0, UNIT_NONE};
constexpr CodeUnitFact UNSET{0, UNIT_UNSET};
constexpr CodeUnitFact unit(uint32_t value, uint32_t flags = 0) {
  return {value, flags};
}

struct FactCase {
  const char *name;
  Input input;
  CodeUnitFact first;
  CodeUnitFact required;
};

// When no unit is wanted, the check ends at known(), and value and flags are not compared.
// Otherwise both must match, so a missing UNIT_CASELESS or UNIT_VARIES fails the row.
void expect_fact(const CodeUnitFact &got, const CodeUnitFact &want, const char *what) {
  if (!want.known()) {
    EXPECT_FALSE(got.known()) << what << " should be unknown, is " << got.value;
    return;
  }
  EXPECT_TRUE(got.known()) << what;
  EXPECT_EQ(got.value, want.value) << what;
  EXPECT_EQ(got.flags, want.flags) << what;
}

// In a|ba the alternatives start with different units, so there is no first unit, but 'a' occurs
// in both and becomes the required one. In ab|ac the first unit 'a' is shared, while 'b' and 'c'
// disagree and leave nothing required. UNIT_VARIES marks a required unit that follows, or belongs
// to, something of varying length: a{2,3} has it and ba{2} has not.
TEST(CodegenFacts, FirstAndRequiredUnits) {
  // The option change is three words: the code, the options and the extra options. Rows in UTF
  // mode add UTF to the second word so that the mode stays on after the change.
  const uint32_t i_on[] = {PP_OPTION_CHANGE, NC, 0};
  // U+00E9 is C3 A9 in UTF-8, hence first unit C3 and required unit A9. A caseless k in UTF mode
  // also matches U+212A, which starts with E2, so neither 'k' nor 'K' can be promised. The same
  // holds for s and U+017F. In (?i)ok this costs only the required unit, as 'o' has no such
  // partner.
  const FactCase cases[] = {
      {"abc", {{'a', 'b', 'c'}}, unit('a'), unit('c')},
      {"(?i)abc", {{'a', 'b', 'c'}, NC}, unit('a', UNIT_CASELESS), unit('c', UNIT_CASELESS)},
      {"a|b", {{'a', PP_BAR, 'b'}}, NONE, NONE},
      {"abc|axc", {{'a', 'b', 'c', PP_BAR, 'a', 'x', 'c'}}, unit('a'), unit('c')},
      {"ab|ac", {{'a', 'b', PP_BAR, 'a', 'c'}}, unit('a'), NONE},
      {"a|ba: the first unit becomes required", {{'a', PP_BAR, 'b', 'a'}}, NONE, unit('a')},
      {"(?=ab)a", {{PP_AHEAD, 'a', 'b', PP_CLOSE, 'a'}}, unit('a'), unit('b')},
      {"(?!ab)a: other assertions give nothing",
       {{PP_AHEAD_NEG, 'a', 'b', PP_CLOSE, 'a'}},
       unit('a'),
       UNSET},
      {"a?b", {{'a', PP_Q_OPT, 'b'}}, NONE, unit('b', UNIT_VARIES)},
      {"a*b", {{'a', PP_Q_STAR, 'b'}}, NONE, unit('b', UNIT_VARIES)},
      {"a+b", {{'a', PP_Q_PLUS, 'b'}}, unit('a'), unit('b', UNIT_VARIES)},
      {"a{2,3}", {{'a', PP_Q_COUNTED, 2, 3}}, unit('a'), unit('a', UNIT_VARIES)},
      {"ba{2}", {{'b', 'a', PP_Q_COUNTED, 2, 2}}, unit('b'), unit('a')},
      {"(a)b", {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_CLOSE, 'b'}, 0, 0, 1}, unit('a'), unit('b')},
      {"(a){2}: a copied group's first unit is required",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_CLOSE, PP_Q_COUNTED, 2, 2}, 0, 0, 1},
       unit('a'),
       unit('a')},
      {"x(?:ab|cb)",
       {{'x', PP_GROUP_OPEN, 'a', 'b', PP_BAR, 'c', 'b', PP_CLOSE}},
       unit('x'),
       unit('b')},
      {"x(a): the group's first unit is required",
       {{'x', meta(PP_CAPTURE_OPEN, 1), 'a', PP_CLOSE}, 0, 0, 1},
       unit('x'),
       unit('a')},
      {"(?:a|)", {{PP_GROUP_OPEN, 'a', PP_BAR, PP_CLOSE}}, NONE, NONE},
      {"\\dx", {{meta(PP_ESC, ESC_d), 'x'}}, NONE, unit('x')},
      {"^a without multiline", {{PP_CARET, 'a'}}, unit('a'), UNSET},
      {"^a multiline", {{PP_CARET, 'a'}, TAVIX_LINE_ANCHORS}, NONE, unit('a')},
      {"[ab]c", {{PP_BRACKET_OPEN, 'a', 'b', PP_BRACKET_CLOSE, 'c'}}, NONE, unit('c')},
      {"[a]c is a literal", {{PP_BRACKET_OPEN, 'a', PP_BRACKET_CLOSE, 'c'}}, unit('a'), unit('c')},
      {"U+00E9 in UTF mode: first and last code units", {{0xE9}, UTF}, unit(0xC3), unit(0xA9)},
      {"(?i)U+00E9 in UTF mode gives nothing", {{0xE9}, UTF | NC}, NONE, NONE},
      {"x(?i)U+00E9 in UTF mode keeps x",
       {{'x', i_on[0], i_on[1] | UTF, i_on[2], 0xE9}, UTF},
       unit('x'),
       UNSET},
      // Caseless literals with a caseless set promise no code unit.
      {"(?i)k in UTF mode", {{'k'}, UTF | NC}, NONE, UNSET},
      {"(?i)s in UCP mode", {{'s'}, TAVIX_UCP | NC}, NONE, UNSET},
      {"(?i)[k] in UTF mode", {{PP_BRACKET_OPEN, 'k', PP_BRACKET_CLOSE}, UTF | NC}, NONE, UNSET},
      {"(?i)ok in UTF mode", {{'o', 'k'}, UTF | NC}, unit('o', UNIT_CASELESS), UNSET},
      {"ab(?i)k in UTF mode keeps b",
       {{'a', 'b', i_on[0], i_on[1] | UTF, i_on[2], 'k'}, UTF},
       unit('a'),
       unit('b')},
      {"(?i)k without UTF or UCP", {{'k'}, NC}, unit('k', UNIT_CASELESS), UNSET},
      {"(?i)ok without UTF or UCP",
       {{'o', 'k'}, NC},
       unit('o', UNIT_CASELESS),
       unit('k', UNIT_CASELESS)},
      {"(?i)k in UTF mode without ASCII mixing",
       {{'k'}, UTF | NC, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX},
       unit('k', UNIT_CASELESS),
       UNSET},
      {"(?(1)a) leaves nothing",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, PP_COND_NUMBER, 0, 1, 'a', PP_CLOSE}, 0, 0, 1},
       NONE,
       UNSET},
  };
  for (const FactCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    // A failed compile leaves no facts to compare, so the test ends here and later rows do not
    // run.
    ASSERT_EQ(out.error, 0);
    expect_fact(out.result.first, c.first, "first");
    expect_fact(out.result.required, c.required, "required");
  }
}

// One alternative that can match nothing is enough, as in "a|". A conditional group with a single
// branch counts as possibly empty, because a failed test skips it; with a second branch, both must
// consume something. A call is not followed into its group: (?1) counts as possibly empty although
// group 1 needs an 'a'. An accept verb ends the match where it stands, so it matters whether it
// comes before or after the 'a'.
TEST(CodegenFacts, MatchesEmpty) {
  const struct {
    const char *name;
    Input input;
    bool empty;
  } cases[] = {
      {"empty", {{}}, true},
      {"a", {{'a'}}, false},
      {"a?", {{'a', PP_Q_OPT}}, true},
      {"a{1,2}", {{'a', PP_Q_COUNTED, 1, 2}}, false},
      {"a|", {{'a', PP_BAR}}, true},
      {"(a|b)", {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_BAR, 'b', PP_CLOSE}, 0, 0, 1}, false},
      {"(?=a)", {{PP_AHEAD, 'a', PP_CLOSE}}, true},
      {"\\b", {{meta(PP_ESC, ESC_b)}}, true},
      {"[ab]", {{PP_BRACKET_OPEN, 'a', 'b', PP_BRACKET_CLOSE}}, false},
      {"(?1) does not count",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_CLOSE, PP_BAR, meta(PP_CALL, 1), 0}, 0, 0, 1},
       true},
      {"(*ACCEPT)a", {{PP_VERB_ACCEPT, 'a'}}, true},
      {"a(*ACCEPT)", {{'a', PP_VERB_ACCEPT}}, false},
      {"(?(1)a|b) with two alternatives",
       {{meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, PP_BAR, PP_COND_NUMBER, 0, 1, 'a', PP_BAR, 'b',
         PP_CLOSE},
        0,
        0,
        1},
       false},
      {"(?(1)a) with one",
       {{meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, PP_BAR, PP_COND_NUMBER, 0, 1, 'a', PP_CLOSE},
        0,
        0,
        1},
       true},
      {"(?:a)+", {{PP_GROUP_OPEN, 'a', PP_CLOSE, PP_Q_PLUS}}, false},
      {"(?:a)*", {{PP_GROUP_OPEN, 'a', PP_CLOSE, PP_Q_STAR}}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    ASSERT_EQ(out.error, 0);
    // The fact is exact in both directions here: a wrong true fails a row just as a wrong false
    // does.
    EXPECT_EQ(out.result.matches_empty, c.empty);
  }
}

}  // namespace
}  // namespace tavix::test
