// SPDX-License-Identifier: BSD-3-Clause
// The code generator: turns the parsed pattern (compile/parsed.h) into the
// opcode program of compile/format.h.
//
// The compile driver runs it twice over the same parsed pattern, through the
// same routines:
//
//   1. codegen_measure(): the sizing pass. Code is written into a small
//      scratch area (the driver's 6000-byte workspace) and rewound after
//      every item, so memory use does not depend on the pattern's size; only
//      the program's length is added up. Compile errors found in the pattern
//      (bad references, conditions, too large a program) come from this pass.
//   2. codegen_write(): the real pass, into the program area of the
//      allocated code block, after the driver has filled the name table.
//      It returns the program's real length and the top-level facts the
//      driver turns into header fields: whether the pattern can match an
//      empty string and its first and required code units.
//
// Both passes write the whole program: the outer OPC_GROUP, the top-level
// alternatives, OPC_GROUP_END and the final OPC_STOP. The length measured is
// never smaller than the length written (the driver checks this: 123).
//
// Errors are sticky: the first error raised is kept in CodegenState::error,
// every routine returns at once when it is set, and the entry points return
// it. The generator never allocates memory.
//
// The driver's sequence:
//
//   CodegenState cs;                    // inputs: tables, pattern, parsed, options,
//   ...                                 // extra_options, guard, workspace, parse;
//   cs.lookbehind_max = <from the lookbehind check>;
//   size_t n;
//   if (codegen_measure(&cs, &n) != 0)  // error cs.error; offset cs.error_offset when
//     fail(...);                        // cs.error_offset_set, else the pattern length
//   allocate header + name table + n; fill the name table; cs.name_table = ...;
//   CodegenResult r;
//   if (codegen_write(&cs, program, n, &r) != 0) fail(...);
//   total_size = header + name table + r.length;
//   code_flags |= cs.code_flags, plus CF_MATCHES_EMPTY when r.matches_empty;
//   highest_backref = cs.highest_backref; lookbehind_max = cs.lookbehind_max;
//   cs.had_accept: required unit none and CF_HAS_ACCEPT; cs.had_recursion:
//   resolve the OPC_CALL_GROUP operands (group numbers until then);
//   cs.had_prune_or_skip and cs.backref_map feed the anchoring tests;
//   r.first / r.required: the first and required code units (known() or not).
#ifndef TAVIX_COMPILE_CODEGEN_H
#define TAVIX_COMPILE_CODEGEN_H

#include <cstddef>
#include <cstdint>

#include "compile/parsed.h"

namespace tavix {

// ---------------------------------------------------------------------------
// Code unit knowledge
// ---------------------------------------------------------------------------
// A first or required code unit: a value and a flags word. The flags are
// UNIT_UNSET (nothing seen yet), UNIT_NONE (no single code unit can be
// promised) or a small bit set: UNIT_CASELESS (the unit may also match in its
// other case) and UNIT_VARIES (its distance from the match start is not
// fixed). A fact is known when its flags are below UNIT_NONE.
inline constexpr uint32_t UNIT_UNSET = 0xFFFFFFFF;
inline constexpr uint32_t UNIT_NONE = 0xFFFFFFFE;
inline constexpr uint32_t UNIT_CASELESS = 0x1;
inline constexpr uint32_t UNIT_VARIES = 0x2;

struct CodeUnitFact {
  uint32_t value = 0;
  uint32_t flags = UNIT_UNSET;

