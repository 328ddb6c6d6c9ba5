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

inline constexpr uint32_t PP_META_BIT = 0x80000000u;
inline constexpr uint32_t PP_CODE_MASK = 0xFFFF0000u;
inline constexpr uint32_t PP_DATA_MASK = 0x0000FFFFu;

inline constexpr uint32_t PP_END = 0x80000000u;  // end of the parsed pattern; no payload
inline constexpr uint32_t PP_BAR = 0x80010000u;  // "|". data: branch length (set by the
                                                 // lookbehind check for lookbehind branches)
inline constexpr uint32_t PP_ATOMIC_OPEN = 0x80020000u;  // (?> or (*atomic:; no payload
inline constexpr uint32_t PP_REF = 0x80030000u;  // back reference. data: group number. payload:
                                                 // 1 word (pattern offset) only when the number
                                                 // is 10 or more; for 1-9 the offset of the first
                                                 // such reference is in first_backref_offset
inline constexpr uint32_t PP_REF_NAME = 0x80040000u;       // \k<n>, \k'n', \k{n}, \g{n}, (?P=n).
                                                           // payload: name length, name offset
inline constexpr uint32_t PP_BIG_LITERAL = 0x80050000u;    // payload: the value (a literal with
                                                           // bit 31 set; never written for 8-bit
                                                           // patterns)
inline constexpr uint32_t PP_CALLOUT_NUM = 0x80060000u;    // (?C), (?Cn), automatic callout (255).
                                                           // payload: next-item offset, next-item
                                                           // length, callout number
inline constexpr uint32_t PP_CALLOUT_TEXT = 0x80070000u;   // (?C"text"). payload: next-item offset,
                                                           // next-item length, string length with
                                                           // both delimiters, offset of the opening
                                                           // delimiter
inline constexpr uint32_t PP_CAPTURE_OPEN = 0x80080000u;   // capturing group. data: group number
inline constexpr uint32_t PP_CARET = 0x80090000u;          // ^
inline constexpr uint32_t PP_BRACKET_OPEN = 0x800A0000u;   // start of a class
inline constexpr uint32_t PP_BRACKET_EMPTY = 0x800B0000u;  // [] (EMPTY_CLASS_OK): never matches
inline constexpr uint32_t PP_BRACKET_EMPTY_NEG =
    0x800C0000u;                                              // [^] (EMPTY_CLASS_OK): any character
inline constexpr uint32_t PP_BRACKET_CLOSE = 0x800D0000u;     // end of a class
inline constexpr uint32_t PP_BRACKET_OPEN_NEG = 0x800E0000u;  // start of a negated class
inline constexpr uint32_t PP_COND_ASSERT = 0x800F0000u;   // (?( + assertion; the assertion's own
                                                          // items follow (possibly after a callout)
inline constexpr uint32_t PP_COND_DEFINE = 0x80100000u;   // (?(DEFINE). payload: offset
inline constexpr uint32_t PP_COND_NAME = 0x80110000u;     // (?(<n>), (?('n'), (?(n).
                                                          // payload: name length, name offset
inline constexpr uint32_t PP_COND_NUMBER = 0x80120000u;   // (?(n), (?(+n), (?(-n). payload:
                                                          // offset (two units before the end of
                                                          // the number), group number
inline constexpr uint32_t PP_COND_RNAME = 0x80130000u;    // (?(R&n). payload: name length, offset
inline constexpr uint32_t PP_COND_RNUMBER = 0x80140000u;  // (?(R), (?(Rn). payload: length and
                                                          // offset of the text "R" / "Rn"
inline constexpr uint32_t PP_COND_VERSION = 0x80150000u;  // (?(VERSION[>]=n.m). payload: relation
                                                          // (0 "=", 1 ">="), major, minor
inline constexpr uint32_t PP_DOLLAR = 0x80160000u;        // $
inline constexpr uint32_t PP_DOT = 0x80170000u;           // .
inline constexpr uint32_t PP_ESC = 0x80180000u;  // a non-literal escape. data: escape code (ESC_*).
                                                 // payload: for ESC_p / ESC_P only, one property
                                                 // word (type << 16 | value)
inline constexpr uint32_t PP_CLOSE = 0x80190000u;          // end of any group
inline constexpr uint32_t PP_GROUP_OPEN = 0x801A0000u;     // (?:, (?|, (?i: and other non-capturing
inline constexpr uint32_t PP_OPTION_CHANGE = 0x801B0000u;  // payload: new compile options, new
                                                           // extra options (see the file comment)
inline constexpr uint32_t PP_POSIX_NAME = 0x801C0000u;     // [:name:]. payload: class index
inline constexpr uint32_t PP_POSIX_NAME_NEG = 0x801D0000u;  // [:^name:]. payload: class index
inline constexpr uint32_t PP_RANGE_ESC = 0x801E0000u;  // class range, at least one end an escape
inline constexpr uint32_t PP_RANGE_LIT = 0x801F0000u;  // class range between two literals
inline constexpr uint32_t PP_CALL = 0x80200000u;  // (?R), (?n), (?±n), \g<n>, \g'n'. data: group
                                                  // number (0 = whole pattern). payload: offset
inline constexpr uint32_t PP_CALL_NAME = 0x80210000u;        // (?&n), (?P>n), \g<n>, \g'n' by name.
                                                             // payload: name length, name offset
inline constexpr uint32_t PP_SCRIPT_RUN_OPEN = 0x80220000u;  // (*sr: / (*script_run:
inline constexpr uint32_t PP_AHEAD = 0x80230000u;            // (?= and (*pla:
inline constexpr uint32_t PP_AHEAD_NEG = 0x80240000u;        // (?! and (*nla:
inline constexpr uint32_t PP_BEHIND = 0x80250000u;  // (?<= and (*plb:. data: after the lookbehind
                                                    // check, the first branch's length. payload:
                                                    // offset of "(" (0 for [[:>:]]); after the
                                                    // check, the minimum branch length or 0xFFFF
