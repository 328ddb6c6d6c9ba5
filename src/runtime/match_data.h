// SPDX-License-Identifier: BSD-3-Clause
// The match data block: where every matcher leaves its result (offsets,
// mark, attempt start, inspected range, return code). It also owns the
// interpreter's frame vector, kept from one match to the next, and an
// optional private copy of the last subject.
//
// The block is one allocation: the fixed fields below, then ovector_count
// offset pairs. Everything it owns is allocated and freed through the memory
// functions copied in at creation.
#ifndef TAVIX_RUNTIME_MATCH_DATA_H
#define TAVIX_RUNTIME_MATCH_DATA_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"

struct tavix_code;

namespace tavix {
// A cache a matcher keeps in the block between matches (the automaton's
// states), opaque here: it starts with the function that frees it.
struct MatchDataCache {
  void (*release)(MatchDataCache *self, const MemoryFunctions &memory);
};
}  // namespace tavix

// Which matcher filled a block (filled_by).
namespace tavix {
inline constexpr uint8_t MATCHER_INTERPRETER = 0;
inline constexpr uint8_t MATCHER_DFA = 1;
inline constexpr uint8_t MATCHER_JIT = 2;
inline constexpr uint8_t MATCHER_AUTOMATON = 3;  // the automaton decided the match alone

// block_flags bit 0: matched_subject is a private copy owned by the block.
inline constexpr uint8_t MD_OWNS_SUBJECT_COPY = 0x01;
}  // namespace tavix

struct tavix_match_data {
  tavix::MemoryFunctions memory;
  const tavix_code *matched_pattern;  // pattern of the last match past the argument checks
  const uint8_t *matched_subject;     // subject of the last (partial) match, or its copy; else null
  const uint8_t *mark;                // mark name to report, points into the pattern
  void *heapframes;                   // interpreter frame vector, or null
  size_t heapframes_size;             // its size in bytes
  size_t inspected_left;
  size_t inspected_right;
  size_t startchar;
  uint8_t filled_by;
  uint8_t block_flags;
  uint16_t ovector_count;  // 1 to 65535 pairs
  int32_t last_result;
  // size_t ovector[2 * ovector_count] follows, then one pointer: the
  // automaton's cache (match_data_cache), outside the fixed fields and the
  // pairs that tavix_get_match_data_size_8 counts.
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(tavix_match_data) == 52, "match data layout of the 32-bit build");
#endif

namespace tavix {

inline size_t *match_data_ovector(tavix_match_data *md) {
  return reinterpret_cast<size_t *>(reinterpret_cast<uint8_t *>(md) + sizeof(tavix_match_data));
}

// The slot after the pairs that holds the automaton's cache (null: none).
inline MatchDataCache **match_data_cache(tavix_match_data *md) {
  return reinterpret_cast<MatchDataCache **>(match_data_ovector(md) +
                                             2 * size_t{md->ovector_count});
}

// Frees a private subject copy left by an earlier match and clears what
// every match resets before it starts (matched_subject, startchar).
void match_data_reset_for_match(tavix_match_data *md);

// Makes sure the frame vector holds at least `wanted` bytes. A smaller vector
// is released and replaced; a larger one is kept. Returns 0 or -48, with
// heapframes_size 0 after a failed allocation.
[[nodiscard]] int match_data_reserve_frames(tavix_match_data *md, size_t wanted);

// Keeps a private copy of `length` subject units (plus a terminating zero
// when `add_terminator`) as matched_subject. Returns 0 or -48.
[[nodiscard]] int match_data_copy_subject(tavix_match_data *md, const uint8_t *subject,
                                          size_t length, bool add_terminator);

// Leaves the subject of a complete match (last_result already stored) in the
// block: the caller's string, or with `keep_copy` a private copy of it (plus
// its terminating zero when the length was measured). A failed copy makes
// the block's result -48 with a null subject. Returns the block's result.
[[nodiscard]] int match_data_keep_subject(tavix_match_data *md, const uint8_t *subject,
                                          size_t length, bool zero_terminated, bool keep_copy);

}  // namespace tavix

#endif  // TAVIX_RUNTIME_MATCH_DATA_H
