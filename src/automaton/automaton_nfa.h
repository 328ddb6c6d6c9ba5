// SPDX-License-Identifier: BSD-3-Clause
// The automaton's NFA: a Thompson graph over bytes built from a compiled
// program, read by the lazy DFA (automaton_dfa.cpp).
//
// Nodes are one of: a byte test (a 256-bit byte set, by index), a split
// with two successors in priority order (out before out2), an empty step, a
// zero-width assertion tested on the units either side of the position, and
// the final match. In UTF mode a character item becomes the alternation of
// its UTF-8 byte sequences; subjects are valid UTF-8 by then, so a sequence
// only has to tell valid encodings apart.
//
// The forward graph keeps the backtracker's order of alternatives and
// repeats, so the first thread to reach the match node follows the path the
// backtracker would find first. The reverse graph reads the same language
// from right to left (sequences and UTF-8 encodings reversed); its order
// does not matter, as the reverse scan looks for the leftmost start.
#ifndef TAVIX_AUTOMATON_AUTOMATON_NFA_H
#define TAVIX_AUTOMATON_AUTOMATON_NFA_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"

struct tavix_code;

namespace tavix {

enum NfaKind : uint8_t { NK_BYTES, NK_SPLIT, NK_EMPTY, NK_ASSERT, NK_MATCH };

// Assertions, tested on the look flags of the two sides of a position.
enum NfaAssert : uint8_t {
  AS_SUBJECT_START,  // \A
  AS_SEARCH_START,   // \G
  AS_SUBJECT_END,    // \z
  AS_END_OR_NL,      // \Z
  AS_DOLLAR,         // $ without multiline
  AS_DOLLAR_END,     // $ with TAVIX_DOLLAR_AT_END
  AS_DOLLAR_ML,      // $ in multiline mode
  AS_CARET,          // ^ without multiline
  AS_CARET_ML,       // ^ in multiline mode
  AS_BOUNDARY,       // \b (word characters from the tables)
  AS_NON_BOUNDARY,   // \B
  AS_RIGHT_NOT_LF,   // the unit after the position is not LF (CR LF dot, \R)
};

struct NfaNode {
  uint8_t kind;   // NfaKind
  uint8_t arg;    // NK_ASSERT: the NfaAssert
  uint16_t set;   // NK_BYTES: index of its byte set
  uint32_t out;   // successor (first choice of a split)
  uint32_t out2;  // second choice of a split
};

// Limits of the graphs, beyond which a pattern has no fast path.
inline constexpr uint32_t NFA_MAX_NODES = 12000;
inline constexpr uint32_t NFA_MAX_SETS = 2000;

// What the build produced, in storage from the caller's memory functions
// (nfa_result_free releases it). Node 0 of each graph is an unused dummy:
// no successor is ever 0.
struct NfaResult {
  NfaNode *forward;
  uint32_t forward_count;
  uint32_t forward_start;
  NfaNode *reverse;
  uint32_t reverse_count;
  uint32_t reverse_start;
  uint32_t (*sets)[8];  // 256-bit byte sets
  uint32_t set_count;
  uint32_t capacity_nodes[2];
  uint32_t capacity_sets;
};

// Builds both graphs for `code`. `anchor_end`: every match must end at the
// subject's end. Returns 0, 1 when the program holds something the
// automaton does not do or the graphs pass their limits, or -48 when memory
// runs out. On any result the caller frees `result` with nfa_result_free.
[[nodiscard]] int nfa_build(const tavix_code *code, bool anchor_end, const MemoryFunctions &memory,
                            NfaResult *result);
void nfa_result_free(NfaResult *result, const MemoryFunctions &memory);

}  // namespace tavix

#endif  // TAVIX_AUTOMATON_AUTOMATON_NFA_H
