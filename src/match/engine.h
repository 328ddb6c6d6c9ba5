// SPDX-License-Identifier: BSD-3-Clause
// The backtracking interpreter: its per-match state record, its frame layout
// and its one entry point.
//
// engine_match runs the opcode program from one start position. Every point
// it may have to come back to is a frame in the match data block's frame
// vector; a call pushes a frame and goes on in the same loop, a return pops
// back to an earlier frame and resumes the handler that made the call. No
// recursion happens on the machine stack, so only the heap, depth and match
// limits bound a match.
//
// Frames hold no addresses of other frames, only byte offsets and distances,
// so the vector can be moved when it grows.
#ifndef TAVIX_MATCH_ENGINE_H
#define TAVIX_MATCH_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"
#include "runtime/newline.h"

struct tavix_match_data;
struct tavix_callout_info;

namespace tavix {

// Internal results shared by the engine and the driver. They never reach a
// caller of the library.
inline constexpr int ENG_MATCHED = 1;
inline constexpr int ENG_FAILED = 0;
inline constexpr int ENG_ACCEPTED = -999;
inline constexpr int ENG_POSS_ITERATION = -998;
inline constexpr int ENG_COMMIT = -997;
inline constexpr int ENG_PRUNE = -996;
inline constexpr int ENG_SKIP = -995;
inline constexpr int ENG_SKIP_NAMED = -994;
inline constexpr int ENG_THEN = -993;

// The five backtracking-verb results form one range.
inline constexpr bool is_verb_result(int r) {
  return r >= ENG_COMMIT && r <= ENG_THEN;
}

// Group kinds kept in a frame that starts a group: the upper 16 bits say the
// kind, the lower 16 a group number or an opcode.
inline constexpr uint32_t GROUP_CAPTURE = 0x10000;
inline constexpr uint32_t GROUP_PLAIN = 0x20000;
inline constexpr uint32_t GROUP_COND_ASSERT = 0x30000;
inline constexpr uint32_t GROUP_RECURSION = 0x40000;
inline constexpr uint32_t GROUP_KIND_MASK = 0xFFFF0000u;

inline constexpr uint32_t NO_RECURSION = 0xFFFFFFFFu;
inline constexpr size_t NO_GROUP_LINK = ~static_cast<size_t>(0);
inline constexpr size_t UNSET_OFFSET = ~static_cast<size_t>(0);

// The per-match state record. The driver fills it before the first call of
// engine_match and resets the per-attempt fields before every further call.
struct match_run {
  MemoryFunctions memory;  // match context's (or the pattern's); the engine does not use it
  uint32_t heap_limit;     // largest frame vector, in KiB
  uint32_t match_limit;    // frames this attempt may start (match limit, call match limit)
  uint32_t depth_limit;    // largest frame depth
  uint32_t frames_started;
  bool hit_end;           // the subject's end was reached in a way that counts for partial matching
  bool has_then;          // the pattern contains (*THEN)
  bool empty_partial_ok;  // a partial match may be reported with nothing inspected
  bool fragment_cut;      // subject_end is an invalid unit ending a valid fragment, not the end
  const uint8_t *lower_case_table;
  const uint8_t *flip_case_table;
  const uint8_t *ctype_table;
  size_t search_start;      // the caller's start offset
  size_t end_captures_top;  // captures_top of the frame that completed the match
  uint16_t partial_mode;    // 0 none, 1 soft (fallback), 2 hard (first)
  uint16_t bsr_kind;
  uint16_t name_slots;
  uint16_t name_slot_size;
  const uint8_t *name_table;
  const uint8_t *code_start;
  const uint8_t *code_end;  // one past the program's last byte
  const uint8_t *subject_begin;
  const uint8_t *valid_begin;
  const uint8_t *subject_end;
  const uint8_t *match_end;
  const uint8_t *first_inspected;
  const uint8_t *last_inspected;
  const uint8_t *success_mark;
  const uint8_t *failure_mark;
  const uint8_t *verb_code_pos;
  const uint8_t *skip_target;
  uint32_t verb_recursion;
  uint32_t match_options;
  uint32_t pattern_options;
  uint32_t named_skips_seen;
  uint32_t named_skips_ignored;
  NewlineRule newline;
  tavix_callout_info *callout_record;
  void *callout_data;
  int (*callout_function)(tavix_callout_info *, void *);
};

// One backtracking frame. All frames of a match have the same size: this
// fixed part followed by two offsets per capturing group. The fields from
// subject_pos on travel forward (a new frame starts as a copy of them); the
// ones before it belong to the frame alone. group_link and captures_top must
// directly precede the capture slots: a callout hands out the slots with the
// pair before them as a read-as-unset pair 0.
struct backtrack_frame {
  const uint8_t *code_pos;        // opcode being run, or the one to resume at
  const uint8_t *scratch_pos[2];  // handler working values kept across a call
  size_t item_length;
  size_t back_distance;  // bytes back to the frame to resume when this one returns
  size_t scratch_size;
  uint32_t depth;
  uint32_t group_kind;  // nonzero when this frame starts a group
  uint32_t scratch_u32[4];
  uint8_t resume_point;
  uint8_t opcode;
  uint8_t other_case_units[6];  // other case of a repeated literal, as UTF-8
  // Travelling state.
  const uint8_t *subject_pos;
  const uint8_t *match_start;  // moved by \K
  const uint8_t *path_mark;
  uint32_t active_recursion;  // innermost recursion's group number, or NO_RECURSION
  uint32_t last_capture;
  size_t group_link;    // offset of the latest group-starting frame, or NO_GROUP_LINK
  size_t captures_top;  // 2 x highest group captured; slots at or above count as unset
  // size_t captures[2 * highest group] follow.
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(backtrack_frame) == 84, "frame layout of the 32-bit build");
static_assert(offsetof(backtrack_frame, subject_pos) == 56, "frame layout of the 32-bit build");
#endif

inline size_t *frame_captures(backtrack_frame *f) {
  return reinterpret_cast<size_t *>(reinterpret_cast<uint8_t *>(f) + sizeof(backtrack_frame));
}
inline const size_t *frame_captures(const backtrack_frame *f) {
  return reinterpret_cast<const size_t *>(reinterpret_cast<const uint8_t *>(f) +
                                          sizeof(backtrack_frame));
}

// Frame size for a pattern with the given highest group number (also what
// pattern information reports).
inline constexpr size_t engine_frame_size(uint32_t highest_group) {
  return sizeof(backtrack_frame) + 2 * sizeof(size_t) * highest_group;
}

// Runs the program from `start`. The match data's frame vector must hold at
// least one frame and `run` must be filled in. Returns ENG_MATCHED (the
// result is then in the match data), ENG_FAILED, a verb result, -2 for a hard
// partial match, or a negative error code.
[[nodiscard]] int engine_match(const uint8_t *start, const uint8_t *program, uint16_t highest_group,
                               size_t frame_size, tavix_match_data *results, match_run *run);

}  // namespace tavix

#endif  // TAVIX_MATCH_ENGINE_H
