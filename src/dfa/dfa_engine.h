// SPDX-License-Identifier: BSD-3-Clause
// The DFA engine: every match that starts at one subject position, found
// without backtracking.
//
// The engine keeps two lists of states in the caller's workspace. A state
// is a place in the opcode program one path of the pattern will try next,
// with a repeat counter; at each subject character the states of the
// active list are processed together and the ones that survive the
// character go into the new list, which is active for the next character.
// Items that consume nothing add their successors to the active list, so
// they are processed at the same character. Every time a path reaches the
// end of the group being run, a match is recorded; since the scan only moves
// forward, later matches are longer, and the ovector is filled longest first.
//
// Items whose meaning depends on a complete answer (assertions, atomic and
// possessive groups, conditions and recursion) run the engine recursively on
// their group, with a local ovector and workspace taken from a scratch chain
// that the driver owns. Items that need captures or backtracking are refused.
//
// Between characters only the two lists and workspace elements 0 and 1
// carry state; that is what lets a partial match continue with the next
// piece of the subject (TAVIX_DFA_CONTINUE).
//
// Units: dfa_engine.cpp (entry, scan loop, matches, end of scan),
// dfa_engine_chars.cpp (items that test characters, and their repeats),
// dfa_engine_groups.cpp (recursive items, conditions, callouts, scratch).
#ifndef TAVIX_DFA_DFA_ENGINE_H
#define TAVIX_DFA_DFA_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"
#include "runtime/start_search.h"
#include "tavix.h"

struct tavix_code;

namespace tavix {

// One path: three signed integers in the workspace.
struct dfa_state {
  int32_t state_code;   // > 0: program offset of the next item; < 0: delayed, resumes at -code
  int32_t state_count;  // repeat counter
  int32_t state_aux;    // delayed state: characters still to skip
};
static_assert(sizeof(dfa_state) == 3 * sizeof(int32_t));

// Workspace layout: [0] toggle, [1] active count of the last character,
// then two lists of (size - 2) / 6 states each.
inline constexpr size_t DFA_WORKSPACE_HEADER = 2;
inline constexpr size_t DFA_WORKSPACE_MIN = 20;
inline constexpr size_t dfa_list_states(size_t workspace_size) {
  return (workspace_size - DFA_WORKSPACE_HEADER) / 6;
}

// A recursion in progress (OPC_CALL_GROUP), kept on the machine stack of the
// engine call that runs it.
struct dfa_recursion {
  const dfa_recursion *outer;
  uint32_t group;           // group number, 0 for the whole pattern
  const uint8_t *position;  // where it started
};

// Memory for the local ovectors and workspaces of recursive engine calls.
// Space is taken from the end of a block's free area and given back in the
// reverse order. Blocks after the first are allocated on demand and freed by
// the driver at the end of the match call.
struct dfa_scratch_block {
  dfa_scratch_block *next;
  size_t size;  // in ints, the three header words counted
  size_t free;  // ints still free at the front of data
  // int32_t data[size - 3] follow.
  int32_t *data() { return reinterpret_cast<int32_t *>(this + 1); }
};

// The driver's first block: 7680 ints, 7677 of them free.
inline constexpr size_t DFA_SCRATCH_FIRST_SIZE = 7680;
struct dfa_scratch_first {
  dfa_scratch_block head;
  int32_t data[DFA_SCRATCH_FIRST_SIZE - 3];
};

// Scratch requests of one recursive call: ovector + workspace.
inline constexpr size_t DFA_LOCAL_WORKSPACE = 1000;
inline constexpr size_t DFA_RECURSION_OVECTOR = 1000;
inline constexpr size_t DFA_PLAIN_OVECTOR = 2;

// Shared by all levels of one tavix_dfa_match_8 call.
struct dfa_run_context {
  const tavix_code *code;
  const uint8_t *program;
  const uint8_t *lcc;     // lower-case table
  const uint8_t *fcc;     // flip-case table
  const uint8_t *ctypes;  // character-type table
  const uint8_t *subject;
  const uint8_t *subject_end;
  size_t start_offset;
  uint32_t match_options;    // the caller's, plus the pattern's NOTEMPTY items
  uint32_t pattern_options;  // effective compile options
  NewlineRule newline;
  uint16_t bsr;
  bool utf;
  bool ucp;
  bool empty_partial_ok;  // lookbehind or an empty match possible
  const uint8_t *earliest_inspected;
  const uint8_t *latest_inspected;
  tavix_callout_function callout;
  void *callout_data;
  tavix_callout_info *callout_record;
  uint32_t calls;  // engine calls so far
  uint32_t match_limit;
  uint32_t depth_limit;
  uint32_t heap_limit;     // KiB
  uint32_t heap_used;      // KiB of scratch blocks allocated
  MemoryFunctions memory;  // for scratch blocks
  const dfa_recursion *recursions;
  uintptr_t stack_base;  // address of a local of the driver's frame
};

// Recursive engine calls run on the machine stack. However high the depth
// limit, a call that finds itself this far below the driver's frame stops
// with the depth-limit error instead of overflowing the stack (which on the
// platform's default 1 MiB thread stack would come long before the limit).
inline constexpr uintptr_t DFA_STACK_BUDGET = 512 * 1024;

// Runs the group that opens at `group` (the program start for the whole
// pattern) from `position`. `start_offset` is the offset \G tests against:
// the caller's start offset at the top level, the call's own position in a
// recursive call. Results: n > 0 matches recorded longest first, 0 when
// there were more than `ovector_slots` / 2, -1 no match, -2 partial match,
// or an error.
[[nodiscard]] int dfa_run(dfa_run_context *ctx, const uint8_t *group, const uint8_t *position,
                          size_t start_offset, size_t *ovector, size_t ovector_slots,
                          int32_t *workspace, size_t workspace_size, uint32_t level,
                          dfa_scratch_block *scratch);

}  // namespace tavix

#endif  // TAVIX_DFA_DFA_ENGINE_H
