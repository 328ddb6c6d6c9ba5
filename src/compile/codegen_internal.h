// SPDX-License-Identifier: BSD-3-Clause
// Shared pieces of the code generator's units (codegen.cpp: entry points and
// groups; codegen_branch.cpp: the item loop; codegen_items.cpp: single items;
// codegen_repeat.cpp: quantifiers; class_compile.cpp: classes).
//
// Sizing and real mode run the same routines. In the real pass code is
// written straight into the program. In the sizing pass it goes to the
// scratch workspace and every branch rewinds its scratch pointer after each
// item, adding the item's length to the branch's running total; an item
// that would not fit in scratch (a group's body, an extended class's item
// list, a verb name) is represented in scratch by a short stand-in and the
// rest of its length is carried as `extra`. All lengths are therefore
// computed the same way in both passes:
//
//   branch length = completed items + (code - latest item start) + extra.
#ifndef TAVIX_COMPILE_CODEGEN_INTERNAL_H
#define TAVIX_COMPILE_CODEGEN_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "compile/codegen.h"
#include "compile/format.h"
#include "compile/parsed.h"
#include "tavix.h"

namespace tavix {

// ---------------------------------------------------------------------------
// Sticky failure
// ---------------------------------------------------------------------------
inline void codegen_fail(CodegenState *cs, int error) {
  if (cs->error == 0) cs->error = error;
}
inline void codegen_fail_at(CodegenState *cs, int error, size_t offset) {
  if (cs->error == 0) {
    cs->error = error;
    cs->error_offset = offset;
    cs->error_offset_set = true;
  }
}

// Whether `n` more bytes may be written at `code`. In the sizing pass the
// limit is the scratch workspace (152); in the real pass it is the measured
// program (123, which only a generator fault can cause).
[[nodiscard]] inline bool codegen_room(CodegenState *cs, const uint8_t *code, size_t n) {
  if (cs->error != 0) return false;
  if (code <= cs->code_limit && static_cast<size_t>(cs->code_limit - code) >= n) return true;
  codegen_fail(cs, cs->sizing ? TAVIX_CERR_WORKSPACE_OVERRUN : TAVIX_CERR_CODE_OVERFLOW);
  return false;
}

// Adds `n` to a length, failing with 120 when the program would exceed what
// links can address.
[[nodiscard]] inline bool codegen_add_length(CodegenState *cs, size_t *total, size_t n) {
  if (!size_add(*total, n, total) || *total > CODEGEN_MAX_PROGRAM) {
    codegen_fail(cs, TAVIX_CERR_PATTERN_TOO_LARGE);
    return false;
  }
  return true;
}
// a * b, failing with 120 beyond the program limit.
[[nodiscard]] inline bool codegen_mul_length(CodegenState *cs, size_t a, size_t b, size_t *out) {
  if (!size_mul(a, b, out) || *out > CODEGEN_MAX_PROGRAM) {
    codegen_fail(cs, TAVIX_CERR_PATTERN_TOO_LARGE);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parsed-pattern words
// ---------------------------------------------------------------------------
inline bool pp_is_literal(uint32_t word) {
  return !pp_is_meta(word);
}

inline bool mode_utf(uint32_t options) {
  return (options & TAVIX_UTF) != 0;
}
inline bool mode_unicode(uint32_t options) {
  return (options & (TAVIX_UTF | TAVIX_UCP)) != 0;
}

// Writes character c as a code-unit operand (UTF-8 in UTF mode); returns the
// number of bytes. `out` needs room for 4 (6 for values above 0x10FFFF).
unsigned codegen_put_char(uint32_t c, bool utf, uint8_t *out);

// The caseless-set index of c when a caseless literal c must be compiled as
// a caseless-set property test (UTF or UCP mode, caseless, c in a set, and
// not excluded by TAVIX_EXTRA_CASELESS_NO_ASCII_MIX); 0 otherwise.
unsigned caseless_set_for_literal(uint32_t c, uint32_t options, uint32_t extra_options);

// ---------------------------------------------------------------------------
// The state of one alternative while it is compiled
// ---------------------------------------------------------------------------
enum class ItemKind : uint8_t {
  NONE,     // nothing a quantifier may apply to
  CHAR,     // OPC_LIT, OPC_LIT_NC, OPC_NOT_LIT, OPC_NOT_LIT_NC
  TYPE,     // a single-character type opcode (OPC_NON_DIGIT .. OPC_GRAPHEME)
  CLASS,    // OPC_BITSET, OPC_BITSET_NEG, OPC_WIDE_SET
  BACKREF,  // OPC_BACKREF .. OPC_BACKREF_DUP_NC
  CALL,     // OPC_CALL_GROUP
  GROUP,    // a group opening (OPC_AHEAD .. OPC_CONDITIONAL)
  FAIL,     // OPC_VERB_FAIL (a quantifier after it is ignored)
};

struct Branch {
  uint32_t options;              // options in force (case, greed, newline dot, ...)
  uint32_t extra_options;        // extra options in force
  uint8_t *start;                // where the branch's code starts
  uint8_t *code;                 // current write position
  size_t done = 0;               // sizing pass: length of the items already flushed
  bool matches_char = false;     // some item must match a character
  bool item_needs_char = false;  // the latest item must match a character
  bool had_accept = false;       // (*ACCEPT) compiled in this branch

  CodeUnitFact first, required;            // facts so far
  CodeUnitFact zero_first, zero_required;  // as they were before the latest item

  // The latest item, the one a following quantifier applies to.
  ItemKind kind = ItemKind::NONE;
  uint8_t *item = nullptr;  // its first byte
  size_t extra = 0;         // bytes of it not held in scratch (sizing pass)
  // Groups only:
  uint8_t group_op = 0;          // the opening opcode
  uint8_t group_condition = 0;   // a conditional group's condition opcode
  int group_result = 0;          // emit_group's result (1, -1)
  unsigned group_branches = 0;   // number of alternatives
  bool group_set_first = false;  // the group gave the branch its first unit
  // Real length of the latest item (code + extra - item).
  size_t item_length() const { return static_cast<size_t>(code - item) + extra; }
};

// ---------------------------------------------------------------------------
// The generator's routines
// ---------------------------------------------------------------------------

// Lookbehind length data of a group (the lookbehind check's results).
struct LookbehindLengths {
  bool active = false;
  uint32_t first_branch = 0;  // maximum length of the first alternative
  uint32_t minimum = 0;       // the group's minimum, or 0xFFFF: every branch fixed
};

// Compiles a group whose opening opcode (and its link and `skip_units`
// operand bytes) is already at *code_position. Options are passed by value:
// the group's alternatives change only its own copies. On return *parsed
// is at the PP_CLOSE or PP_END that ended the last alternative, *code_position
// after the closing item, *group_length the group's full length, *branches
// the number of alternatives. Returns 0 on error, 1 when every alternative
// must match a character, -1 otherwise.
int emit_group(uint32_t options, uint32_t extra_options, uint8_t **code_position,
               const uint32_t **parsed, unsigned skip_units, const LookbehindLengths &lookbehind,
               CodeUnitFact *first, CodeUnitFact *required, CodegenState *cs, size_t *group_length,
               unsigned *branches);

// Compiles one alternative up to the PP_BAR, PP_CLOSE or PP_END that ends it
// (left at *parsed). The options are updated to those in force at its end.
// Returns 0 on error, 1 when it must match a character, -1 otherwise.
int emit_branch(uint32_t *options, uint32_t *extra_options, uint8_t **code_position,
                const uint32_t **parsed, CodeUnitFact *first, CodeUnitFact *required,
                CodegenState *cs, size_t *branch_length);

// Items (codegen_items.cpp). Each writes at b->code and records the item.
void emit_literal(Branch *b, uint32_t c, bool caseless, CodegenState *cs);
void emit_escape(Branch *b, const uint32_t **parsed, CodegenState *cs);
void emit_backref(Branch *b, const uint32_t **parsed, CodegenState *cs);
void emit_call(Branch *b, const uint32_t **parsed, CodegenState *cs);
void emit_callout(Branch *b, const uint32_t **parsed, CodegenState *cs);
void emit_verb(Branch *b, const uint32_t **parsed, CodegenState *cs);
void emit_accept(Branch *b, CodegenState *cs);

// Records that an item gives no first code unit: an unset first unit
// becomes none.
inline void first_becomes_none(Branch *b) {
  if (b->first.flags == UNIT_UNSET) b->first.flags = UNIT_NONE;
}

// Names. A name's entries in the name table: the first one's index and
// group number, and how many entries share the name.
struct NameLookup {
  unsigned index = 0;
  unsigned count = 0;
  uint32_t first_number = 0;
};
// Real pass: looks the name at `offset` (`length` code units) up in the name
// table; false after error 115 (no such name) or 153 (a defined name missing
// from the table).
[[nodiscard]] bool lookup_name(CodegenState *cs, size_t offset, size_t length, NameLookup *out);
// Sizing pass, before the name table exists: the same answer from the
// parser's named-group list, as far as it decides an item's size (index 0;
// count 1, or 2 for any shared name). false when the pattern defines no such
// name; the real pass reports that.
bool size_name(const CodegenState *cs, size_t offset, size_t length, NameLookup *out);
// The name-table index of the first entry for a name, or -1.
int find_name_table_entry(const CodegenState *cs, size_t offset, size_t length);
// Notes every group of a shared name as referenced.
void note_name_groups(CodegenState *cs, const NameLookup &name);
// Records a back reference to (or condition on) group n.
void note_backref(CodegenState *cs, uint32_t n, bool in_map);

// Quantifiers (codegen_repeat.cpp): applies the quantifier at *parsed to
// the branch's latest item.
void emit_repeat(Branch *b, const uint32_t **parsed, CodegenState *cs);

// Classes (class_compile.cpp). Compiles the class whose items follow
// *parsed (just after PP_BRACKET_OPEN or PP_BRACKET_OPEN_NEG) up to and
// past PP_BRACKET_CLOSE. When the class is a single (possibly caseless)
// literal, nothing is written and the literal is returned for the caller to
// compile as such; otherwise the class is written at b->code and recorded.
struct ClassLiteral {
  bool is_literal = false;
  uint32_t c = 0;
  bool caseless = false;
};
void compile_class(Branch *b, bool negated, const uint32_t **parsed, CodegenState *cs,
                   ClassLiteral *literal);

}  // namespace tavix

#endif  // TAVIX_COMPILE_CODEGEN_INTERNAL_H
