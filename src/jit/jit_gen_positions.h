// SPDX-License-Identifier: BSD-3-Clause
// Position sets: the code units that can stand at each of the first few
// positions of every match, worked out from the program when code is
// generated, and the start searches built on them (a pair of positions, a
// skip table over a run of positions, one position at an offset).
#ifndef TAVIX_JIT_JIT_GEN_POSITIONS_H
#define TAVIX_JIT_JIT_GEN_POSITIONS_H

#include <cstdint>

#include "jit/jit_gen_internal.h"

namespace tavix {

inline constexpr int MAX_PREFIX_POSITIONS = 12;
inline constexpr int MAX_POSITION_UNITS = 5;
inline constexpr int POSITION_ANY = 255;

struct PositionSet {
  uint8_t count;  // 1..MAX_POSITION_UNITS units, or POSITION_ANY
  uint8_t priority;
  uint8_t units[MAX_POSITION_UNITS];
};

// The positions every path of the pattern reaches, counted from the attempt
// start: every match is at least `count` units long and holds one of
// positions[k]'s units at offset k.
struct PositionSets {
  int count;
  PositionSet positions[MAX_PREFIX_POSITIONS];
};

// Fills `sets`; false when the walk ran out of steps. Outside UTF mode only.
bool analyse_positions(const uint8_t *program, const Gen &g, PositionSets *sets);

// Which search the position sets give, when one does.
enum class PositionSearchKind { NONE, PAIR, SKIP_TABLE, SINGLE };
struct PositionSearch {
  PositionSearchKind kind = PositionSearchKind::NONE;
  PositionSets sets{};
  int first = 0, second = 0;       // PAIR: the two positions (first < second)
  int run_start = 0, run_end = 0;  // SKIP_TABLE: the run (inclusive)
  int check = -1;  // SKIP_TABLE: a position checked after the run; SINGLE: the one searched for
};

// The search gen_position_search would make for this code, by the rules of
// the start loop (complete matching, no callouts, marks or verbs, no
// first-line or offset-limit rule, outside UTF mode); NONE when none pays.
PositionSearch choose_position_search(const Gen &g);

// Moves CUR forward to the next attempt start the search allows (found) or
// jumps to at_end when no attempt at or after CUR can match. X0..X2 and the
// vector registers are scratch.
void gen_position_search(Gen &g, const PositionSearch &s, JumpList &found, JumpList &at_end);

}  // namespace tavix

#endif  // TAVIX_JIT_JIT_GEN_POSITIONS_H
