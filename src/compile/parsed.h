// SPDX-License-Identifier: BSD-3-Clause
// The parsed pattern: the parser's output and the code generator's input.
//
// The parser (parse.cpp and its companions) reads the pattern text once,
// left to right, checks its syntax and writes a flat array of 32-bit words
// ending in PP_END. Every later compile stage (lookbehind check, sizing and
// real code generation) reads only these words; it looks at the pattern
// text again only through offsets stored in payload words (error offsets,
// names, callout strings).
//
// Word format:
//   - a word below 0x80000000 is a literal character: its code point (the
//     decoded character in UTF mode, otherwise the byte value);
//   - a word with bit 31 set is a meta code: bits 16-30 hold the meta code
//     number (0-63), the low 16 bits hold per-code data (a group number, an
//     escape code, a branch length). Each meta code is followed by a fixed
//     number of payload words, listed next to its definition below; the
//     exceptions are PP_REF (one offset word only for numbers 10 and up),
//     PP_ESC (one property word only for \p and \P) and the named verbs (a
//     length word n followed by n character words). parsed_item_words()
//     gives the size of any item.
//
// Offsets in payload words are in code units from the very start of the
// caller's pattern text, pattern-start items such as (*UTF) included, so
// error offsets and callout positions refer to the text the caller passed.
// The offset of a back reference (PP_REF payload, first_backref_offset) or
// of a call (PP_CALL payload) is that of the item's first character, the
// backslash or the "("; a lookbehind's is that of its "("; name offsets
// point at the name's first character.
//
// Inline option settings: a PP_OPTION_CHANGE item carries the complete new
// compile options and extra options. It holds until the end of the group it
// appears in, *including the group's later alternatives*: the parser does not
// reset options at "|", so neither must the code generator (it starts each
// alternative with the options in force at the end of the previous one).
// At the group's PP_CLOSE the enclosing branch resumes the options it had
// before the group opened; no PP_OPTION_CHANGE is written for that.
// Example: /(a(?i)b|c)d/ is
//   CAPTURE_OPEN 1, 'a', OPTION_CHANGE(+i), 'b', BAR, 'c', CLOSE, 'd', END
// and 'c' is caseless while 'd' is not.
//
// The parse state record (ParseState) is what the compile driver hands in
// and what it reads back; the code generator reads the named-group list,
// the group count and the first-reference offsets from it as well.
#ifndef TAVIX_COMPILE_PARSED_H
#define TAVIX_COMPILE_PARSED_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"

