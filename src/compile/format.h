// SPDX-License-Identifier: BSD-3-Clause
// The compiled pattern: one contiguous block holding a fixed header, the
// name table and the opcode program. This header is the contract between the
// compiler and every consumer of a compiled pattern (the interpreter, the DFA
// matcher, the JIT, study, auto-possessification, serialization and pattern
// information). The block is position-independent: apart from the pointer
// fields at the start of the header nothing in it holds an address.
//
// Everything defined here that ends up inside a block (opcode values, item
// lengths, flag bits, the header layout, the extended-class layout) is a
// persistent format: serialized patterns carry the block byte for byte, so
// these values never change.
#ifndef TAVIX_COMPILE_FORMAT_H
#define TAVIX_COMPILE_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "chars/utf8.h"
#include "chars/xclass_layout.h"
#include "frame/memory.h"
#include "tavix.h"

// ---------------------------------------------------------------------------
// The code block header
// ---------------------------------------------------------------------------
// All fields are in the host's byte order. The offsets in the comments are
// those of the 32-bit build, where the header is 112 bytes; 64-bit builds
// keep the same fields at their natural widths (the pointers and the size
// type grow), so there the header is larger. The name table starts right
// after the header and the opcode program right after the name table.
//
// The struct lives in the global namespace because the public interface
// names it as an opaque C type.
struct tavix_code {
  tavix::MemoryFunctions memctl;  //  0: the compile context's triple; frees the block
  const uint8_t *tables;          // 12: the 1088-byte character tables
  void *jit_code;                 // 16: JIT-compiled code, null after compiling and in copies
  uint8_t start_unit_map[32];     // 20: bit (c % 8) of byte (c / 8) for a code unit c that can
                                  //     start a match; valid only with CF_START_BITMAP
  size_t total_size;              // 52: header + name table + program up to its OPC_STOP
  uint32_t magic;                 // 56: CODE_MAGIC
  uint32_t options_given;         // 60: the options argument of the compile call
  uint32_t effective_options;     // 64: options after pattern-start items; also ANCHOR_START
                                  //     when the compiler found the pattern anchored
  uint32_t extra_options;         // 68: the compile context's extra options
  uint32_t code_flags;            // 72: CF_* bits
  uint32_t pattern_heap_limit;    // 76: (*LIMIT_HEAP=n), or LIMIT_UNSET
  uint32_t pattern_match_limit;   // 80: (*LIMIT_MATCH=n), or LIMIT_UNSET
  uint32_t pattern_depth_limit;   // 84: (*LIMIT_DEPTH=n) / (*LIMIT_RECURSION=n), or LIMIT_UNSET
  uint32_t first_unit;            // 88: valid with CF_FIRST_KNOWN
  uint32_t required_unit;         // 92: valid with CF_REQ_KNOWN
  uint16_t bsr;                   // 96: BSR code in force (1 or 2)
  uint16_t newline;               // 98: newline code in force (1 to 6)
  uint16_t lookbehind_max;        // 100: longest lookbehind in characters
  uint16_t length_min;            // 102: minimum subject length in characters (study)
  uint16_t highest_group;         // 104: highest capturing group number
  uint16_t highest_backref;       // 106: highest group referenced by a back reference/condition
  uint16_t name_slot_size;        // 108: bytes per name-table entry
  uint16_t name_slots;            // 110: number of name-table entries

