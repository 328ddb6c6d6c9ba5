// SPDX-License-Identifier: BSD-3-Clause
// Character items on hand-assembled programs, in plain, UTF and UCP modes:
// anchors, word boundaries, types, properties, literals, single-item
// repeats, classes and back references, with the partial-matching rules.
#include <gtest/gtest.h>

#include "chars/ucd.h"
#include "chars/xclass_layout.h"
#include "engine_cases.h"

namespace tavix::testing {
namespace {

// Runs small opcode programs against short subjects and checks the result code and offset pairs
// that come back. A row's callback writes its program into a new builder, check_cases finishes it
// and runs it once at the given start, and the pairs are compared only when the code agrees. In
// these tables -1 means no match, -2 a partial match, and a positive code is one more than the
// highest group that was set. Starts and offsets count bytes, so a UTF character can span several.
// The fifth field of a row holds match options, while the optional eighth holds compile options.
constexpr uint32_t UTF = TAVIX_UTF;
constexpr uint32_t UCP = TAVIX_UCP;
// SOFT yields a partial match only when no full match is found, whereas HARD prefers the partial
// one once the end of the subject is reached. For a+ on "aa", SOFT gives 1 and HARD gives -2, both
// with the pair {0, 2}.
constexpr uint32_t SOFT = TAVIX_PARTIAL_FALLBACK;
constexpr uint32_t HARD = TAVIX_PARTIAL_FIRST;

// Copies the opcodes into a vector held by the returned lambda, because an initializer list does
// not own its elements beyond the call. Elements are single bytes, so a 16-bit operand is written
// as two of them, high byte first: OPC_LIT_COUNT, 0, 3, 'a' is a{3}. A constant above 255 does not
// compile here.
auto seq(std::initializer_list<uint8_t> ops) {
  std::vector<uint8_t> v(ops);
  return [v](ProgramBuilder &b) { b.bytes(v); };
}

// Several rows start past offset 0 so that the assertion has to look back. In "\\A not at start"
// the b does sit at offset 1, so the row fails only if the subject start is kept apart from the
// search start, while the \G row accepts that same position. Assertions consume nothing, which is
// why $ before a final newline ends the match at 1 and not 2.
TEST(EngineChars, Anchors) {
  // Selects the newline kind on the builder, then lets f append its opcodes. Both n and f are
  // captured by value, since the returned callback runs after this lambda has ended.
  auto nl = [](uint16_t n, std::function<void(ProgramBuilder &)> f) {
    return [n, f](ProgramBuilder &b) {
      b.newline(n);
      f(b);
    };
  };
  // In the ANYCRLF row the subject has CR at 1, LF at 2 and b at 3, so starting at 3 requires the
  // engine to recognise the newline that ends just before the start. The ANY row uses the lone
  // byte 0x85, which is NEL only because the row is not in UTF mode.
  check_cases({
      {"\\A at start", seq({OPC_AT_SUBJECT_START, OPC_LIT, 'a'}), "ab", 0, 0, 1, {0, 1}},
      {"\\A not at start", seq({OPC_AT_SUBJECT_START, OPC_LIT, 'b'}), "ab", 1, 0, -1, {}},
      {"\\A ignores NOT_BEGIN_LINE",
       seq({OPC_AT_SUBJECT_START}),
       "a",
       0,
       TAVIX_NOT_BEGIN_LINE,
       1,
       {0, 0}},
      {"\\G at the start offset", seq({OPC_AT_SEARCH_START, OPC_LIT, 'b'}), "ab", 1, 0, 1, {1, 2}},
      {"^ at start", seq({OPC_CARET}), "a", 0, 0, 1, {0, 0}},
      {"^ with NOT_BEGIN_LINE", seq({OPC_CARET}), "a", 0, TAVIX_NOT_BEGIN_LINE, -1, {}},
      {"multiline ^ after newline", seq({OPC_CARET_ML, OPC_LIT, 'b'}), "a\nb", 2, 0, 1, {2, 3}},
      {"multiline ^ not mid-line", seq({OPC_CARET_ML}), "ab", 1, 0, -1, {}},
      {"multiline ^ not at end after newline", seq({OPC_CARET_ML}), "a\n", 2, 0, -1, {}},
      {"multiline ^ at end with ALT_CARET",
       seq({OPC_CARET_ML}),
       "a\n",
       2,
       0,
       1,
       {2, 2},
       TAVIX_ALT_CARET},
      {"$ before final newline", seq({OPC_LIT, 'a', OPC_DOLLAR}), "a\n", 0, 0, 1, {0, 1}},
      {"$ not before inner newline", seq({OPC_LIT, 'a', OPC_DOLLAR}), "a\nb", 0, 0, -1, {}},
      {"$ with DOLLAR_AT_END",
       seq({OPC_LIT, 'a', OPC_DOLLAR}),
       "a\n",
       0,
       0,
       -1,
       {},
       TAVIX_DOLLAR_AT_END},
      {"$ with NOT_END_LINE", seq({OPC_DOLLAR}), "", 0, TAVIX_NOT_END_LINE, -1, {}},
      {"\\Z before final newline", seq({OPC_LIT, 'a', OPC_AT_END_OR_NL}), "a\n", 0, 0, 1, {0, 1}},
      {"\\z not before final newline",
       seq({OPC_LIT, 'a', OPC_AT_SUBJECT_END}),
       "a\n",
       0,
       0,
       -1,
       {}},
      {"multiline $ before inner newline",
       seq({OPC_LIT, 'a', OPC_DOLLAR_ML}),
       "a\nb",
       0,
       0,
       1,
       {0, 1}},
      {"multiline $ at end with NOT_END_LINE",
       seq({OPC_DOLLAR_ML}),
       "a",
       1,
       TAVIX_NOT_END_LINE,
       -1,
       {}},
      {"CRLF: $ before CR LF",
       nl(TAVIX_NL_CRLF, seq({OPC_LIT, 'a', OPC_DOLLAR})),
       "a\r\n",
       0,
       0,
       1,
       {0, 1}},
      {"CRLF: lone LF is no newline",
       nl(TAVIX_NL_CRLF, seq({OPC_LIT, 'a', OPC_DOLLAR})),
       "a\n",
       0,
       0,
       -1,
       {}},
      {"ANY: NEL is a newline",
       nl(TAVIX_NL_ANY, seq({OPC_LIT, 'a', OPC_DOLLAR})),
       "a\x85",
       0,
       0,
       1,
       {0, 1}},
      {"ANYCRLF: multiline ^ after CR LF",
       nl(TAVIX_NL_ANYCRLF, seq({OPC_CARET_ML, OPC_LIT, 'b'})),
       "a\r\nb",
       3,
       0,
       1,
       {3, 4}},
      {"CR: dot stops at CR", nl(TAVIX_NL_CR, seq({OPC_DOT})), "\r", 0, 0, -1, {}},
  });
}

// A partial match needs the subject to run out after something has been inspected. An empty
// subject therefore gives -1, and so does "ac" against ab, where the c already rules the match out
// before the end. The pair reported runs from the start of the attempt to the end of the subject,
// as in {0, 2} for a{3} on "aa".
TEST(EngineChars, PartialAtAnchorsAndDot) {
  // With CRLF as the newline, a CR at the end of the subject is ambiguous: it may be an ordinary
  // character or the first half of a pair still to come. HARD reports that doubt as -2, while
  // without partial matching $ simply fails before the lone CR.
  auto crlf = [](std::initializer_list<uint8_t> ops) {
    std::vector<uint8_t> v(ops);
    return [v](ProgramBuilder &b) {
      b.newline(TAVIX_NL_CRLF);
      b.bytes(v);
    };
  };
  // The \z rows differ only in their option. At the end of "a" the assertion already holds, so
  // SOFT returns the full match, but more input could make it false, so HARD returns a partial
  // one.
  check_cases({
      {"a$ against a CR, hard", crlf({OPC_LIT, 'a', OPC_DOLLAR}), "a\r", 0, HARD, -2, {0, 2}},
      {"a$ against a CR, no partial", crlf({OPC_LIT, 'a', OPC_DOLLAR}), "a\r", 0, 0, -1, {}},
      {"\\z at end, hard", seq({OPC_LIT, 'a', OPC_AT_SUBJECT_END}), "a", 0, HARD, -2, {0, 1}},
      {"\\z at end, soft, still matches",
       seq({OPC_LIT, 'a', OPC_AT_SUBJECT_END}),
       "a",
       0,
       SOFT,
       1,
       {0, 1}},
      {"dot over split CR LF, hard", crlf({OPC_LIT, 'a', OPC_DOT}), "a\r", 0, HARD, -2, {0, 2}},
      {"literal runs out, soft", seq({OPC_LIT, 'a', OPC_LIT, 'b'}), "a", 0, SOFT, -2, {0, 1}},
      {"nothing inspected: no partial", seq({OPC_LIT, 'a'}), "", 0, SOFT, -1, {}},
      {"mismatch before the end: no partial",
       seq({OPC_LIT, 'a', OPC_LIT, 'b'}),
       "ac",
       0,
       SOFT,
       -1,
       {}},
      {"a{3} against aa, soft", seq({OPC_LIT_COUNT, 0, 3, 'a'}), "aa", 0, SOFT, -2, {0, 2}},
      {"a{3} against aa, none", seq({OPC_LIT_COUNT, 0, 3, 'a'}), "aa", 0, 0, -1, {}},
      {"a+ at end, hard", seq({OPC_LIT_PLUS, 'a'}), "aa", 0, HARD, -2, {0, 2}},
      {"a+ at end, soft, matches", seq({OPC_LIT_PLUS, 'a'}), "aa", 0, SOFT, 1, {0, 2}},
  });
}

// Both neighbours of the position decide the result, and a missing neighbour at either end of the
// subject counts as a non-word character. In "UCP \\B between letters" the start is 2, so looking
// back must step over both bytes of the first e-acute. The plain opcode does not treat that letter
// as a word character, so it sees no word on either side and \b fails.
TEST(EngineChars, WordBoundaries) {
  check_cases({
      {"\\b at start before a word char", seq({OPC_AT_BOUNDARY}), "ab", 0, 0, 1, {0, 0}},
      {"\\B at start before a word char", seq({OPC_NON_BOUNDARY}), "ab", 0, 0, -1, {}},
      {"\\b after a word", seq({OPC_AT_BOUNDARY}), "a b", 1, 0, 1, {1, 1}},
      {"\\b at end after a word", seq({OPC_AT_BOUNDARY}), "a", 1, 0, 1, {1, 1}},
      {"\\B inside a word", seq({OPC_NON_BOUNDARY}), "ab", 1, 0, 1, {1, 1}},
      {"plain \\b: e-acute is no word char", seq({OPC_AT_BOUNDARY}), "\xC3\xA9", 0, 0, -1, {}, UTF},
      {"UCP \\b: e-acute is a word char",
       seq({OPC_AT_BOUNDARY_UCP}),
       "\xC3\xA9",
       0,
       0,
       1,
       {0, 0},
       UTF | UCP},
      {"UCP \\B between letters",
       seq({OPC_NON_BOUNDARY_UCP}),
       "\xC3\xA9\xC3\xA9",
       2,
       0,
       1,
       {2, 2},
       UTF | UCP},
      {"UCP \\b after a letter, non-UTF",
       seq({OPC_AT_BOUNDARY_UCP}),
       "\xE9 ",
       1,
       0,
       1,
       {1, 1},
       UCP},
  });
}

TEST(EngineChars, Types) {
  // Narrows \R to CR, LF and CR LF for one row. VT matches \R in the row before it and must fail
  // here, so the pair shows that the setting reaches the engine.
  auto bsr_crlf = [](ProgramBuilder &b) {
    b.bsr(TAVIX_BSR_ANYCRLF);
    b.op(OPC_LINE_BREAK);
  };
  // In UTF mode an item consumes a whole character, so \W on U+0100 ends at 2, while \C takes one
  // byte and may stop inside a character. \X takes e together with the combining acute, bytes 0 to
  // 3, and leaves the x. A property type that belongs only in classes must give TAVIX_RC_INTERNAL,
  // not an ordinary failure. \R on a final CR is partial under HARD because an LF could still
  // follow.
  check_cases({
      {"\\d", seq({OPC_ONE_DIGIT}), "5", 0, 0, 1, {0, 1}},
      {"\\d fails", seq({OPC_ONE_DIGIT}), "a", 0, 0, -1, {}},
      {"\\D", seq({OPC_NON_DIGIT}), "a", 0, 0, 1, {0, 1}},
      {"\\s", seq({OPC_ONE_SPACE}), "\t", 0, 0, 1, {0, 1}},
      {"\\S fails on space", seq({OPC_NON_SPACE}), " ", 0, 0, -1, {}},
      {"\\w underscore", seq({OPC_ONE_WORD}), "_", 0, 0, 1, {0, 1}},
      {"\\w fails above 255", seq({OPC_ONE_WORD}), "\xC4\x80", 0, 0, -1, {}, UTF},
      {"\\W matches above 255", seq({OPC_NON_WORD}), "\xC4\x80", 0, 0, 1, {0, 2}, UTF},
      {"dot fails at newline", seq({OPC_DOT}), "\n", 0, 0, -1, {}},
      {"dot takes a whole UTF character", seq({OPC_DOT}), "\xE2\x82\xAC", 0, 0, 1, {0, 3}, UTF},
      {"dot-all takes a newline", seq({OPC_DOT_ALL}), "\n", 0, 0, 1, {0, 1}},
      {"\\C takes one unit in UTF mode", seq({OPC_ONE_BYTE}), "\xC3\xA9", 0, 0, 1, {0, 1}, UTF},
      {"\\h ideographic space", seq({OPC_ONE_HSPACE}), "\xE3\x80\x80", 0, 0, 1, {0, 3}, UTF},
      {"\\H on a letter", seq({OPC_NON_HSPACE}), "a", 0, 0, 1, {0, 1}},
      {"\\v line separator", seq({OPC_ONE_VSPACE}), "\xE2\x80\xA8", 0, 0, 1, {0, 3}, UTF},
      {"\\V on a newline", seq({OPC_NON_VSPACE}), "\n", 0, 0, -1, {}},
      {"\\R CR LF", seq({OPC_LINE_BREAK}), "\r\n", 0, 0, 1, {0, 2}},
      {"\\R lone CR", seq({OPC_LINE_BREAK}), "\rx", 0, 0, 1, {0, 1}},
      {"\\R VT", seq({OPC_LINE_BREAK}), "\x0b", 0, 0, 1, {0, 1}},
      {"\\R VT with BSR ANYCRLF", bsr_crlf, "\x0b", 0, 0, -1, {}},
      {"\\R CR at end, hard", seq({OPC_LINE_BREAK}), "\r", 0, HARD, -2, {0, 1}},
      {"\\X e with combining acute", seq({OPC_GRAPHEME}), "e\xCC\x81x", 0, 0, 1, {0, 3}, UTF},
      {"\\X CR LF", seq({OPC_GRAPHEME}), "\r\n", 0, 0, 1, {0, 2}, UTF},
      {"\\p{L}",
       seq({OPC_HAS_PROPERTY, PROP_GROUP, CAT_GROUP_L}),
       "\xC3\xA9",
       0,
       0,
       1,
       {0, 2},
       UTF},
      {"\\P{L}", seq({OPC_NON_PROPERTY, PROP_GROUP, CAT_GROUP_L}), "\xC3\xA9", 0, 0, -1, {}, UTF},
      {"\\p{Nd} non-UTF", seq({OPC_HAS_PROPERTY, PROP_CATEGORY, CAT_ND}), "7", 0, 0, 1, {0, 1}},
      {"\\p with a class-only type",
       seq({OPC_HAS_PROPERTY, PROP_POSIX_GRAPH, 0}),
       "a",
       0,
       0,
       TAVIX_RC_INTERNAL,
       {}},
      {"type at end, soft", seq({OPC_LIT, 'a', OPC_ONE_DIGIT}), "a", 0, SOFT, -2, {0, 1}},
  });
}

TEST(EngineChars, Literals) {
  // Non-UTF rows store 0xE9 as a raw byte, and UTF rows go through ch(). In the truncated row the
  // lone byte C3 agrees with the first byte of e-acute, yet the literal must fail without reading
  // past the end. Bytes E9 and C9 match caselessly only with UCP, because without it the character
  // tables decide and do not pair them.
  check_cases({
      {"caseless ASCII", seq({OPC_LIT_NC, 'a'}), "A", 0, 0, 1, {0, 1}},
      {"UTF literal", [](auto &b) { b.op(OPC_LIT).ch(0xE9); }, "\xC3\xA9", 0, 0, 1, {0, 2}, UTF},
      {"UTF literal truncated at end",
       [](auto &b) { b.op(OPC_LIT).ch(0xE9); },
       "\xC3",
       0,
       0,
       -1,
       {},
       UTF},
      {"UTF caseless",
       [](auto &b) { b.op(OPC_LIT_NC).ch(0xE9); },
       "\xC3\x89",
       0,
       0,
       1,
       {0, 2},
       UTF},
      {"non-UTF non-UCP caseless above 127 uses the tables",
       seq({OPC_LIT_NC, 0xE9}),
       "\xC9",
       0,
       0,
       -1,
       {}},
      {"UCP caseless above 127", seq({OPC_LIT_NC, 0xE9}), "\xC9", 0, 0, 1, {0, 1}, UCP},
      {"not-literal", seq({OPC_NOT_LIT, 'a'}), "b", 0, 0, 1, {0, 1}},
      {"not-literal fails", seq({OPC_NOT_LIT, 'a'}), "a", 0, 0, -1, {}},
      {"caseless not-literal", seq({OPC_NOT_LIT_NC, 'a'}), "A", 0, 0, -1, {}},
      {"UTF not-literal consumes a character",
       [](auto &b) { b.op(OPC_NOT_LIT).ch('a'); },
       "\xC3\xA9",
       0,
       0,
       1,
       {0, 2},
       UTF},
      {"UTF not-literal of the same",
       [](auto &b) { b.op(OPC_NOT_LIT).ch(0xE9); },
       "\xC3\xA9",
       0,
       0,
       -1,
       {},
       UTF},
  });
}

// Covers greedy, lazy and possessive repeats, where the repeat opcode comes before the item it
// repeats. Most rows put another item after the repeat, so the result shows how much was given
// back or added. On "aaab", a{0,2}? followed by b takes its two a's, meets a third and fails. On
// "aaa", a{0,2}+ followed by a succeeds, because the limit and not backtracking leaves the last a
// free.
TEST(EngineChars, LiteralAndTypeRepeats) {
  // Giving back must go by whole items. \R+ followed by LF takes all four bytes of "\r\n\r\n" and
  // returns to 2, where a CR stands, so it fails; stepping back one byte to 3 would wrongly match.
  // U+023A takes two bytes and its other case three, so the caseless star ends at 5 and no fixed
  // width per repeat works. The class-only property gives an error even under a star, which could
  // otherwise settle for zero repeats.
  check_cases({
      {"a*", seq({OPC_LIT_STAR, 'a'}), "aaab", 0, 0, 1, {0, 3}},
      {"a*? then b", seq({OPC_LIT_LAZY_STAR, 'a', OPC_LIT, 'b'}), "aaab", 0, 0, 1, {0, 4}},
      {"a*? alone is empty", seq({OPC_LIT_LAZY_STAR, 'a'}), "aaa", 0, 0, 1, {0, 0}},
      {"a+ fails", seq({OPC_LIT_PLUS, 'a'}), "b", 0, 0, -1, {}},
      {"a+? then a", seq({OPC_LIT_LAZY_PLUS, 'a', OPC_LIT, 'a'}), "aaa", 0, 0, 1, {0, 2}},
      {"a? gives back", seq({OPC_LIT_OPT, 'a', OPC_LIT, 'a'}), "a", 0, 0, 1, {0, 1}},
      {"a?? then b", seq({OPC_LIT_LAZY_OPT, 'a', OPC_LIT, 'b'}), "ab", 0, 0, 1, {0, 2}},
      {"a{3}", seq({OPC_LIT_COUNT, 0, 3, 'a'}), "aaaa", 0, 0, 1, {0, 3}},
      {"a{0,2}", seq({OPC_LIT_UPTO, 0, 2, 'a'}), "aaa", 0, 0, 1, {0, 2}},
      {"a{0,2}? then b", seq({OPC_LIT_LAZY_UPTO, 0, 2, 'a', OPC_LIT, 'b'}), "aab", 0, 0, 1, {0, 3}},
      {"a{0,2}? stops at its maximum",
       seq({OPC_LIT_LAZY_UPTO, 0, 2, 'a', OPC_LIT, 'b'}),
       "aaab",
       0,
       0,
       -1,
       {}},
      {"a*+ gives nothing back", seq({OPC_LIT_POSS_STAR, 'a', OPC_LIT, 'a'}), "aaa", 0, 0, -1, {}},
      {"a++", seq({OPC_LIT_POSS_PLUS, 'a'}), "aab", 0, 0, 1, {0, 2}},
      {"a?+", seq({OPC_LIT_POSS_OPT, 'a', OPC_LIT, 'b'}), "ab", 0, 0, 1, {0, 2}},
      {"a{0,2}+", seq({OPC_LIT_POSS_UPTO, 0, 2, 'a', OPC_LIT, 'a'}), "aaa", 0, 0, 1, {0, 3}},
      {"caseless a*", seq({OPC_LIT_NC_STAR, 'a'}), "aAab", 0, 0, 1, {0, 3}},
      {"caseless a+?", seq({OPC_LIT_NC_LAZY_PLUS, 'a', OPC_LIT, 'b'}), "Aab", 0, 0, 1, {0, 3}},
      {"UCP caseless above 127", seq({OPC_LIT_NC_PLUS, 0xE9}), "\xE9\xC9", 0, 0, 1, {0, 2}, UCP},
      {"[^x]*", seq({OPC_NOT_LIT_STAR, 'x'}), "abx", 0, 0, 1, {0, 2}},
      {"caseless [^x]+", seq({OPC_NOT_LIT_NC_PLUS, 'x'}), "abX", 0, 0, 1, {0, 2}},
      {"[^x]{2}", seq({OPC_NOT_LIT_COUNT, 0, 2, 'x'}), "axb", 0, 0, -1, {}},
      {"[^x]*? then x", seq({OPC_NOT_LIT_LAZY_STAR, 'x', OPC_LIT, 'x'}), "abx", 0, 0, 1, {0, 3}},
      {"UTF literal star gives back characters",
       [](auto &b) { b.op(OPC_LIT_STAR).ch(0xE9).op(OPC_LIT).ch(0xE9); },
       "\xC3\xA9\xC3\xA9",
       0,
       0,
       1,
       {0, 4},
       UTF},
      {"UTF caseless literal plus, mixed cases",
       [](auto &b) { b.op(OPC_LIT_NC_PLUS).ch(0xE9); },
       "\xC3\xA9\xC3\x89x",
       0,
       0,
       1,
       {0, 4},
       UTF},
      {"UTF caseless literal, other case longer",
       [](auto &b) { b.op(OPC_LIT_NC_STAR).ch(0x23A); },
       "\xC8\xBA\xE2\xB1\xA5",
       0,
       0,
       1,
       {0, 5},
       UTF},
      {"UTF [^e-acute]+",
       [](auto &b) { b.op(OPC_NOT_LIT_PLUS).ch(0xE9); },
       "a\xE2\x82\xAC\xC3\xA9",
       0,
       0,
       1,
       {0, 4},
       UTF},
      {"\\d+ gives back",
       seq({OPC_CTYPE_PLUS, OPC_ONE_DIGIT, OPC_LIT, '3'}),
       "1233",
       0,
       0,
       1,
       {0, 4}},
      {"\\w{2}", seq({OPC_CTYPE_COUNT, 0, 2, OPC_ONE_WORD}), "ab!", 0, 0, 1, {0, 2}},
      {"\\s*?x", seq({OPC_CTYPE_LAZY_STAR, OPC_ONE_SPACE, OPC_LIT, 'x'}), "  x", 0, 0, 1, {0, 3}},
      {".* stops at newline", seq({OPC_CTYPE_STAR, OPC_DOT}), "ab\ncd", 0, 0, 1, {0, 2}},
      {".{0,2} stops at newline", seq({OPC_CTYPE_UPTO, 0, 2, OPC_DOT}), "a\nb", 0, 0, 1, {0, 1}},
      {"UTF dot-all star gives back characters",
       seq({OPC_CTYPE_STAR, OPC_DOT_ALL, OPC_LIT, 'a'}),
       "\xC3\xA9"
       "a\xC3\xA9",
       0,
       0,
       1,
       {0, 3},
       UTF},
      {"\\C{3} in UTF mode",
       seq({OPC_CTYPE_COUNT, 0, 3, OPC_ONE_BYTE}),
       "\xE2\x82\xAC",
       0,
       0,
       1,
       {0, 3},
       UTF},
      {"\\R+ over CR LF CR LF", seq({OPC_CTYPE_PLUS, OPC_LINE_BREAK}), "\r\n\r\n", 0, 0, 1, {0, 4}},
      {"\\R+ gives back CR LF as one item",
       seq({OPC_CTYPE_PLUS, OPC_LINE_BREAK, OPC_LIT, '\n'}),
       "\r\n\r\n",
       0,
       0,
       -1,
       {}},
      {"\\X* gives back a whole cluster",
       [](auto &b) { b.op(OPC_CTYPE_STAR).u8(OPC_GRAPHEME).op(OPC_LIT).ch(0x301); },
       "e\xCC\x81",
       0,
       0,
       -1,
       {},
       UTF},
      {"\\X+ counts clusters",
       seq({OPC_CTYPE_COUNT, 0, 2, OPC_GRAPHEME}),
       "e\xCC\x81"
       "ab",
       0,
       0,
       1,
       {0, 4},
       UTF},
      {"\\p{L}+",
       seq({OPC_CTYPE_PLUS, OPC_HAS_PROPERTY, PROP_GROUP, CAT_GROUP_L}),
       "\xC3\xA9"
       "a1",
       0,
       0,
       1,
       {0, 3},
       UTF},
      {"\\P{L}*",
       seq({OPC_CTYPE_STAR, OPC_NON_PROPERTY, PROP_GROUP, CAT_GROUP_L}),
       "12a",
       0,
       0,
       1,
       {0, 2}},
      {"\\h++", seq({OPC_CTYPE_POSS_PLUS, OPC_ONE_HSPACE}), " \t\xC2\xA0x", 0, 0, 1, {0, 4}, UTF},
      {"type repeat with a class-only property",
       seq({OPC_CTYPE_STAR, OPC_HAS_PROPERTY, PROP_POSIX_PUNCT, 0}),
       "a",
       0,
       0,
       TAVIX_RC_INTERNAL,
       {}},
  });
}

// Assembles a class item holding one range: opcode, two length bytes, flags, the range marker,
// both bounds in UTF-8, then the end marker. The bounds are neither ordered nor validated here, so
// callers must pass lo no greater than hi.
std::vector<uint8_t> wide_range(uint32_t lo, uint32_t hi, uint8_t flags) {
  std::vector<uint8_t> item = {OPC_WIDE_SET, 0, 0, flags, XITEM_RANGE};
  uint8_t buf[6];
  unsigned n = utf8_encode(lo, buf);
  item.insert(item.end(), buf, buf + n);
  // The buffer is reused, so the bytes of lo must already be in the item before hi is encoded.
  n = utf8_encode(hi, buf);
  item.insert(item.end(), buf, buf + n);
  item.push_back(XITEM_END);
  // The length counts the whole item, opcode and end marker included, so it is filled in last. For
  // 0x100 to 0x200 it is 5 + 2 + 2 + 1 = 10. Only the low byte is written, which is enough because
  // two four-byte bounds give 14.
  item[2] = static_cast<uint8_t>(item.size());
  return item;
}

TEST(EngineChars, Classes) {
  // The tail goes directly after the class item, since a class is followed by its quantifier,
  // unlike a literal, whose repeat opcode comes first.
  auto wide = [](uint8_t flags, std::vector<uint8_t> tail) {
    return
        [flags, tail](ProgramBuilder &b) { b.bytes(wide_range(0x100, 0x200, flags)).bytes(tail); };
  };
  // A range quantifier carries a minimum and a maximum, and a maximum of 0 means no limit: on
  // "ababa", 2 and 3 stop at 3, while 2 and 0 run to 5. The lazy form on "abba" takes ab, finds b
  // where it needs a, takes one more and ends at 4. In the wide rows U+0150 lies inside the range
  // and U+0201 is one past its upper bound. With no map flag set, A is judged by the range alone,
  // so it fails plainly and matches when negated.
  check_cases({
      {"[a-z]+", [](auto &b) { b.set("a-z").op(OPC_QUANT_PLUS); }, "abc1", 0, 0, 1, {0, 3}},
      {"[a-z] never matches above 255",
       [](auto &b) { b.set("a-z"); },
       "\xC4\x80",
       0,
       0,
       -1,
       {},
       UTF},
      {"[^a] matches above 255",
       [](auto &b) { b.set("a", true); },
       "\xC4\x80",
       0,
       0,
       1,
       {0, 2},
       UTF},
      {"[ab]{2,3}",
       [](auto &b) { b.set("ab").op(OPC_QUANT_RANGE).u16(2).u16(3); },
       "ababa",
       0,
       0,
       1,
       {0, 3}},
      {"[ab]{2,} unlimited",
       [](auto &b) { b.set("ab").op(OPC_QUANT_RANGE).u16(2).u16(0); },
       "ababa",
       0,
       0,
       1,
       {0, 5}},
      {"[ab]{2,3}? then a",
       [](auto &b) { b.set("ab").op(OPC_QUANT_LAZY_RANGE).u16(2).u16(3).lit("a"); },
       "abba",
       0,
       0,
       1,
       {0, 4}},
      {"[ab]*+ then b",
       [](auto &b) { b.set("ab").op(OPC_QUANT_POSS_STAR).lit("b"); },
       "ab",
       0,
       0,
       -1,
       {}},
      {"[ab]? gives back",
       [](auto &b) { b.set("ab").op(OPC_QUANT_OPT).lit("a"); },
       "a",
       0,
       0,
       1,
       {0, 1}},
      {"[ab]*? then c",
       [](auto &b) { b.set("ab").op(OPC_QUANT_LAZY_STAR).lit("c"); },
       "abc",
       0,
       0,
       1,
       {0, 3}},
      {"[^a]* over UTF",
       [](auto &b) { b.set("a", true).op(OPC_QUANT_STAR).lit("a"); },
       "\xC3\xA9\xE2\x82\xAC"
       "a",
       0,
       0,
       1,
       {0, 6},
       UTF},
      {"class at end, soft", [](auto &b) { b.lit("a").set("b"); }, "a", 0, SOFT, -2, {0, 1}},
      {"wide range", wide(0, {}), "\xC5\x90", 0, 0, 1, {0, 2}, UTF},
      {"wide range outside", wide(0, {}), "\xC8\x81", 0, 0, -1, {}, UTF},
      {"wide range below 256 without map", wide(0, {}), "A", 0, 0, -1, {}, UTF},
      {"negated wide range", wide(XCLASS_NEGATED, {}), "A", 0, 0, 1, {0, 1}, UTF},
      {"wide range repeated",
       wide(0, {OPC_QUANT_PLUS, OPC_LIT, 'x'}),
       "\xC4\x80\xC5\x90x",
       0,
       0,
       1,
       {0, 5},
       UTF},
  });
}

TEST(EngineChars, BackReferences) {
  // Emits the capturing group before the reference, because the reference compares against
  // whatever the group has captured by then.
  auto ref_after = [](std::function<void(ProgramBuilder &)> group, std::vector<uint8_t> ref) {
    return [group, ref](ProgramBuilder &b) {
      group(b);
      b.bytes(ref);
    };
  };
  // The group must give characters back before \1 can match. On "aaaa" it tries 4 and 3, then 2,
  // which leaves two for the reference: {0, 4, 0, 2}. On "aaa" it has to shrink to 1, so the match
  // ends at 2 and the last a stays unused.
  auto cap_a_plus = [](ProgramBuilder &b) {
    b.open(OPC_CAPTURE, 1).rep(OPC_LIT_PLUS, 'a').close();
  };
  auto cap_a = [](ProgramBuilder &b) { b.open(OPC_CAPTURE, 1).lit("a").close(); };
  auto cap_ab = [](ProgramBuilder &b) { b.open(OPC_CAPTURE, 1).lit("ab").close(); };
  // The leading opcode lets the group be skipped. On "b" the x cannot match, so group 1 stays
  // unset and the reference fails, unless TAVIX_UNSET_REF_EMPTY makes it match the empty string.
  // The code is then 1 and not 2, as no group was set.
  auto unset_1 = [](ProgramBuilder &b) {
    b.op(OPC_ZERO_GREEDY).open(OPC_CAPTURE, 1).lit("x").close();
  };
  // Two groups share one name, and only the one in the alternative taken is set. On "bb" the first
  // branch fails, group 2 captures the first b and the reference consumes the second. The code is
  // 3, with U marking the unset pair of group 1.
  auto dup = [](ProgramBuilder &b) {
    b.name("n", 1).name("n", 2);
    b.open(OPC_GROUP)
        .open(OPC_CAPTURE, 1)
        .lit("a")
        .close()
        .alt()
        .open(OPC_CAPTURE, 2)
        .lit("b")
        .close()
        .close();
    // The operands select two name entries starting at entry 0, which are the two registered
    // above, so adding a name before them would require a new first operand.
    b.op(OPC_BACKREF_DUP).u16(0).u16(2);
  };
  // On "ababab" the repeated reference reaches 6, then gives back one captured length to 4, where
  // the literals match. With \1{2} on "aa" only one repeat is available, so it fails. The partial
  // rows report just the overall pair, even though group 1 had been captured.
  check_cases({
      {"(a+)\\1", ref_after(cap_a_plus, {OPC_BACKREF, 0, 1}), "aaaa", 0, 0, 2, {0, 4, 0, 2}},
      {"(a+)\\1 odd", ref_after(cap_a_plus, {OPC_BACKREF, 0, 1}), "aaa", 0, 0, 2, {0, 2, 0, 1}},
      {"unset reference fails", ref_after(unset_1, {OPC_BACKREF, 0, 1}), "b", 0, 0, -1, {}},
      {"unset reference with UNSET_REF_EMPTY",
       ref_after(unset_1, {OPC_BACKREF, 0, 1}),
       "b",
       0,
       0,
       1,
       {0, 0},
       TAVIX_UNSET_REF_EMPTY},
      {"caseless", ref_after(cap_a, {OPC_BACKREF_NC, 0, 1}), "aA", 0, 0, 2, {0, 2, 0, 1}},
      {"UTF caseless, different lengths",
       [](auto &b) {
         b.open(OPC_CAPTURE, 1).op(OPC_LIT).ch(0x23A).close().op(OPC_BACKREF_NC).u16(1);
       },
       "\xC8\xBA\xE2\xB1\xA5",
       0,
       0,
       2,
       {0, 5, 0, 2},
       UTF},
      {"UTF caseless through a caseless set",
       [](auto &b) {
         // The letter k also folds to the Kelvin sign U+212A, three bytes long, so checking a
         // single upper or lower case partner would miss it. The match ends at 1 + 3 = 4.
         b.open(OPC_CAPTURE, 1).op(OPC_LIT).ch('k').close().op(OPC_BACKREF_NC).u16(1);
       },
       "k\xE2\x84\xAA",
       0,
       0,
       2,
       {0, 4, 0, 1},
       UTF},
      {"repeated (a)\\1*",
       ref_after(cap_a, {OPC_BACKREF, 0, 1, OPC_QUANT_STAR}),
       "aaaab",
       0,
       0,
       2,
       {0, 4, 0, 1}},
      {"(a)\\1{2} too few",
       ref_after(cap_a, {OPC_BACKREF, 0, 1, OPC_QUANT_RANGE, 0, 2, 0, 2}),
       "aa",
       0,
       0,
       -1,
       {}},
      {"greedy backs off by the length",
       ref_after(cap_ab, {OPC_BACKREF, 0, 1, OPC_QUANT_STAR, OPC_LIT, 'a', OPC_LIT, 'b'}),
       "ababab",
       0,
       0,
       2,
       {0, 6, 0, 2}},
      {"lazy reference repeat",
       ref_after(cap_a, {OPC_BACKREF, 0, 1, OPC_QUANT_LAZY_STAR, OPC_LIT, 'b'}),
       "aaab",
       0,
       0,
       2,
       {0, 4, 0, 1}},
      {"possessive reference repeat",
       ref_after(cap_a, {OPC_BACKREF, 0, 1, OPC_QUANT_POSS_STAR, OPC_LIT, 'a'}),
       "aaa",
       0,
       0,
       -1,
       {}},
      {"caseless varying lengths back off by rescanning",
       [](auto &b) {
         // The subject alternates characters of 2, 3, 2 and 3 bytes. The group takes the first,
         // and the starred reference runs to 10. Giving back one repeat must return to 7, but
         // subtracting the captured length of 2 would land at 8, inside a character. The engine
         // therefore has to find the earlier boundary again by scanning.
         b.open(OPC_CAPTURE, 1)
             .op(OPC_LIT_NC)
             .ch(0x23A)
             .close()
             .op(OPC_BACKREF_NC)
             .u16(1)
             .op(OPC_QUANT_STAR);
         // The end assertion forces the literal to take the last character, at 7 to 10. Without
         // it, stopping the repeat early and matching the literal at 2 to 5 would also be
         // accepted.
         b.op(OPC_LIT).ch(0x2C65).op(OPC_AT_SUBJECT_END);
       },
       "\xC8\xBA\xE2\xB1\xA5\xC8\xBA\xE2\xB1\xA5",
       0,
       0,
       2,
       {0, 10, 0, 2},
       UTF},
      {"reference to an empty group repeats nothing",
       [](auto &b) {
         // The reference has length zero, so repeating it makes no progress. The repeat must
         // finish at once without looping, after which the literal matches a and group 1 is
         // reported as the empty pair {0, 0}.
         b.open(OPC_CAPTURE_EMPTYOK, 1).close().op(OPC_BACKREF).u16(1).op(OPC_QUANT_PLUS).lit("a");
       },
       "a",
       0,
       0,
       2,
       {0, 1, 0, 0}},
      {"duplicate name takes the set group", dup, "bb", 0, 0, 3, {0, 2, U, U, 0, 1}},
      {"reference runs out, soft",
       ref_after(cap_ab, {OPC_BACKREF, 0, 1}),
       "aba",
       0,
       SOFT,
       -2,
       {0, 3}},
      {"reference repeat runs out, hard",
       ref_after(cap_a, {OPC_BACKREF, 0, 1, OPC_QUANT_STAR}),
       "aa",
       0,
       HARD,
       -2,
       {0, 2}},
  });
}

}  // namespace
}  // namespace tavix::testing