namespace tavix {

// ---------------------------------------------------------------------------
// Meta codes
// ---------------------------------------------------------------------------
// "data" is the low 16 bits of the meta word; "payload" the words after it.
//
//   END                 end of the parsed pattern
//   BAR                 "|". data: branch length (set by the lookbehind check
//                       for lookbehind branches)
//   ATOMIC_OPEN         (?> or (*atomic:
//   REF                 back reference. data: group number. payload: 1 word
//                       (pattern offset) only when the number is 10 or more;
//                       for 1-9 the offset of the first such reference is in
//                       first_backref_offset
//   REF_NAME            \k<n>, \k'n', \k{n}, \g{n}, (?P=n). payload: name
//                       length, name offset
//   BIG_LITERAL         payload: the value (a literal with bit 31 set; never
//                       written for 8-bit patterns)
//   CALLOUT_NUM         (?C), (?Cn), automatic callout (255). payload:
//                       next-item offset, next-item length, callout number
//   CALLOUT_TEXT        (?C"text"). payload: next-item offset, next-item
//                       length, string length with both delimiters, offset
//                       of the opening delimiter
//   CAPTURE_OPEN        capturing group. data: group number
//   CARET, DOLLAR, DOT  ^, $, .
//   BRACKET_OPEN        start of a class (BRACKET_OPEN_NEG: of a negated one)
//   BRACKET_EMPTY       [] (EMPTY_CLASS_OK): never matches
//   BRACKET_EMPTY_NEG   [^] (EMPTY_CLASS_OK): any character
//   BRACKET_CLOSE       end of a class
//   COND_ASSERT         (?( + assertion; the assertion's own items follow
//                       (possibly after a callout)
//   COND_DEFINE         (?(DEFINE). payload: offset
//   COND_NAME           (?(<n>), (?('n'), (?(n). payload: name length, offset
//   COND_NUMBER         (?(n), (?(+n), (?(-n). payload: offset (two units
//                       before the end of the number), group number
//   COND_RNAME          (?(R&n). payload: name length, offset
//   COND_RNUMBER        (?(R), (?(Rn). payload: length and offset of the text
//                       "R" / "Rn"
//   COND_VERSION        (?(VERSION[>]=n.m). payload: relation (0 "=", 1 ">="),
//                       major, minor
//   ESC                 a non-literal escape. data: escape code (ESC_*).
//                       payload: for ESC_p / ESC_P only, one property word
//                       (type << 16 | value)
//   CLOSE               end of any group
//   GROUP_OPEN          (?:, (?|, (?i: and other non-capturing groups
//   OPTION_CHANGE       payload: new compile options, new extra options (see
//                       the file comment)
//   POSIX_NAME          [:name:] (POSIX_NAME_NEG: [:^name:]). payload: class
//                       index
//   RANGE_ESC           class range, at least one end an escape
//   RANGE_LIT           class range between two literals
//   CALL                (?R), (?n), (?±n), \g<n>, \g'n'. data: group number
//                       (0 = whole pattern). payload: offset
//   CALL_NAME           (?&n), (?P>n), \g<n>, \g'n' by name. payload: name
//                       length, name offset
//   SCRIPT_RUN_OPEN     (*sr: / (*script_run:
//   AHEAD, AHEAD_NEG    (?= and (*pla:, (?! and (*nla:
//   AHEAD_NA            (?* and (*napla:
//   BEHIND, BEHIND_NEG  (?<= and (*plb:, (?<! and (*nlb:. data: after the
//                       lookbehind check, the first branch's length. payload:
//                       offset of "(" (0 for [[:>:]]); after the check, the
//                       minimum branch length or 0xFFFF
//   BEHIND_NA           (?<* and (*naplb:; as BEHIND
//   VERB_MARK           (*MARK:n), (*:n). payload: name length n, then n
//                       words, one character each
//   VERB_ACCEPT, VERB_FAIL, VERB_COMMIT, VERB_PRUNE, VERB_SKIP, VERB_THEN
//                       (*ACCEPT), (*FAIL) or (*F), (*COMMIT) and so on
//   VERB_*_NAMED        (*COMMIT:n) and so on; payload as VERB_MARK
//   Q_STAR ... Q_OPT    *, +, ?; the possessive form is the plain one + 1,
//                       the lazy form + 2
//   Q_COUNTED           {n}, {n,}, {n,m}, {,m}. payload: min, max (the _POSS
//                       and _LAZY forms likewise)
//
// The table: X(number, name, fixed payload words, payload rule, role). The
// numbers are the meta code numbers (bits 16-30); each row's number is
// checked against its position below. Payload rules beyond the fixed words:
// REF_OFFSET adds one word when the group number is 10 or more, PROPERTY one
// for ESC_p and ESC_P, VERB_NAME the name's length (the first payload word).
// Roles: the items that open a group (up to their CLOSE) are GROUP, CONDITION,
// AHEAD and BEHIND; the quantifiers are QUANTIFIER.
// clang-format off
#define TAVIX_PARSED_META(X) \
  X( 0, END,                0, FIXED,      ITEM) \
  X( 1, BAR,                0, FIXED,      ITEM) \
  X( 2, ATOMIC_OPEN,        0, FIXED,      GROUP) \
  X( 3, REF,                0, REF_OFFSET, ITEM) \
  X( 4, REF_NAME,           2, FIXED,      ITEM) \
  X( 5, BIG_LITERAL,        1, FIXED,      ITEM) \
  X( 6, CALLOUT_NUM,        3, FIXED,      ITEM) \
  X( 7, CALLOUT_TEXT,       4, FIXED,      ITEM) \
  X( 8, CAPTURE_OPEN,       0, FIXED,      GROUP) \
  X( 9, CARET,              0, FIXED,      ITEM) \
  X(10, BRACKET_OPEN,       0, FIXED,      ITEM) \
  X(11, BRACKET_EMPTY,      0, FIXED,      ITEM) \
  X(12, BRACKET_EMPTY_NEG,  0, FIXED,      ITEM) \
  X(13, BRACKET_CLOSE,      0, FIXED,      ITEM) \
  X(14, BRACKET_OPEN_NEG,   0, FIXED,      ITEM) \
  X(15, COND_ASSERT,        0, FIXED,      CONDITION) \
  X(16, COND_DEFINE,        1, FIXED,      CONDITION) \
  X(17, COND_NAME,          2, FIXED,      CONDITION) \
  X(18, COND_NUMBER,        2, FIXED,      CONDITION) \
  X(19, COND_RNAME,         2, FIXED,      CONDITION) \
  X(20, COND_RNUMBER,       2, FIXED,      CONDITION) \
  X(21, COND_VERSION,       3, FIXED,      CONDITION) \
  X(22, DOLLAR,             0, FIXED,      ITEM) \
  X(23, DOT,                0, FIXED,      ITEM) \
  X(24, ESC,                0, PROPERTY,   ITEM) \
  X(25, CLOSE,              0, FIXED,      ITEM) \
  X(26, GROUP_OPEN,         0, FIXED,      GROUP) \
  X(27, OPTION_CHANGE,      2, FIXED,      ITEM) \
  X(28, POSIX_NAME,         1, FIXED,      ITEM) \
  X(29, POSIX_NAME_NEG,     1, FIXED,      ITEM) \
  X(30, RANGE_ESC,          0, FIXED,      ITEM) \
  X(31, RANGE_LIT,          0, FIXED,      ITEM) \
  X(32, CALL,               1, FIXED,      ITEM) \
  X(33, CALL_NAME,          2, FIXED,      ITEM) \
  X(34, SCRIPT_RUN_OPEN,    0, FIXED,      GROUP) \
  X(35, AHEAD,              0, FIXED,      AHEAD) \
  X(36, AHEAD_NEG,          0, FIXED,      AHEAD) \
  X(37, BEHIND,             1, FIXED,      BEHIND) \
  X(38, BEHIND_NEG,         1, FIXED,      BEHIND) \
  X(39, AHEAD_NA,           0, FIXED,      AHEAD) \
  X(40, BEHIND_NA,          1, FIXED,      BEHIND) \
  X(41, VERB_MARK,          1, VERB_NAME,  ITEM) \
  X(42, VERB_ACCEPT,        0, FIXED,      ITEM) \
  X(43, VERB_FAIL,          0, FIXED,      ITEM) \
  X(44, VERB_COMMIT,        0, FIXED,      ITEM) \
  X(45, VERB_COMMIT_NAMED,  1, VERB_NAME,  ITEM) \
  X(46, VERB_PRUNE,         0, FIXED,      ITEM) \
  X(47, VERB_PRUNE_NAMED,   1, VERB_NAME,  ITEM) \
  X(48, VERB_SKIP,          0, FIXED,      ITEM) \
  X(49, VERB_SKIP_NAMED,    1, VERB_NAME,  ITEM) \
  X(50, VERB_THEN,          0, FIXED,      ITEM) \
  X(51, VERB_THEN_NAMED,    1, VERB_NAME,  ITEM) \
  X(52, Q_STAR,             0, FIXED,      QUANTIFIER) \
  X(53, Q_STAR_POSS,        0, FIXED,      QUANTIFIER) \
  X(54, Q_STAR_LAZY,        0, FIXED,      QUANTIFIER) \
  X(55, Q_PLUS,             0, FIXED,      QUANTIFIER) \
  X(56, Q_PLUS_POSS,        0, FIXED,      QUANTIFIER) \
  X(57, Q_PLUS_LAZY,        0, FIXED,      QUANTIFIER) \
  X(58, Q_OPT,              0, FIXED,      QUANTIFIER) \
  X(59, Q_OPT_POSS,         0, FIXED,      QUANTIFIER) \
  X(60, Q_OPT_LAZY,         0, FIXED,      QUANTIFIER) \
  X(61, Q_COUNTED,          2, FIXED,      QUANTIFIER) \
  X(62, Q_COUNTED_POSS,     2, FIXED,      QUANTIFIER) \
  X(63, Q_COUNTED_LAZY,     2, FIXED,      QUANTIFIER)
// clang-format on

inline constexpr uint32_t PP_META_BIT = 0x80000000u;
inline constexpr uint32_t PP_CODE_MASK = 0xFFFF0000u;
inline constexpr uint32_t PP_DATA_MASK = 0x0000FFFFu;

// How an item's payload grows beyond its fixed words (see the table).
enum class PayloadRule : uint8_t { FIXED, REF_OFFSET, PROPERTY, VERB_NAME };
// What a meta code is to the stages that walk the words (see the table).
enum class MetaRole : uint8_t { ITEM, GROUP, CONDITION, AHEAD, BEHIND, QUANTIFIER };

#define TAVIX_PP_VALUE(number, name, payload, rule, role) \
  inline constexpr uint32_t PP_##name = PP_META_BIT | (uint32_t{number} << 16);
TAVIX_PARSED_META(TAVIX_PP_VALUE)
#undef TAVIX_PP_VALUE

#define TAVIX_PP_ONE(number, name, payload, rule, role) +1
inline constexpr unsigned PP_META_COUNT = 0 TAVIX_PARSED_META(TAVIX_PP_ONE);
#undef TAVIX_PP_ONE
static_assert(PP_META_COUNT == 64, "meta code numbers are 0-63");

#define TAVIX_PP_PAYLOAD(number, name, payload, rule, role) payload,
inline constexpr uint8_t pp_fixed_payload[PP_META_COUNT] = {TAVIX_PARSED_META(TAVIX_PP_PAYLOAD)};
#undef TAVIX_PP_PAYLOAD

#define TAVIX_PP_RULE(number, name, payload, rule, role) PayloadRule::rule,
inline constexpr PayloadRule pp_payload_rule[PP_META_COUNT] = {TAVIX_PARSED_META(TAVIX_PP_RULE)};
#undef TAVIX_PP_RULE

#define TAVIX_PP_ROLE(number, name, payload, rule, role) MetaRole::role,
inline constexpr MetaRole pp_meta_role[PP_META_COUNT] = {TAVIX_PARSED_META(TAVIX_PP_ROLE)};
#undef TAVIX_PP_ROLE

// Names without the PP_ prefix, as parsed_dump prints them.
#define TAVIX_PP_NAME(number, name, payload, rule, role) #name,
inline constexpr const char *pp_meta_name[PP_META_COUNT] = {TAVIX_PARSED_META(TAVIX_PP_NAME)};
#undef TAVIX_PP_NAME

namespace parsed_detail {
#define TAVIX_PP_NUMBER(number, name, payload, rule, role) number,
inline constexpr unsigned row_numbers[PP_META_COUNT] = {TAVIX_PARSED_META(TAVIX_PP_NUMBER)};
#undef TAVIX_PP_NUMBER
constexpr bool rows_in_order() {
  for (unsigned i = 0; i < PP_META_COUNT; ++i) {
    if (row_numbers[i] != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "meta code rows must be listed in number order without gaps");
}  // namespace parsed_detail

// The maximum of a counted quantifier that has no upper limit.
inline constexpr uint32_t PP_UNLIMITED = 65536;
// The distance between a plain quantifier and its possessive / lazy form.
inline constexpr uint32_t PP_Q_POSS_STEP = 0x00010000u;
inline constexpr uint32_t PP_Q_LAZY_STEP = 0x00020000u;
static_assert(PP_Q_STAR_POSS == PP_Q_STAR + PP_Q_POSS_STEP &&
                  PP_Q_PLUS_LAZY == PP_Q_PLUS + PP_Q_LAZY_STEP &&
                  PP_Q_COUNTED_LAZY == PP_Q_COUNTED + PP_Q_LAZY_STEP,
              "each quantifier is followed by its possessive and then its lazy form");

inline constexpr bool pp_is_meta(uint32_t word) {
  return (word & PP_META_BIT) != 0;
}
inline constexpr uint32_t pp_code(uint32_t word) {
  return word & PP_CODE_MASK;
}
inline constexpr uint32_t pp_data(uint32_t word) {
  return word & PP_DATA_MASK;
}
// The meta code number 0-63 of a meta word.
inline constexpr unsigned pp_number(uint32_t word) {
  return (word >> 16) & 0x7FFFu;
}
// The role of any word: literals and unknown meta words are plain items.
inline constexpr MetaRole pp_role(uint32_t word) {
  return pp_is_meta(word) && pp_number(word) < PP_META_COUNT ? pp_meta_role[pp_number(word)]
                                                             : MetaRole::ITEM;
}
inline constexpr bool pp_is_quantifier(uint32_t word) {
  return pp_role(word) == MetaRole::QUANTIFIER;
}
// A meta word that opens a group, which its PP_CLOSE ends.
inline constexpr bool pp_opens_group(uint32_t word) {
  const MetaRole role = pp_role(word);
  return role != MetaRole::ITEM && role != MetaRole::QUANTIFIER;
}
inline constexpr bool pp_is_conditional(uint32_t word) {
  return pp_role(word) == MetaRole::CONDITION;
}
inline constexpr bool pp_is_lookbehind(uint32_t word) {
  return pp_role(word) == MetaRole::BEHIND;
}
inline constexpr bool pp_is_lookahead(uint32_t word) {
  return pp_role(word) == MetaRole::AHEAD;
}

// The property word after PP_ESC with ESC_p / ESC_P.
inline constexpr uint32_t pp_property(unsigned type, unsigned value) {
  return (static_cast<uint32_t>(type) << 16) | (value & 0xFFFFu);
}
inline constexpr unsigned pp_property_type(uint32_t word) {
  return word >> 16;
}
inline constexpr unsigned pp_property_value(uint32_t word) {
  return word & 0xFFFFu;
}

// ---------------------------------------------------------------------------
// Escape codes: the data of PP_ESC and the positive results of read_escape.
// Codes 1-24 are numerically equal to the opcodes of the same items. 13 is
// the opcode for "any character" and is never an escape code. 27-29 are
// returned by read_escape only; the parser never writes them into PP_ESC.
// ---------------------------------------------------------------------------
inline constexpr unsigned ESC_A = 1;   // \A
inline constexpr unsigned ESC_G = 2;   // \G
inline constexpr unsigned ESC_K = 3;   // \K
inline constexpr unsigned ESC_B = 4;   // \B
inline constexpr unsigned ESC_b = 5;   // \b
inline constexpr unsigned ESC_D = 6;   // \D
inline constexpr unsigned ESC_d = 7;   // \d
inline constexpr unsigned ESC_S = 8;   // \S
inline constexpr unsigned ESC_s = 9;   // \s
inline constexpr unsigned ESC_W = 10;  // \W
inline constexpr unsigned ESC_w = 11;  // \w
inline constexpr unsigned ESC_N = 12;  // \N
inline constexpr unsigned ESC_C = 14;  // \C
inline constexpr unsigned ESC_P = 15;  // \P (property word follows in the parsed pattern)
inline constexpr unsigned ESC_p = 16;  // \p (property word follows in the parsed pattern)
inline constexpr unsigned ESC_R = 17;  // \R
inline constexpr unsigned ESC_H = 18;  // \H
inline constexpr unsigned ESC_h = 19;  // \h
inline constexpr unsigned ESC_V = 20;  // \V
inline constexpr unsigned ESC_v = 21;  // \v
inline constexpr unsigned ESC_X = 22;  // \X
inline constexpr unsigned ESC_Z = 23;  // \Z
inline constexpr unsigned ESC_z = 24;  // \z
inline constexpr unsigned ESC_E = 25;  // \E
inline constexpr unsigned ESC_Q = 26;  // \Q
inline constexpr unsigned ESC_g = 27;  // \g< or \g' (call by name or number; the caller reads it)
inline constexpr unsigned ESC_k = 28;  // \k, or \g{ not followed by a number (reference by name)
inline constexpr unsigned ESC_u_brace = 29;  // \u{ without hex digits and "}": literal "u{"

// POSIX class indexes (payload of PP_POSIX_NAME / PP_POSIX_NAME_NEG).
inline constexpr unsigned POSIX_ALPHA = 0;
inline constexpr unsigned POSIX_LOWER = 1;
inline constexpr unsigned POSIX_UPPER = 2;
inline constexpr unsigned POSIX_ALNUM = 3;
inline constexpr unsigned POSIX_ASCII = 4;
inline constexpr unsigned POSIX_BLANK = 5;
inline constexpr unsigned POSIX_CNTRL = 6;
inline constexpr unsigned POSIX_DIGIT = 7;
inline constexpr unsigned POSIX_GRAPH = 8;
inline constexpr unsigned POSIX_PRINT = 9;
inline constexpr unsigned POSIX_PUNCT = 10;
inline constexpr unsigned POSIX_SPACE = 11;
inline constexpr unsigned POSIX_WORD = 12;
inline constexpr unsigned POSIX_XDIGIT = 13;
inline constexpr unsigned POSIX_CLASS_COUNT = 14;

// Size in words (meta word + payload) of the item that starts at `item`.
// Literal words and unknown meta words are one word. Does not look past the
// item's own payload.
inline size_t parsed_item_words(const uint32_t *item) {
  const uint32_t w = *item;
  if (!pp_is_meta(w) || pp_number(w) >= PP_META_COUNT) return 1;
  const unsigned number = pp_number(w);
  size_t words = 1 + size_t{pp_fixed_payload[number]};
  switch (pp_payload_rule[number]) {
    case PayloadRule::FIXED:
      break;
    case PayloadRule::REF_OFFSET:
      if (pp_data(w) >= 10) ++words;
      break;
    case PayloadRule::PROPERTY:
      if (pp_data(w) == ESC_p || pp_data(w) == ESC_P) ++words;
      break;
    case PayloadRule::VERB_NAME:
      words += item[1];
      break;
  }
  return words;
}

// ---------------------------------------------------------------------------
// The parse state: what the driver hands in and what it reads back
// ---------------------------------------------------------------------------

// One record of the named-group list: one per distinct (name, number) pair,
// in the order the names were first seen.
struct NamedGroup {
  size_t offset;       // the name's offset in the pattern text (from its very start)
  uint32_t number;     // the group number
  uint16_t length;     // the name's length in code units (1 to 32)
  uint16_t duplicate;  // 1 when another group shares this name (DUPNAMES)
};

// Records of the named-group list kept inside the parse state itself; the
// list doubles on the heap (through `memory`) when it outgrows them.
inline constexpr unsigned NAMED_GROUPS_IN_PLACE = 20;
// Parsed-pattern buffers of up to this many words can live in the driver's
// own storage (see parsed_buffer_words).
inline constexpr size_t PARSED_IN_PLACE_WORDS = 1024;
// The driver's compile workspace in bytes; the parser keeps its nest stack
// there (16-byte records, so 375 of them).
inline constexpr size_t COMPILE_WORKSPACE_SIZE = 6000;
// "No offset recorded" in first_backref_offset.
inline constexpr size_t PARSE_NO_OFFSET = ~static_cast<size_t>(0);
// Largest group number and number of capturing groups.
inline constexpr uint32_t MAX_GROUP_NUMBER = 65535;
inline constexpr uint32_t MAX_NAMED_GROUPS = 10000;

struct ParseState {
  // ---- inputs: set by the driver (parse_state_init gives the defaults) ----
  const uint8_t *pattern = nullptr;      // the caller's whole pattern text; offsets count from here
  const uint8_t *pattern_end = nullptr;  // one past its last code unit
  const uint8_t *tables = nullptr;       // the 1088-byte character tables (null: built-in)
  MemoryFunctions memory = default_memory_functions;  // the compile context's triple
  uint32_t extra_options = 0;                         // the compile context's extra options
  uint32_t parens_nest_limit = 250;                   // the compile context's parens_nest_limit
  uint32_t newline = 2;  // newline code in force (TAVIX_NL_*), for #-comments
  // The parsed-pattern buffer and its size in words, as sized by
  // parsed_buffer_words. The parser never writes past it (error 163).
  uint32_t *parsed = nullptr;
  size_t parsed_size = 0;
  // The compile workspace for the nest stack (COMPILE_WORKSPACE_SIZE bytes,
  // any alignment suitable for uint32_t). Only used during parse_pattern.
  void *workspace = nullptr;
  size_t workspace_size = 0;

  // ---- outputs (valid after a successful parse) ----
  size_t parsed_length = 0;                   // words written, PP_END included
  uint32_t group_count = 0;                   // capturing groups (the highest group number)
  NamedGroup *named_groups = names_in_place;  // the named-group list
  uint32_t named_group_capacity = NAMED_GROUPS_IN_PLACE;
  uint32_t name_count = 0;  // records in the list (at most MAX_NAMED_GROUPS)
  // Once the list is on the heap, the same block also holds two hash tables
  // for the parser's duplicate checks (record index + 1, 0 for an empty
  // slot; index_mask + 1 slots each): the first record of each name, and
  // the record of each group number. Null while the list is in place.
  uint16_t *name_index = nullptr;
  uint16_t *number_index = nullptr;
  uint32_t index_mask = 0;
  uint32_t name_slot_size = 0;  // longest name + 3 (0 when there are no names)
  bool dupnames_seen = false;   // some name is shared by more than one group
  bool has_lookbehind = false;  // any lookbehind, including the one made for [[:>:]]
  // Offset of the first back reference to groups 1-9 (index 0 unused), or
  // PARSE_NO_OFFSET. For groups 10 and up the PP_REF item carries it.
  size_t first_backref_offset[10] = {
      PARSE_NO_OFFSET, PARSE_NO_OFFSET, PARSE_NO_OFFSET, PARSE_NO_OFFSET, PARSE_NO_OFFSET,
      PARSE_NO_OFFSET, PARSE_NO_OFFSET, PARSE_NO_OFFSET, PARSE_NO_OFFSET, PARSE_NO_OFFSET};
  // Code flags found while parsing, to be ORed into the header:
  // CF_DUP_CAPTURE_USED, CF_DUPNAMES_CHANGED, CF_HAS_BKP_OR_X.
  uint32_t code_flags = 0;
  // On error: the offset (from the start of the pattern) where the problem
  // was found.
  size_t error_offset = 0;

  NamedGroup names_in_place[NAMED_GROUPS_IN_PLACE] = {};

  ParseState() = default;
  // The list may point into the record itself, so the record stays put.
  ParseState(const ParseState &) = delete;
  ParseState &operator=(const ParseState &) = delete;
  ~ParseState() { release_named_groups(); }

  // Frees a heap-grown named-group list (the driver calls this, or lets the
  // destructor do it, after the name table has been built).
  void release_named_groups() {
    if (named_groups != names_in_place) memory.free(named_groups);
    named_groups = names_in_place;
    named_group_capacity = NAMED_GROUPS_IN_PLACE;
    name_index = number_index = nullptr;
    index_mask = 0;
  }

  // The text of named group i.
  const uint8_t *name_text(uint32_t i) const { return pattern + named_groups[i].offset; }
};

// The code generator reads the parser's results through this name.
using ParseOutput = ParseState;

// The index of the first named-group record with the name `name` (`length`
// code units), or -1. Records of one name are the groups that share it; a
// record's `duplicate` says whether there are others.
int find_named_group(const ParseState *ps, const uint8_t *name, uint32_t length);

// Words the parsed-pattern buffer needs for `text_length` code units of
// pattern text after the start items, under `options` and `extra_options`
// (PP_END included). false on size overflow (report error 121 or 120).
// When the result is at most PARSED_IN_PLACE_WORDS the driver may use a
// buffer in its own storage; otherwise it allocates one (error 121).
[[nodiscard]] bool parsed_buffer_words(size_t text_length, uint32_t options, uint32_t extra_options,
                                       size_t *words);

// Parses the pattern text from `text` (just after the pattern-start items,
// inside [state->pattern, state->pattern_end]) under the compile `options`
// in force after the start items. Returns 0, or a compile error number with
// state->error_offset set. *has_lookbehind (which may be null) receives the
// same value as state->has_lookbehind. The only memory allocated is a grown
// named-group list, freed by ParseState::release_named_groups (also on
// error). The parser does not check UTF-8: in UTF mode the driver validates
// the text first.
[[nodiscard]] int parse_pattern(const uint8_t *text, uint32_t options, bool *has_lookbehind,
                                ParseState *state);

// Readable text of a parsed pattern, items separated by ", ": "'a'" or
// "U+0085" for literals; a meta code's name without "PP_", its data in
// brackets (always for CAPTURE_OPEN, REF and CALL, otherwise when non-zero)
// and its payload words: "CAPTURE_OPEN[1]", "Q_COUNTED 2 65536",
// "ESC_d", "ESC_p 3:13" (property type:value), "OPTION_CHANGE 0x8 0x0".
// Writes at most out_size - 1 characters plus a NUL; returns the length the
// full text needs (so a caller can size a buffer with a first call). For
// tests and debugging only.
size_t parsed_dump(const uint32_t *parsed, size_t words, char *out, size_t out_size);

}  // namespace tavix

#endif  // TAVIX_COMPILE_PARSED_H
