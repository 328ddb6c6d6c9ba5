// SPDX-License-Identifier: BSD-3-Clause
// The lazy DFA over the automaton's NFA and the cache that holds its states.
//
// A DFA state is an ordered list of NFA nodes (the threads that survived
// the last unit read, in priority order) together with the look flags of
// that unit and two match flags. A step on the next unit (or on the end of
// the subject) follows the empty moves of every thread in priority order,
// testing assertions on the units either side of the position, and moves
// the threads whose byte set holds the unit. In the forward direction a
// thread that reaches the match node cuts every thread after it (the
// backtracker would never try them), so the last position where a step
// saw the match node is the end of the leftmost-first match; unanchored,
// a new thread for the pattern's start joins behind the others at every
// position where the backtracker would try one, until a match was seen.
// The reverse direction keeps every thread and reports each position where
// a match could start.
//
// Built states and their transitions live in a bounded arena per direction.
// When it is full it is cleared and filled again; when that happens too
// often for the units scanned, the scan gives up and the caller matches as
// it would without the automaton.
#ifndef TAVIX_AUTOMATON_AUTOMATON_DFA_H
#define TAVIX_AUTOMATON_AUTOMATON_DFA_H

#include <cstddef>
#include <cstdint>

#include "automaton/automaton_nfa.h"
#include "frame/memory.h"
#include "runtime/match_data.h"
#include "runtime/start_plan.h"

struct tavix_code;

namespace tavix {

// Look flags of a unit (and of the subject's edges).
inline constexpr uint8_t LK_WORD = 0x01;  // a word character
inline constexpr uint8_t LK_NL = 0x02;    // a newline on its own
inline constexpr uint8_t LK_CR = 0x04;
inline constexpr uint8_t LK_LF = 0x08;
inline constexpr uint8_t LK_CONT = 0x10;  // a UTF-8 continuation unit (UTF mode)
inline constexpr uint8_t LK_EDGE = 0x20;  // the subject's start or end: no unit
// Flags of a position that no single unit tells.
inline constexpr uint8_t PK_SEARCH_START = 0x01;  // the start offset
inline constexpr uint8_t PK_FINAL_NL = 0x02;      // a newline that ends the subject starts here

// One direction's states.
struct DfaSide {
  const NfaNode *nodes;
  uint32_t node_count;
  uint32_t start_node;
  bool reverse;
  uint32_t *arena;  // states, as 32-bit words; word 0 unused
  uint32_t arena_words;
  uint32_t used;
  uint32_t *table;  // open hash of state offsets
  uint32_t table_mask;
  uint32_t states;
  uint32_t clears;
  size_t clear_position;      // units scanned when it was last cleared
  uint32_t start_states[64];  // forward start states by look flags, 0 unknown
};

// The automaton's part of a match data block. The first member is the
// runtime's MatchDataCache, so the block frees it without knowing it.
struct AutomatonCache {
  MatchDataCache head;
  MemoryFunctions memory;
  size_t bytes;  // everything the cache holds, for the heap limit
  size_t peak_bytes;
  // What the NFA was built for.
  const tavix_code *code;
  const uint8_t *tables;
  uint8_t *program_copy;  // the program and the tables, compared on each call
  size_t program_size;
  uint32_t effective_options;
  uint16_t newline, bsr;
  bool anchor_end;
  bool usable;             // false: the NFA could not be built for this pattern
  bool uses_search_start;  // the graph tests \G: the start offset is a position of its own
  bool uses_final_nl;      // the graph tests $ or \Z: so is a final newline
  bool plan_ready;         // `plan` holds the start search's plan for the pattern
  StartPlan plan;          // kept from the call that worked it out, for the calls after it
  NfaResult nfa;
  uint8_t byte_class[256];
  uint32_t class_count;  // classes of units; one more symbol is the subject's end
  uint8_t look[256];     // look flags of each unit
  // What the states were built for.
  bool anchored, not_bol, not_eol, crlf_skip, alt_caret;
  uint32_t state_key;
  // Scratch for one step: two sparse sets over nodes and a stack.
  uint32_t *sparse;
  uint32_t *dense;
  uint32_t *sparse2;
  uint32_t *dense2;
  uint32_t *stack;
  uint32_t scratch_nodes;
  DfaSide forward;
  DfaSide reverse;
};

// Result of a scan.
inline constexpr int SCAN_FOUND = 1;
inline constexpr int SCAN_NONE = 0;
inline constexpr int SCAN_GIVE_UP = 2;

// Gets the cache of `md` ready for `code`: builds the NFA when the pattern
// or its tables changed, and empties the states when the call's options
// differ from those they were built for. Returns 0 with *cache set, 1 when
// the pattern has no automaton (or the cache does not fit the heap limit),
// or -48.
[[nodiscard]] int automaton_cache_for(tavix_match_data *md, const tavix_code *code, bool anchor_end,
                                      bool anchored, uint32_t options, size_t heap_limit_bytes,
                                      AutomatonCache **cache);

struct ScanInput {
  const uint8_t *subject;
  size_t length;
  size_t start_offset;
  size_t final_nl;   // where a newline that ends the subject starts, or SIZE_MAX
  size_t final_nl2;  // a second such position (the LF of a final CR LF), or SIZE_MAX
};

// Forward scan from the start offset: on SCAN_FOUND, *end is the end of the
// leftmost-first match. `skip` (may be null) moves an unanchored scan with
// no thread alive to the next position where a match can start, or returns
// null when none can.
using SkipFunction = const uint8_t *(*)(void *data, const uint8_t *position);
[[nodiscard]] int dfa_scan_forward(AutomatonCache *cache, const ScanInput &in, SkipFunction skip,
                                   void *skip_data, size_t *end);

// Reverse scan from `end` down to the start offset: on SCAN_FOUND, *start
// is the leftmost position from which a match reaches `end` and where the
// forward scan would have let one start.
[[nodiscard]] int dfa_scan_reverse(AutomatonCache *cache, const ScanInput &in, size_t end,
                                   size_t *start);

}  // namespace tavix

#endif  // TAVIX_AUTOMATON_AUTOMATON_DFA_H
