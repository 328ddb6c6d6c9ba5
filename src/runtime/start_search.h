// SPDX-License-Identifier: BSD-3-Clause
// The start-of-match search shared by the two drivers that try start
// positions one after another: the interpreter's tavix_match_8 and the DFA
// matcher's tavix_dfa_match_8.
//
// A driver fills a StartSearch once per call (start_search_init), then for
// every start position asks start_search_find where the next attempt may
// begin (first code unit, start-unit bitmap, line starts, first-line rule,
// minimum length, required code unit), runs its engine there, and after a
// failed attempt steps on with start_search_advance (one character, the
// first-line stop and the CR LF rule). Nothing here allocates.
//
// The search remembers where the first unit's two cases and the required
// unit were last found, so that later positions do not search again; a
// driver that restarts on a new stretch of the subject calls
// start_search_restart.
#ifndef TAVIX_RUNTIME_START_SEARCH_H
#define TAVIX_RUNTIME_START_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "runtime/literal_search.h"
#include "runtime/newline.h"
#include "runtime/start_plan.h"

struct tavix_code;

namespace tavix {

struct StartSearch {
  const uint8_t *subject;  // start of the subject
  const uint8_t *start;    // the caller's start offset
  NewlineRule newline;
  uint16_t length_min;
  bool enabled;  // false: every position is tried (NO_START_OPT and the like)
  bool utf;
  bool anchored;
  bool first_line;    // a match must start in the first line after `start`
  bool line_start;    // every match starts at the subject start or after a newline
  bool partial;       // partial matching: no minimum-length or required-unit test
  bool crlf_newline;  // the newline convention can be CR LF (CRLF, ANY, ANYCRLF)
  bool crlf_skip;     // never start between CR and LF: crlf_newline and no explicit CR or LF
  bool has_first;
  bool has_req;
  uint8_t first[2];  // the first code unit and its other case (equal when caseless is off)
  uint8_t req[2];    // the same for the required code unit
  const uint8_t *first_found[2];  // where each case was last found; null: not searched
  const uint8_t *req_found;       // where the required unit was last found
  const uint8_t *start_map;       // start-unit bitmap, or null
  // The shortcuts beyond the header's facts (the start plan), worked out
  // after the call's first failed attempt.
  const tavix_code *code;
  bool plan_allowed;    // enabled, not partial, no first-line rule
  bool plan_built;      // the plan's usable, required and run facts are known
  bool prefixes_built;  // and its prefixes
  unsigned failures;    // failed attempts so far, until the plan is built
  bool map_class_built;
  const uint8_t *req_string_found;   // start of the required string's last occurrence
  const uint8_t *run_literal_found;  // likewise for the literal after the leading run
  UnitClass map_class;               // start_map as ranges, once built
  const StartPlan *plan;             // built_plan, or a plan worked out beforehand
  StartPlan built_plan;
};

// Prepares the search for `code` on a subject that starts at `subject`, from
// `start`. `anchored` and `partial` are the driver's decisions; `enabled`
// false turns every optimisation off.
void start_search_init(StartSearch *s, const tavix_code *code, const NewlineRule &newline,
                       const uint8_t *subject, const uint8_t *start, bool anchored, bool partial,
                       bool enabled);

// Makes the search use `plan` (all of it: usable, required, run and
// prefixes worked out, as start_plan_build and start_plan_add_prefixes
// leave it) from the first position on, for a caller that keeps the plan of
// a pattern across calls; it must outlive the search. Where plan_allowed is
// false the plan is ignored as usual.
void start_search_use_plan(StartSearch *s, const StartPlan *plan);

// Applies the start-of-match optimisations at `position`, with `end` the
// (current) end of the subject. Returns the position where the next attempt
// starts (`position` itself when the optimisations are off), or null when no
// match can start at or after `position`. Like start_search_advance, none of
// the skips lands between a CR and the LF after it (beyond the start offset)
// when crlf_skip is set; the line-start skip stops there when it is not, as
// a match may start there that no earlier attempt could find.
[[nodiscard]] const uint8_t *start_search_find(StartSearch *s, const uint8_t *position,
                                               const uint8_t *end);

// The next start position after a failed attempt at `position`, given the
// position `next` the driver wants to go on from (one character on, or where
// a verb sent it). Returns null when the search is over: the match is
// anchored, the first-line rule stops at a newline at `position`, or `next`
// is beyond `end`. Steps over an LF after a CR when the pattern has no
// explicit CR or LF and the newline convention can be CR LF.
[[nodiscard]] const uint8_t *start_search_advance(const StartSearch *s, const uint8_t *position,
                                                  const uint8_t *next, const uint8_t *end);

// The position one character after `position` (over UTF-8 continuation
// units in UTF mode, never beyond `end`).
[[nodiscard]] const uint8_t *start_search_step(const StartSearch *s, const uint8_t *position,
                                               const uint8_t *end);

// After an attempt at `position` failed outright (no verb, no limit, no
// partial match), the first position the next attempt need consider: with
// a leading unbounded repeat of one item, the end of the run of that item
// from `position`, as every start inside the run tries a subset of the ends
// the failed attempt tried; otherwise `position` itself. Also works out the
// start plan on the call's first failure.
[[nodiscard]] const uint8_t *start_search_failed(StartSearch *s, const uint8_t *position,
                                                 const uint8_t *end);

// Forgets the remembered first-unit and required-unit positions, for a
// search that restarts at `position`.
void start_search_restart(StartSearch *s, const uint8_t *position);

}  // namespace tavix

#endif  // TAVIX_RUNTIME_START_SEARCH_H