  bool known() const { return flags < UNIT_NONE; }
  bool operator==(const CodeUnitFact &) const = default;
};

// One open capturing group, for the close items written before (*ACCEPT).
// The records live on the generator's stack, innermost first.
struct OpenCapture {
  OpenCapture *next;
  uint32_t number;
  uint32_t assert_depth;  // assert_depth when the group was opened
};

// Scratch area of the sizing pass, and the distance from its end at which
// the pass gives up (152 when actually past the end, else 186).
inline constexpr size_t CODEGEN_WORKSPACE_SIZE = 6000;
inline constexpr size_t CODEGEN_WORKSPACE_MARGIN = 100;

// Longest program the links can address; a larger one is error 120.
inline constexpr size_t CODEGEN_MAX_PROGRAM = 65536;

// ---------------------------------------------------------------------------
// The compile state shared with the driver
// ---------------------------------------------------------------------------
// The driver fills the "inputs" before codegen_measure() and `name_table`
// before codegen_write(). codegen_write() resets the per-pass working fields
// itself; the "accumulated" fields keep what the sizing pass found, as the
// real pass needs it (the back-reference map, highest_backref,
// lookbehind_max, had_recursion). The driver reads the "results" after each
// pass.
struct CodegenState {
  // --- Inputs ------------------------------------------------------------
  const uint8_t *tables = nullptr;   // the 1088-byte character tables (null: built-in)
  const uint8_t *pattern = nullptr;  // the whole pattern text, start items included:
                                     // name and callout-string offsets count from here
  size_t pattern_length = 0;
  const uint32_t *parsed = nullptr;  // the parsed pattern, ending in PP_END
  uint32_t options = 0;              // compile options after the pattern-start items
  uint32_t extra_options = 0;        // the compile context's extra options
  // The compile context's guard, called with the nesting depth each time a
  // group is started; non-zero stops the compile with 133. May be null.
  int (*recursion_guard)(uint32_t depth, void *data) = nullptr;
  void *recursion_guard_data = nullptr;
  // CODEGEN_WORKSPACE_SIZE bytes of scratch for the sizing pass (the
  // driver's workspace; the parser's nest stack is no longer needed then).
  uint8_t *workspace = nullptr;
  // What the parser found (ParseOutput, compile/parsed.h): group_count, the
  // offsets of the first references to groups 1 to 9, name_count and
  // name_slot_size, and the named-group list.
  const ParseOutput *parse = nullptr;
  // The sorted name table (name_count entries of name_slot_size bytes),
  // filled by the driver between the passes. The real pass looks every name
  // up in it (the sizing pass looks no name up).
  const uint8_t *name_table = nullptr;

  // --- Working state of one pass (reset by each entry point) ---------------
  uint32_t parens_depth = 0;             // current group nesting depth
  uint32_t assert_depth = 0;             // enclosing lookaround assertions
  OpenCapture *open_captures = nullptr;  // innermost open capturing group
  uint32_t req_vary = 0;                 // 0, or UNIT_VARIES after a variable repeat
  bool had_accept = false;               // (*ACCEPT) was compiled
  bool had_prune_or_skip = false;        // (*PRUNE) or (*SKIP), named or not
  bool sizing = false;                   // true in the sizing pass
  // Sizing pass: the longest item that a {0} repeat removes again. The real
  // pass writes such an item before removing it, so it needs this much room
  // beyond the program's own length while it writes.
  size_t write_margin = 0;
  uint8_t *code_limit = nullptr;  // end of the area being written (workspace or program)

  // --- Accumulated over both passes ------------------------------------------
  uint32_t highest_backref = 0;  // highest group referenced or tested by a condition
  uint32_t backref_map = 0;      // bit n: group n referenced (n < 32); bit 0: any higher
  uint32_t lookbehind_max = 0;   // longest lookbehind; at least 1 after \A, \b, \B
  bool had_recursion = false;    // a recursion or subroutine call was compiled
  uint32_t code_flags = 0;       // CF_* bits found here (CF_HAS_CR_OR_LF, CF_HAS_THEN,
                                 // CF_HAS_BACKSLASH_C); the driver ORs them into the header

  // --- Results -----------------------------------------------------------------
  int error = 0;  // first compile error raised (101 to 200), 0 if none
  bool error_offset_set = false;
  size_t error_offset = 0;  // valid when error_offset_set: reference and condition errors
                            // carry the reference's offset; otherwise the driver reports
                            // the end of the pattern
};

// Top-level facts of the real pass.
struct CodegenResult {
  size_t length = 0;           // bytes written, the final OPC_STOP included
  bool matches_empty = false;  // some top-level alternative can match an empty string
  CodeUnitFact first;          // the pattern's first code unit
  CodeUnitFact required;       // a code unit every match must contain
};

// The sizing pass. Returns 0 and the program's exact length (OPC_STOP
// included; the real pass writes exactly as many bytes), with the room the
// real pass needs beyond it in cs->write_margin; or a compile error (also
// left in cs->error).
[[nodiscard]] int codegen_measure(CodegenState *cs, size_t *program_length);

// The real pass, into `program` (`capacity` bytes: at least the measured
// length plus cs->write_margin). Returns 0 or a compile error; writing more
// than `capacity` bytes is never done and is reported as 123.
[[nodiscard]] int codegen_write(CodegenState *cs, uint8_t *program, size_t capacity,
                                CodegenResult *result);

}  // namespace tavix

#endif  // TAVIX_COMPILE_CODEGEN_H