  uint8_t *name_table() { return reinterpret_cast<uint8_t *>(this) + sizeof(tavix_code); }
  const uint8_t *name_table() const {
    return reinterpret_cast<const uint8_t *>(this) + sizeof(tavix_code);
  }
  size_t name_table_size() const { return size_t{name_slot_size} * name_slots; }
  uint8_t *program() { return name_table() + name_table_size(); }
  const uint8_t *program() const { return name_table() + name_table_size(); }
  // Length of the program up to and including its final OPC_STOP.
  size_t program_size() const { return total_size - sizeof(tavix_code) - name_table_size(); }
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(void *) == 4 && sizeof(size_t) == 4);
static_assert(offsetof(tavix_code, memctl) == 0);
static_assert(offsetof(tavix_code, tables) == 12);
static_assert(offsetof(tavix_code, jit_code) == 16);
static_assert(offsetof(tavix_code, start_unit_map) == 20);
static_assert(offsetof(tavix_code, total_size) == 52);
static_assert(offsetof(tavix_code, magic) == 56);
static_assert(offsetof(tavix_code, options_given) == 60);
static_assert(offsetof(tavix_code, effective_options) == 64);
static_assert(offsetof(tavix_code, extra_options) == 68);
static_assert(offsetof(tavix_code, code_flags) == 72);
static_assert(offsetof(tavix_code, pattern_heap_limit) == 76);
static_assert(offsetof(tavix_code, pattern_match_limit) == 80);
static_assert(offsetof(tavix_code, pattern_depth_limit) == 84);
static_assert(offsetof(tavix_code, first_unit) == 88);
static_assert(offsetof(tavix_code, required_unit) == 92);
static_assert(offsetof(tavix_code, bsr) == 96);
static_assert(offsetof(tavix_code, newline) == 98);
static_assert(offsetof(tavix_code, lookbehind_max) == 100);
static_assert(offsetof(tavix_code, length_min) == 102);
static_assert(offsetof(tavix_code, highest_group) == 104);
static_assert(offsetof(tavix_code, highest_backref) == 106);
static_assert(offsetof(tavix_code, name_slot_size) == 108);
static_assert(offsetof(tavix_code, name_slots) == 110);
static_assert(sizeof(tavix_code) == 112);
#endif

