// SPDX-License-Identifier: BSD-3-Clause
// The start plan: facts about a compiled program that let the start-of-match
// search skip more positions than the header's first unit, start bitmap and
// required unit allow. It is worked out from the program by the matcher that
// needs it, once per call and only after the call's first few attempts have
// failed (so calls that match soon pay nothing), and lives on that call's
// stack.
//
// - prefixes: a set of literal strings one of which every match starts with
//   (/river|castle/, /https?:\/\//, caseless words as their case variants),
//   searched for with the literal-set search;
// - required: a literal string of two or more units that every match
//   contains, so a search can end as soon as the rest of the subject lacks
//   it (and, when every match starts with it, go straight to it);
// - run: the units of a leading single item repeated without an upper
//   bound (\w+, [a-z]*, x+), over which a failed attempt lets the next one
//   skip; or the word units, for a pattern that starts with \b and then a
//   word unit (no match starts between two word units);
// - run_literal: a literal right after that repeat (\w+ing, [\w.]+@):
//   a match starts no earlier than the units of run_back (all the repeat
//   can consume) reach back from the literal's next occurrence;
// - lead_property: the Unicode property (\p{Greek}, \P{L}) of the first
//   character of every match, tested before an attempt is made.
//
// A program with callouts or backtracking verbs gets none of these
// (`usable` false): its callout counts, marks and verb effects depend on
// exactly which positions are tried.
#ifndef TAVIX_RUNTIME_START_PLAN_H
#define TAVIX_RUNTIME_START_PLAN_H

#include <cstdint>

#include "runtime/literal_search.h"

struct tavix_code;

namespace tavix {

struct StartPlan {
  bool usable;           // no callouts, no verbs, and a program small enough to examine
  bool has_prefixes;     // prefixes is valid
  bool has_required;     // required is valid (one string)
  bool required_starts;  // every match starts with the required string
  bool has_run;          // run is valid
  bool
      has_run_literal;  // run_literal, run_back (and run_literal_set for 2 units or more) are valid
  uint8_t run_literal_length;
  uint8_t run_literal[LITERAL_MAX_LENGTH];
  uint8_t run_back[32];
  bool has_lead_property;       // lead_property is valid
  bool lead_property_positive;  // \p (true) or \P
  uint8_t lead_property[2];     // the property's type and value
  LiteralSet prefixes;
  LiteralSet required;
  LiteralSet run_literal_set;
  UnitClass run;
};

// Programs longer than this are not examined: working out the plan would
// cost more per call than it saves.
inline constexpr size_t START_PLAN_MAX_PROGRAM = 16384;

// Works out the plan of `code`: whether it is usable, the required string
// and the leading run.
void start_plan_build(StartPlan *plan, const tavix_code *code);

// Adds the literal prefixes to a plan start_plan_build made, which costs
// more: a search calls it once the cheaper facts have not ended it soon.
void start_plan_add_prefixes(StartPlan *plan, const tavix_code *code);

}  // namespace tavix

#endif  // TAVIX_RUNTIME_START_PLAN_H