inline constexpr uint32_t PP_BEHIND_NEG = 0x80260000u;   // (?<! and (*nlb:; as PP_BEHIND
inline constexpr uint32_t PP_AHEAD_NA = 0x80270000u;     // (?* and (*napla:
inline constexpr uint32_t PP_BEHIND_NA = 0x80280000u;    // (?<* and (*naplb:; as PP_BEHIND
inline constexpr uint32_t PP_VERB_MARK = 0x80290000u;    // (*MARK:n), (*:n). payload: name length
                                                         // n, then n words, one character each
inline constexpr uint32_t PP_VERB_ACCEPT = 0x802A0000u;  // (*ACCEPT)
inline constexpr uint32_t PP_VERB_FAIL = 0x802B0000u;    // (*FAIL), (*F)
inline constexpr uint32_t PP_VERB_COMMIT = 0x802C0000u;  // (*COMMIT)
inline constexpr uint32_t PP_VERB_COMMIT_NAMED = 0x802D0000u;  // (*COMMIT:n); as PP_VERB_MARK
inline constexpr uint32_t PP_VERB_PRUNE = 0x802E0000u;         // (*PRUNE)
inline constexpr uint32_t PP_VERB_PRUNE_NAMED = 0x802F0000u;   // (*PRUNE:n); as PP_VERB_MARK
inline constexpr uint32_t PP_VERB_SKIP = 0x80300000u;          // (*SKIP)
inline constexpr uint32_t PP_VERB_SKIP_NAMED = 0x80310000u;    // (*SKIP:n); as PP_VERB_MARK
inline constexpr uint32_t PP_VERB_THEN = 0x80320000u;          // (*THEN)
inline constexpr uint32_t PP_VERB_THEN_NAMED = 0x80330000u;    // (*THEN:n); as PP_VERB_MARK
// Quantifiers. The lazy form is the plain form + 2, the possessive + 1.
inline constexpr uint32_t PP_Q_STAR = 0x80340000u;       // *
inline constexpr uint32_t PP_Q_STAR_POSS = 0x80350000u;  // *+
inline constexpr uint32_t PP_Q_STAR_LAZY = 0x80360000u;  // *?
inline constexpr uint32_t PP_Q_PLUS = 0x80370000u;       // +
inline constexpr uint32_t PP_Q_PLUS_POSS = 0x80380000u;  // ++
inline constexpr uint32_t PP_Q_PLUS_LAZY = 0x80390000u;  // +?
inline constexpr uint32_t PP_Q_OPT = 0x803A0000u;        // ?
inline constexpr uint32_t PP_Q_OPT_POSS = 0x803B0000u;   // ?+
inline constexpr uint32_t PP_Q_OPT_LAZY = 0x803C0000u;   // ??
inline constexpr uint32_t PP_Q_COUNTED = 0x803D0000u;  // {n}, {n,}, {n,m}, {,m}. payload: min, max
inline constexpr uint32_t PP_Q_COUNTED_POSS = 0x803E0000u;  // the same followed by +; as above
inline constexpr uint32_t PP_Q_COUNTED_LAZY = 0x803F0000u;  // the same followed by ?; as above

inline constexpr unsigned PP_META_COUNT = 64;

// The maximum of a counted quantifier that has no upper limit.
inline constexpr uint32_t PP_UNLIMITED = 65536;
// The distance between a plain quantifier and its possessive / lazy form.
inline constexpr uint32_t PP_Q_POSS_STEP = 0x00010000u;
inline constexpr uint32_t PP_Q_LAZY_STEP = 0x00020000u;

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
inline constexpr bool pp_is_quantifier(uint32_t word) {
  return pp_is_meta(word) && pp_code(word) >= PP_Q_STAR && pp_code(word) <= PP_Q_COUNTED_LAZY;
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
// Literal words are one word. Does not look past the item's own payload.
inline size_t parsed_item_words(const uint32_t *item) {
  uint32_t w = *item;
  if (!pp_is_meta(w)) return 1;
  switch (pp_code(w)) {
    case PP_REF:
      return pp_data(w) >= 10 ? 2 : 1;
    case PP_ESC:
      return (pp_data(w) == ESC_p || pp_data(w) == ESC_P) ? 2 : 1;
    case PP_BIG_LITERAL:
    case PP_COND_DEFINE:
    case PP_POSIX_NAME:
    case PP_POSIX_NAME_NEG:
    case PP_CALL:
    case PP_BEHIND:
    case PP_BEHIND_NEG:
    case PP_BEHIND_NA:
      return 2;
    case PP_REF_NAME:
    case PP_COND_NAME:
    case PP_COND_NUMBER:
    case PP_COND_RNAME:
    case PP_COND_RNUMBER:
    case PP_CALL_NAME:
    case PP_OPTION_CHANGE:
    case PP_Q_COUNTED:
    case PP_Q_COUNTED_POSS:
    case PP_Q_COUNTED_LAZY:
      return 3;
    case PP_CALLOUT_NUM:
    case PP_COND_VERSION:
      return 4;
    case PP_CALLOUT_TEXT:
      return 5;
    case PP_VERB_MARK:
    case PP_VERB_COMMIT_NAMED:
    case PP_VERB_PRUNE_NAMED:
    case PP_VERB_SKIP_NAMED:
    case PP_VERB_THEN_NAMED:
      return 2 + static_cast<size_t>(item[1]);
    default:
      return 1;
  }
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