namespace tavix {

// Size of the header; the name table starts at this offset in the block.
inline constexpr size_t CODE_HEADER_SIZE = sizeof(tavix_code);

// "TAVM" read as a big-endian number. Any other value: not a compiled pattern.
inline constexpr uint32_t CODE_MAGIC = 0x5441564D;

// Value of an absent (*LIMIT_...) item.
inline constexpr uint32_t LIMIT_UNSET = 0xFFFFFFFF;

// Longest program the 2-byte links can address.
inline constexpr size_t MAX_PROGRAM_SIZE = 65536;

// Shared tables (CF_OWNS_TABLES): the 1088 bytes of character tables
// followed by a reference count (compile/shared_tables.h).
inline constexpr size_t SHARED_TABLES_LENGTH = 1088;

// ---------------------------------------------------------------------------
// Code flags (tavix_code::code_flags)
// ---------------------------------------------------------------------------
inline constexpr uint32_t CF_WIDTH_8 = 0x00000001;  // always set: 8-bit code units
inline constexpr uint32_t CF_FIRST_KNOWN = 0x00000010;
inline constexpr uint32_t CF_FIRST_NOCASE = 0x00000020;
inline constexpr uint32_t CF_START_BITMAP = 0x00000040;
inline constexpr uint32_t CF_REQ_KNOWN = 0x00000080;
inline constexpr uint32_t CF_REQ_NOCASE = 0x00000100;
inline constexpr uint32_t CF_LINE_START = 0x00000200;
inline constexpr uint32_t CF_DUPNAMES_CHANGED = 0x00000400;
inline constexpr uint32_t CF_HAS_CR_OR_LF = 0x00000800;
inline constexpr uint32_t CF_HAS_THEN = 0x00001000;
inline constexpr uint32_t CF_MATCHES_EMPTY = 0x00002000;
inline constexpr uint32_t CF_BSR_SET = 0x00004000;
inline constexpr uint32_t CF_NEWLINE_SET = 0x00008000;
inline constexpr uint32_t CF_NOTEMPTY_SET = 0x00010000;
inline constexpr uint32_t CF_NOTEMPTY_ATSTART_SET = 0x00020000;
inline constexpr uint32_t CF_OWNS_TABLES = 0x00040000;
inline constexpr uint32_t CF_NO_JIT = 0x00080000;
inline constexpr uint32_t CF_HAS_BKP_OR_X = 0x00100000;
inline constexpr uint32_t CF_DUP_CAPTURE_USED = 0x00200000;
inline constexpr uint32_t CF_HAS_BACKSLASH_C = 0x00400000;
inline constexpr uint32_t CF_HAS_ACCEPT = 0x00800000;
// The automaton fast path may find this pattern's matches (decided at
// compile time; the automaton still declines a program it cannot build).
inline constexpr uint32_t CF_AUTOMATON = 0x01000000;

// ---------------------------------------------------------------------------
// Name table
// ---------------------------------------------------------------------------
// name_slots entries of name_slot_size bytes each: the group number (2 bytes,
// big-endian), the name's bytes, then zero bytes to the end of the entry (at
// least one). name_slot_size is the longest name's length plus 3. Entries are
// sorted by name (unsigned bytes; a prefix sorts first); a name shared by
// several groups has adjacent entries in the order the groups appear in the
// pattern. Back references and conditions on a shared name hold the index of
// its first entry and the number of entries.
inline constexpr size_t NAME_ENTRY_OVERHEAD = 3;  // number (2) + at least one zero byte
inline constexpr size_t MAX_NAME_LENGTH = 32;
inline constexpr size_t MAX_NAME_COUNT = 10000;

// ---------------------------------------------------------------------------
// The opcode program: rules that hold for every program
// ---------------------------------------------------------------------------
// - Every item starts with a one-byte opcode (0 to 170). Its fixed length,
//   opcode included, is opcode_length[op]. OPC_WIDE_SET and OPC_CALLOUT_TEXT
//   carry their own length (opcode_length holds their smallest valid length).
// - Links, counts, group numbers, name-table indexes and the operands of
//   lookbehind and repeat items are 2 bytes, big-endian, unsigned
//   (get_u16/put_u16). A link is a distance in bytes within the program, so a
//   program is at most 65536 bytes.
// - A character operand is one byte outside UTF mode; in UTF mode it is the
//   character's UTF-8 encoding and opcode_length counts only its first byte
//   (items OPC_LIT to OPC_NOT_LIT_NC_POSS_UPTO). The character is always the
//   last byte that the fixed length covers.
// - A type operand (OPC_CTYPE_STAR to OPC_CTYPE_POSS_UPTO) is one of the
//   single-character opcodes OPC_NON_DIGIT to OPC_GRAPHEME; for
//   OPC_NON_PROPERTY and OPC_HAS_PROPERTY two property bytes (type, value)
//   follow it, which opcode_length does not count.
// - The program is one non-capturing group around the whole pattern: OPC_GROUP
//   and its link, the top-level alternatives, OPC_GROUP_END and its link, then
//   OPC_STOP, which is the last byte of the program.
// - Group links: every group opening (OPC_AHEAD to OPC_CONDITIONAL_EMPTYOK)
//   links forward to its first OPC_OR or, with a single alternative, to its
//   closing item; each OPC_OR links forward to the next OPC_OR or the closing
//   item; the closing item (OPC_GROUP_END or OPC_GROUP_END_REPEAT*) links back
//   to the opening. Capturing groups carry their number after the link; a
//   conditional group's link is followed by its condition item.
// - OPC_CALL_GROUP holds the distance from the start of the program to the
//   called group's opening (0 = the whole pattern).
// - Named verbs: opcode, a length byte n, n name bytes, a zero byte; the
//   fixed length counts the opcode, the length byte and the zero byte.
// - OPC_CALLOUT_TEXT: opcode, next-item offset (2), next-item length (2),
//   item length (2, the whole item), string offset (2), opening delimiter (1),
//   the string, a zero byte.
// - OPC_WIDE_SET: opcode, item length (2, the whole item), flags (1), an
//   optional 32-byte bitmap (XCLASS_HAS_MAP), the item list ending in
//   XITEM_END (chars/xclass_layout.h).

// Operand shapes, for the disassembler, the walker and the verifier.
enum class OperandLayout : uint8_t {
  NONE,              // no operands
  PROPERTY,          // property type, property value
  CHAR,              // one character
  COUNT_CHAR,        // 2-byte count, character
  TYPE,              // type opcode (+ 2 property bytes for \p, \P)
  COUNT_TYPE,        // 2-byte count, type opcode (+ 2 property bytes)
  MIN_MAX,           // 2-byte minimum, 2-byte maximum (0 = unlimited)
  BITMAP,            // 32-byte bitmap
  XCLASS,            // extended class
  GROUP_NUMBER,      // 2-byte group number
  RECURSION_NUMBER,  // 2-byte group number, 0xFFFF = any recursion
  NAME_REF,          // 2-byte name-table index, 2-byte entry count
  CALL,              // 2-byte offset of the called group from the program start
  CALLOUT_NUMBER,    // next-item offset, next-item length, 1-byte number
  CALLOUT_STRING,    // see OPC_CALLOUT_TEXT above
  LINK_FORWARD,      // 2-byte link forward (group openings, OPC_OR)
  LINK_BACK,         // 2-byte link back to the group opening
  LINK_CAPTURE,      // 2-byte link forward, 2-byte group number
  STEP_BACK,         // 2-byte character count
  STEP_BACK_VAR,     // 2-byte minimum, 2-byte maximum
  VERB_NAME,         // 1-byte length, name, zero byte
};

// The opcode table: X(value, name, fixed length, operand layout). The values
// are persistent; each row's value is checked against its position below.
// clang-format off
#define TAVIX_OPCODES(X) \
  X(  0, STOP,                     1, NONE) \
  X(  1, AT_SUBJECT_START,         1, NONE) \
  X(  2, AT_SEARCH_START,          1, NONE) \
  X(  3, RESET_START,              1, NONE) \
  X(  4, NON_BOUNDARY,             1, NONE) \
  X(  5, AT_BOUNDARY,              1, NONE) \
  X(  6, NON_DIGIT,                1, NONE) \
  X(  7, ONE_DIGIT,                1, NONE) \
  X(  8, NON_SPACE,                1, NONE) \
  X(  9, ONE_SPACE,                1, NONE) \
  X( 10, NON_WORD,                 1, NONE) \
  X( 11, ONE_WORD,                 1, NONE) \
  X( 12, DOT,                      1, NONE) \
  X( 13, DOT_ALL,                  1, NONE) \
  X( 14, ONE_BYTE,                 1, NONE) \
  X( 15, NON_PROPERTY,             3, PROPERTY) \
  X( 16, HAS_PROPERTY,             3, PROPERTY) \
  X( 17, LINE_BREAK,               1, NONE) \
  X( 18, NON_HSPACE,               1, NONE) \
  X( 19, ONE_HSPACE,               1, NONE) \
  X( 20, NON_VSPACE,               1, NONE) \
  X( 21, ONE_VSPACE,               1, NONE) \
  X( 22, GRAPHEME,                 1, NONE) \
  X( 23, AT_END_OR_NL,             1, NONE) \
  X( 24, AT_SUBJECT_END,           1, NONE) \
  X( 25, DOLLAR,                   1, NONE) \
  X( 26, DOLLAR_ML,                1, NONE) \
  X( 27, CARET,                    1, NONE) \
  X( 28, CARET_ML,                 1, NONE) \
  X( 29, LIT,                      2, CHAR) \
  X( 30, LIT_NC,                   2, CHAR) \
  X( 31, NOT_LIT,                  2, CHAR) \
  X( 32, NOT_LIT_NC,               2, CHAR) \
  X( 33, LIT_STAR,                 2, CHAR) \
  X( 34, LIT_LAZY_STAR,            2, CHAR) \
  X( 35, LIT_PLUS,                 2, CHAR) \
  X( 36, LIT_LAZY_PLUS,            2, CHAR) \
  X( 37, LIT_OPT,                  2, CHAR) \
  X( 38, LIT_LAZY_OPT,             2, CHAR) \
  X( 39, LIT_UPTO,                 4, COUNT_CHAR) \
  X( 40, LIT_LAZY_UPTO,            4, COUNT_CHAR) \
  X( 41, LIT_COUNT,                4, COUNT_CHAR) \
  X( 42, LIT_POSS_STAR,            2, CHAR) \
  X( 43, LIT_POSS_PLUS,            2, CHAR) \
  X( 44, LIT_POSS_OPT,             2, CHAR) \
  X( 45, LIT_POSS_UPTO,            4, COUNT_CHAR) \
  X( 46, LIT_NC_STAR,              2, CHAR) \
  X( 47, LIT_NC_LAZY_STAR,         2, CHAR) \
  X( 48, LIT_NC_PLUS,              2, CHAR) \
  X( 49, LIT_NC_LAZY_PLUS,         2, CHAR) \
  X( 50, LIT_NC_OPT,               2, CHAR) \
  X( 51, LIT_NC_LAZY_OPT,          2, CHAR) \
  X( 52, LIT_NC_UPTO,              4, COUNT_CHAR) \
  X( 53, LIT_NC_LAZY_UPTO,         4, COUNT_CHAR) \
  X( 54, LIT_NC_COUNT,             4, COUNT_CHAR) \
  X( 55, LIT_NC_POSS_STAR,         2, CHAR) \
  X( 56, LIT_NC_POSS_PLUS,         2, CHAR) \
  X( 57, LIT_NC_POSS_OPT,          2, CHAR) \
  X( 58, LIT_NC_POSS_UPTO,         4, COUNT_CHAR) \
  X( 59, NOT_LIT_STAR,             2, CHAR) \
  X( 60, NOT_LIT_LAZY_STAR,        2, CHAR) \
  X( 61, NOT_LIT_PLUS,             2, CHAR) \
  X( 62, NOT_LIT_LAZY_PLUS,        2, CHAR) \
  X( 63, NOT_LIT_OPT,              2, CHAR) \
  X( 64, NOT_LIT_LAZY_OPT,         2, CHAR) \
  X( 65, NOT_LIT_UPTO,             4, COUNT_CHAR) \
  X( 66, NOT_LIT_LAZY_UPTO,        4, COUNT_CHAR) \
  X( 67, NOT_LIT_COUNT,            4, COUNT_CHAR) \
  X( 68, NOT_LIT_POSS_STAR,        2, CHAR) \
  X( 69, NOT_LIT_POSS_PLUS,        2, CHAR) \
  X( 70, NOT_LIT_POSS_OPT,         2, CHAR) \
  X( 71, NOT_LIT_POSS_UPTO,        4, COUNT_CHAR) \
  X( 72, NOT_LIT_NC_STAR,          2, CHAR) \
  X( 73, NOT_LIT_NC_LAZY_STAR,     2, CHAR) \
  X( 74, NOT_LIT_NC_PLUS,          2, CHAR) \
  X( 75, NOT_LIT_NC_LAZY_PLUS,     2, CHAR) \
  X( 76, NOT_LIT_NC_OPT,           2, CHAR) \
  X( 77, NOT_LIT_NC_LAZY_OPT,      2, CHAR) \
  X( 78, NOT_LIT_NC_UPTO,          4, COUNT_CHAR) \
  X( 79, NOT_LIT_NC_LAZY_UPTO,     4, COUNT_CHAR) \
  X( 80, NOT_LIT_NC_COUNT,         4, COUNT_CHAR) \
  X( 81, NOT_LIT_NC_POSS_STAR,     2, CHAR) \
  X( 82, NOT_LIT_NC_POSS_PLUS,     2, CHAR) \
  X( 83, NOT_LIT_NC_POSS_OPT,      2, CHAR) \
  X( 84, NOT_LIT_NC_POSS_UPTO,     4, COUNT_CHAR) \
  X( 85, CTYPE_STAR,               2, TYPE) \
  X( 86, CTYPE_LAZY_STAR,          2, TYPE) \
  X( 87, CTYPE_PLUS,               2, TYPE) \
  X( 88, CTYPE_LAZY_PLUS,          2, TYPE) \
  X( 89, CTYPE_OPT,                2, TYPE) \
  X( 90, CTYPE_LAZY_OPT,           2, TYPE) \
  X( 91, CTYPE_UPTO,               4, COUNT_TYPE) \
  X( 92, CTYPE_LAZY_UPTO,          4, COUNT_TYPE) \
  X( 93, CTYPE_COUNT,              4, COUNT_TYPE) \
  X( 94, CTYPE_POSS_STAR,          2, TYPE) \
  X( 95, CTYPE_POSS_PLUS,          2, TYPE) \
  X( 96, CTYPE_POSS_OPT,           2, TYPE) \
  X( 97, CTYPE_POSS_UPTO,          4, COUNT_TYPE) \
  X( 98, QUANT_STAR,               1, NONE) \
  X( 99, QUANT_LAZY_STAR,          1, NONE) \
  X(100, QUANT_PLUS,               1, NONE) \
  X(101, QUANT_LAZY_PLUS,          1, NONE) \
  X(102, QUANT_OPT,                1, NONE) \
  X(103, QUANT_LAZY_OPT,           1, NONE) \
  X(104, QUANT_RANGE,              5, MIN_MAX) \
  X(105, QUANT_LAZY_RANGE,         5, MIN_MAX) \
  X(106, QUANT_POSS_STAR,          1, NONE) \
  X(107, QUANT_POSS_PLUS,          1, NONE) \
  X(108, QUANT_POSS_OPT,           1, NONE) \
  X(109, QUANT_POSS_RANGE,         5, MIN_MAX) \
  X(110, BITSET,                  33, BITMAP) \
  X(111, BITSET_NEG,              33, BITMAP) \
  X(112, WIDE_SET,                 5, XCLASS) \
  X(113, BACKREF,                  3, GROUP_NUMBER) \
  X(114, BACKREF_NC,               3, GROUP_NUMBER) \
  X(115, BACKREF_DUP,              5, NAME_REF) \
  X(116, BACKREF_DUP_NC,           5, NAME_REF) \
  X(117, CALL_GROUP,               3, CALL) \
  X(118, CALLOUT_NUM,              6, CALLOUT_NUMBER) \
  X(119, CALLOUT_TEXT,            11, CALLOUT_STRING) \
  X(120, OR,                       3, LINK_FORWARD) \
  X(121, GROUP_END,                3, LINK_BACK) \
  X(122, GROUP_END_REPEAT,         3, LINK_BACK) \
  X(123, GROUP_END_REPEAT_LAZY,    3, LINK_BACK) \
  X(124, GROUP_END_REPEAT_POSS,    3, LINK_BACK) \
  X(125, STEP_BACK,                3, STEP_BACK) \
  X(126, STEP_BACK_VAR,            5, STEP_BACK_VAR) \
  X(127, AHEAD,                    3, LINK_FORWARD) \
  X(128, AHEAD_NEG,                3, LINK_FORWARD) \
  X(129, BEHIND,                   3, LINK_FORWARD) \
  X(130, BEHIND_NEG,               3, LINK_FORWARD) \
  X(131, AHEAD_NA,                 3, LINK_FORWARD) \
  X(132, BEHIND_NA,                3, LINK_FORWARD) \
  X(133, ATOMIC,                   3, LINK_FORWARD) \
  X(134, SCRIPT_RUN_GROUP,         3, LINK_FORWARD) \
  X(135, GROUP,                    3, LINK_FORWARD) \
  X(136, GROUP_POSS,               3, LINK_FORWARD) \
  X(137, CAPTURE,                  5, LINK_CAPTURE) \
  X(138, CAPTURE_POSS,             5, LINK_CAPTURE) \
  X(139, CONDITIONAL,              3, LINK_FORWARD) \
  X(140, GROUP_EMPTYOK,            3, LINK_FORWARD) \
  X(141, GROUP_POSS_EMPTYOK,       3, LINK_FORWARD) \
  X(142, CAPTURE_EMPTYOK,          5, LINK_CAPTURE) \
  X(143, CAPTURE_POSS_EMPTYOK,     5, LINK_CAPTURE) \
  X(144, CONDITIONAL_EMPTYOK,      3, LINK_FORWARD) \
  X(145, TEST_GROUP_SET,           3, GROUP_NUMBER) \
  X(146, TEST_NAME_SET,            5, NAME_REF) \
  X(147, TEST_RECURSION,           3, RECURSION_NUMBER) \
  X(148, TEST_NAME_RECURSION,      5, NAME_REF) \
  X(149, TEST_FALSE,               1, NONE) \
  X(150, TEST_TRUE,                1, NONE) \
  X(151, ZERO_GREEDY,              1, NONE) \
  X(152, ZERO_LAZY,                1, NONE) \
  X(153, ZERO_POSS,                1, NONE) \
  X(154, VERB_MARK,                3, VERB_NAME) \
  X(155, VERB_PRUNE,               1, NONE) \
  X(156, VERB_PRUNE_NAMED,         3, VERB_NAME) \
  X(157, VERB_SKIP,                1, NONE) \
  X(158, VERB_SKIP_NAMED,          3, VERB_NAME) \
  X(159, VERB_THEN,                1, NONE) \
  X(160, VERB_THEN_NAMED,          3, VERB_NAME) \
  X(161, VERB_COMMIT,              1, NONE) \
  X(162, VERB_COMMIT_NAMED,        3, VERB_NAME) \
  X(163, VERB_FAIL,                1, NONE) \
  X(164, VERB_ACCEPT,              1, NONE) \
  X(165, VERB_ACCEPT_ASSERT,       1, NONE) \
  X(166, CLOSE_CAPTURE,            3, GROUP_NUMBER) \
  X(167, SKIP_GROUP,               1, NONE) \
  X(168, DEFINE_ONLY,              1, NONE) \
  X(169, NON_BOUNDARY_UCP,         1, NONE) \
  X(170, AT_BOUNDARY_UCP,          1, NONE)

// clang-format on

#define TAVIX_OPCODE_ENUM(value, name, length, layout) OPC_##name = value,
enum Opcode : uint8_t { TAVIX_OPCODES(TAVIX_OPCODE_ENUM) };
#undef TAVIX_OPCODE_ENUM

#define TAVIX_OPCODE_ONE(value, name, length, layout) +1
inline constexpr unsigned OPCODE_COUNT = 0 TAVIX_OPCODES(TAVIX_OPCODE_ONE);
#undef TAVIX_OPCODE_ONE
static_assert(OPCODE_COUNT == 171, "the opcode set has 171 opcodes");

#define TAVIX_OPCODE_LENGTH(value, name, length, layout) length,
inline constexpr uint8_t opcode_length[OPCODE_COUNT] = {TAVIX_OPCODES(TAVIX_OPCODE_LENGTH)};
#undef TAVIX_OPCODE_LENGTH

#define TAVIX_OPCODE_LAYOUT(value, name, length, layout) OperandLayout::layout,
inline constexpr OperandLayout opcode_layout[OPCODE_COUNT] = {TAVIX_OPCODES(TAVIX_OPCODE_LAYOUT)};
#undef TAVIX_OPCODE_LAYOUT

// Names without the OPC_ prefix, as the disassembler prints them.
#define TAVIX_OPCODE_NAME(value, name, length, layout) #name,
inline constexpr const char *opcode_name[OPCODE_COUNT] = {TAVIX_OPCODES(TAVIX_OPCODE_NAME)};
#undef TAVIX_OPCODE_NAME

namespace format_detail {
#define TAVIX_OPCODE_VALUE(value, name, length, layout) value,
inline constexpr unsigned row_values[OPCODE_COUNT] = {TAVIX_OPCODES(TAVIX_OPCODE_VALUE)};
#undef TAVIX_OPCODE_VALUE
constexpr bool rows_in_order() {
  for (unsigned i = 0; i < OPCODE_COUNT; ++i) {
    if (row_values[i] != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "opcode rows must be listed in value order without gaps");
}  // namespace format_detail

// Single-character type opcodes, the operand of OPC_CTYPE_* repeats.
inline constexpr bool is_type_opcode(unsigned op) {
  return op >= OPC_NON_DIGIT && op <= OPC_GRAPHEME;
}

// Assertions about one position that consume nothing: \A \G \b \B (and
// their Unicode forms) \Z \z $ ^.
inline constexpr bool is_position_test(unsigned op) {
  return op == OPC_AT_SUBJECT_START || op == OPC_AT_SEARCH_START || op == OPC_NON_BOUNDARY ||
         op == OPC_AT_BOUNDARY || (op >= OPC_AT_END_OR_NL && op <= OPC_CARET_ML) ||
         op == OPC_NON_BOUNDARY_UCP || op == OPC_AT_BOUNDARY_UCP;
}

// ---------------------------------------------------------------------------
// Operand access
// ---------------------------------------------------------------------------
inline constexpr size_t LINK_SIZE = 2;

inline unsigned get_u16(const uint8_t *p) {
  return (unsigned{p[0]} << 8) | p[1];
}
inline void put_u16(uint8_t *p, unsigned value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
inline unsigned get_link(const uint8_t *item) {
  return get_u16(item + 1);
}
inline void put_link(uint8_t *item, unsigned distance) {
  put_u16(item + 1, distance);
}

// The walker: the length in bytes of the item that starts at `item` (of a
// well-formed program; the verifier has a bounds-checked walk). Group
// openings are single items: their bodies follow them. To skip a whole
// group, follow its links instead.
inline size_t item_length(const uint8_t *item, bool utf) {
  const unsigned op = item[0];
  size_t length = opcode_length[op];
  switch (opcode_layout[op]) {
    case OperandLayout::XCLASS:
      return get_u16(item + 1);
    case OperandLayout::CALLOUT_STRING:
      return get_u16(item + 5);
    case OperandLayout::VERB_NAME:
      return length + item[1];
    case OperandLayout::CHAR:
    case OperandLayout::COUNT_CHAR:
      if (utf) length += utf8_continuation_count(item[length - 1]);
      return length;
    case OperandLayout::TYPE:
    case OperandLayout::COUNT_TYPE:
      if (item[length - 1] == OPC_NON_PROPERTY || item[length - 1] == OPC_HAS_PROPERTY) length += 2;
      return length;
    default:
      return length;
  }
}

inline const uint8_t *next_item(const uint8_t *item, bool utf) {
  return item + item_length(item, utf);
}
inline uint8_t *next_item(uint8_t *item, bool utf) {
  return item + item_length(item, utf);
}

}  // namespace tavix

#endif  // TAVIX_COMPILE_FORMAT_H
