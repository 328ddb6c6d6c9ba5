// SPDX-License-Identifier: BSD-3-Clause
// The match driver's internal pieces: preparing the per-match state and the
// frame vector, running one attempt, and writing the outcome into the match
// data. tavix_match_8 is built from them; match_at_offset runs a single
// attempt at one start position (no UTF check, no start-of-match search, no
// bumpalong), which the engine's tests use directly.
#ifndef TAVIX_MATCH_MATCH_DRIVER_H
#define TAVIX_MATCH_MATCH_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "match/engine.h"
#include "tavix.h"

namespace tavix {

// Everything one call of the driver keeps for its attempts.
struct MatchSetup {
  match_run run;
  tavix_callout_info callout;
  size_t frame_size;
  uint32_t options;           // the caller's options plus the pattern's NOTEMPTY items
  uint32_t position_limit;    // frames per start position (the match limit)
  uint64_t call_frames_left;  // frames the rest of the call may start (call match limit)
};

// Fills `setup` for matching `code` against the subject and sizes the match
// data's frame vector. Returns 0, -44 (unknown newline convention), -63
// (heap limit below one frame) or -48.
[[nodiscard]] int match_prepare(const tavix_code *code, const uint8_t *subject, size_t length,
                                uint32_t options, tavix_match_data *md,
                                const tavix_match_context *mcontext, MatchSetup *setup);

// Runs the engine for the attempt that starts at `start`, with
// `fragment_options` added to the match options. A `retry` of the same
// position after an unmatched named skip goes on counting the frames of the
// attempt it repeats against the match limit. The frames an attempt starts
// also count against the call match limit, which bounds them summed over
// the whole call.
[[nodiscard]] int match_attempt(const tavix_code *code, MatchSetup *setup, const uint8_t *start,
                                uint32_t fragment_options, tavix_match_data *md,
                                bool retry = false);

// Writes a complete match found by an attempt at `start` into the match
// data and returns the caller's result (or -48 when the subject copy fails).
[[nodiscard]] int match_record_success(const tavix_code *code, MatchSetup *setup,
                                       const uint8_t *start, size_t length, bool zero_terminated,
                                       tavix_match_data *md);

// One attempt at start_offset, with the match data left as the driver would
// leave it. Returns what tavix_match_8 would for a pattern that can only
// match there (a partial match is reported only in hard mode or when the
// attempt set hit_end).
[[nodiscard]] int match_at_offset(const tavix_code *code, const uint8_t *subject, size_t length,
                                  size_t start_offset, uint32_t options, tavix_match_data *md,
                                  const tavix_match_context *mcontext);

}  // namespace tavix

#endif  // TAVIX_MATCH_MATCH_DRIVER_H
