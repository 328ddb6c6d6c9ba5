// SPDX-License-Identifier: BSD-3-Clause
// The program verifier: checks a code block against the invariants that the
// matchers rely on, so that a block that passes cannot make them read outside
// it. It runs on deserialized blocks (which may be damaged or hostile) and,
// in builds with TAVIX_VERIFY_PROGRAMS, after every compile. It never
// asserts: a violation is reported as a VerifyError with the program offset
// of the offending item.
//
// Checked:
// - header: magic, CF_WIDTH_8, newline and BSR codes, first and required
//   units below 256, highest_backref <= highest_group, total_size equal to
//   header + name table + program and within the bytes available;
// - name table: slot size 3..35, each entry's group number 1..highest_group,
//   its name non-empty and zero-padded, entries in ascending name order;
// - every item: opcode in range, its length inside the program, named verbs
//   and callout strings zero-terminated, type operands single-character
//   types, property types and values in range, character operands well
//   formed UTF-8 in UTF mode, extended classes laid out consistently;
// - structure: the program is one OPC_GROUP ... OPC_GROUP_END followed by
//   OPC_STOP as its last byte; groups nest properly and every link lands on
//   the next OPC_OR or closing item of its own group, and every closing item
//   links back to its opening; a conditional group's link is followed by a
//   condition (a test item, an assertion, or OPC_VERB_FAIL for (?(?!)),
//   possibly after a callout); zero/skip prefixes precede a group opening; class repeats
//   follow a class or back reference; OPC_CALL_GROUP targets the program
//   start or a capturing-group opening; OPC_DEFINE_ONLY never occurs;
// - group numbers within highest_group, name-table index and count within
//   the table.
#ifndef TAVIX_COMPILE_WALK_VERIFY_H
#define TAVIX_COMPILE_WALK_VERIFY_H

#include <cstddef>
#include <cstdint>

#include "compile/format.h"
#include "frame/memory.h"

namespace tavix {

enum class VerifyError : uint8_t {
  OK,
  NO_MEMORY,     // the verifier's scratch could not be allocated
  HEADER,        // a header field is out of range
  SIZE,          // total_size disagrees with the block or its parts
  NAME_TABLE,    // a name-table entry is malformed or out of order
  BAD_ITEM,      // unknown opcode, or an item runs past the program
  OPERAND,       // an operand is out of range or malformed
  UTF8,          // a character operand is not well-formed UTF-8
  XCLASS,        // an extended class is laid out inconsistently
  STRUCTURE,     // groups, links, prefixes or the final OPC_STOP are wrong
  GROUP_NUMBER,  // a group number above highest_group (or 0 where not allowed)
  NAME_INDEX,    // a name-table index or count outside the table
  CALL_TARGET,   // OPC_CALL_GROUP does not point at a group opening
};

struct VerifyReport {
  VerifyError error = VerifyError::OK;
  size_t offset = 0;  // program offset of the offending item (0 for header errors)
};

// Verifies the block at `code`, of which `available` bytes may be read.
// Scratch memory (proportional to the program length) comes from `mf`.
// Returns the error (also stored in *report when it is not null).
[[nodiscard]] VerifyError verify_code_block(const tavix_code *code, size_t available,
                                            const MemoryFunctions &mf, VerifyReport *report);

// A short text for a verifier error, for diagnostics.
const char *verify_error_text(VerifyError error);

}  // namespace tavix

#endif  // TAVIX_COMPILE_WALK_VERIFY_H
