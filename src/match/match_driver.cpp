// SPDX-License-Identifier: BSD-3-Clause
// The match driver: argument checks, the UTF-8 check of the subject, the
// bumpalong over start positions with its start-of-match optimisations,
// partial matching and the invalid-UTF fragments, and the outcome written
// into the match data block.
#include "match/match_driver.h"

#include <climits>
#include <cstring>

#include "automaton/automaton_entry.h"
#include "chars/char_tables.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "frame/context.h"
#include "jit/jit_dispatch.h"
#include "runtime/callout_item.h"
#include "runtime/match_data.h"
#include "runtime/start_search.h"

namespace tavix {

namespace {

// Runs the interpreter over a subject, one start position after another, and turns the outcome
// into fields of the match data block. Setup fills the match_run shared with the engine once per
// call; an attempt resets only its own part of that state and enters engine_match. The search loop
// then reads the result code, skip target and hit_end flag to choose the next start or to stop.
// There are two ways in: a single attempt at a given offset without any search, and the exported
// call, which checks its arguments and can split an invalid UTF-8 subject into valid fragments.
inline uint32_t smaller(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

constexpr size_t INITIAL_FRAMES_BYTES = 20480;

}  // namespace

int match_prepare(const tavix_code *code, const uint8_t *subject, size_t length, uint32_t options,
                  tavix_match_data *md, const tavix_match_context *mcontext, MatchSetup *setup) {
  const tavix_match_context *mc = mcontext != nullptr ? mcontext : &default_match_context;
  match_run &run = setup->run;
  run.memory = mcontext != nullptr ? mcontext->memctl : code->memctl;
  run.heap_limit = smaller(mc->heap_limit, code->pattern_heap_limit);
  run.match_limit = smaller(mc->match_limit, code->pattern_match_limit);
  setup->position_limit = run.match_limit;
  // No call match limit is a count no call reaches.
  setup->call_frames_left =
      mc->call_match_limit == LIMIT_NONE ? UINT64_MAX / 2 : uint64_t{mc->call_match_limit};
  run.depth_limit = smaller(mc->depth_limit, code->pattern_depth_limit);
  run.frames_started = 0;
  run.hit_end = false;
  run.has_then = (code->code_flags & CF_HAS_THEN) != 0;
  run.empty_partial_ok = code->lookbehind_max != 0 || (code->code_flags & CF_MATCHES_EMPTY) != 0;
  run.fragment_cut = false;
  run.lower_case_table = code->tables + LOWER_CASE_OFFSET;
  run.flip_case_table = code->tables + FLIP_CASE_OFFSET;
  run.ctype_table = code->tables + CTYPES_OFFSET;
  run.search_start = 0;
  run.end_captures_top = 0;
  run.partial_mode = (options & TAVIX_PARTIAL_FIRST) != 0      ? 2
                     : (options & TAVIX_PARTIAL_FALLBACK) != 0 ? 1
                                                               : 0;
  run.bsr_kind = code->bsr;
  run.name_slots = code->name_slots;
  run.name_slot_size = code->name_slot_size;
  run.name_table = code->name_table();
  run.code_start = code->program();
  run.code_end = run.code_start + code->program_size();
  run.subject_begin = subject;
  run.valid_begin = subject;
  run.subject_end = subject + length;
  run.match_end = nullptr;
  run.first_inspected = subject;
  run.last_inspected = subject;
  run.success_mark = nullptr;
  run.failure_mark = nullptr;
  run.verb_code_pos = nullptr;
  run.skip_target = nullptr;
  run.verb_recursion = NO_RECURSION;
  if ((code->code_flags & CF_NOTEMPTY_SET) != 0) options |= TAVIX_NOTEMPTY;
  if ((code->code_flags & CF_NOTEMPTY_ATSTART_SET) != 0) options |= TAVIX_NOTEMPTY_ATSTART;
  setup->options = options;
  run.match_options = options;
  run.pattern_options = code->effective_options;
  run.named_skips_seen = 0;
  run.named_skips_ignored = 0;

  // The rest of the record is filled by each callout.
  callout_record_start(&setup->callout, subject, length);
  run.callout_record = &setup->callout;
  run.callout_data = mc->callout_data;
  run.callout_function = mc->callout;

  if (!newline_rule_for(code->newline, &run.newline)) return TAVIX_RC_INTERNAL;

  // The frame vector: ten frames, at least 20 KiB, within the heap limit.
  const size_t frame_size = engine_frame_size(code->highest_group);
  setup->frame_size = frame_size;
  size_t wanted = 10 * frame_size;
  if (wanted < INITIAL_FRAMES_BYTES) wanted = INITIAL_FRAMES_BYTES;
  if (wanted / 1024 > run.heap_limit) {
    wanted = static_cast<size_t>(run.heap_limit) * 1024;
    if (wanted < frame_size) return TAVIX_RC_HEAP_LIMIT;
  }
  int rc = match_data_reserve_frames(md, wanted);
  if (rc != 0) return rc;
  size_t *caps = frame_captures(static_cast<backtrack_frame *>(md->heapframes));
  for (size_t i = 0; i < 2 * static_cast<size_t>(code->highest_group); i++) caps[i] = UNSET_OFFSET;
  return 0;
}

int match_attempt(const tavix_code *code, MatchSetup *setup, const uint8_t *start,
                  uint32_t fragment_options, tavix_match_data *md, bool retry) {
  match_run &run = setup->run;
  setup->callout.event_flags |= TAVIX_CALLOUT_ATTEMPT_START;
  setup->callout.attempt_start = static_cast<size_t>(start - run.subject_begin);
  run.match_options = setup->options | fragment_options;
  run.first_inspected = start;
  run.last_inspected = start;
  if (!retry) run.frames_started = 0;
  run.end_captures_top = 0;
  run.named_skips_seen = 0;
  // The engine checks one count against one limit: this attempt may start
  // frames up to the position's limit or to what is left of the call's,
  // whichever comes first. Both give -47.
  const uint64_t before = run.frames_started;
  const uint64_t call_cap = before + setup->call_frames_left;
  run.match_limit =
      call_cap < setup->position_limit ? static_cast<uint32_t>(call_cap) : setup->position_limit;
  const int rc =
      engine_match(start, code->program(), code->highest_group, setup->frame_size, md, &run);
  // The count passes the limit by one when it stops the attempt.
  const uint64_t after =
      run.frames_started < run.match_limit ? run.frames_started : run.match_limit;
  setup->call_frames_left -= after - before;
  return rc;
}

int match_record_success(const tavix_code *code, MatchSetup *setup, const uint8_t *start,
                         size_t length, bool zero_terminated, tavix_match_data *md) {
  const match_run &run = setup->run;
  md->matched_pattern = code;
  md->mark = run.success_mark;
  md->filled_by = MATCHER_INTERPRETER;
  md->last_result = run.end_captures_top >= 2 * static_cast<size_t>(md->ovector_count)
                        ? 0
                        : static_cast<int32_t>(run.end_captures_top / 2 + 1);
  md->startchar = static_cast<size_t>(start - run.subject_begin);
  md->inspected_left = static_cast<size_t>(run.first_inspected - run.subject_begin);
  const uint8_t *right = run.last_inspected > run.match_end ? run.last_inspected : run.match_end;
  md->inspected_right = static_cast<size_t>(right - run.subject_begin);
  return match_data_keep_subject(md, run.subject_begin, length, zero_terminated,
                                 (setup->options & TAVIX_KEEP_SUBJECT_COPY) != 0);
}

// Tries exactly one start position, without start optimisations, argument checks or UTF
// validation. The caller must pass non-null pointers, a real length and an offset no greater than
// it. Verb results have no next start to steer here, so they end as no match or partial.
int match_at_offset(const tavix_code *code, const uint8_t *subject, size_t length,
                    size_t start_offset, uint32_t options, tavix_match_data *md,
                    const tavix_match_context *mcontext) {
  match_data_reset_for_match(md);
  MatchSetup setup;
  int rc = match_prepare(code, subject, length, options, md, mcontext, &setup);
  if (rc != 0) return rc;
  setup.run.search_start = start_offset;
  const uint8_t *start = subject + start_offset;
  rc = match_attempt(code, &setup, start, 0, md);
  if (rc == ENG_MATCHED) return match_record_success(code, &setup, start, length, false, md);

  match_run &run = setup.run;
  md->matched_pattern = code;
  md->filled_by = MATCHER_INTERPRETER;
  md->mark = run.failure_mark;
  // A partial match arrives in two ways: the engine returns it directly, or the attempt fails
  // after hit_end was set. Errors such as a limit reached do not become partial even when hit_end
  // is set.
  if (rc == TAVIX_RC_PARTIAL || ((rc == ENG_FAILED || is_verb_result(rc)) && run.hit_end)) {
    md->matched_subject = subject;
    size_t *ov = match_data_ovector(md);
    ov[0] = start_offset;
    ov[1] = length;
    md->startchar = start_offset;
    md->inspected_left = static_cast<size_t>(run.first_inspected - subject);
    md->inspected_right = length;
    md->last_result = TAVIX_RC_PARTIAL;
    return TAVIX_RC_PARTIAL;
  }
  md->last_result = (rc == ENG_FAILED || is_verb_result(rc)) ? TAVIX_RC_NO_MATCH : rc;
  return md->last_result;
}

}  // namespace tavix

namespace tavix {

namespace {

constexpr uint32_t PUBLIC_MATCH_OPTIONS =
    TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE | TAVIX_NOTEMPTY | TAVIX_NOTEMPTY_ATSTART |
    TAVIX_PARTIAL_FALLBACK | TAVIX_PARTIAL_FIRST | TAVIX_INTERPRET_ONLY | TAVIX_KEEP_SUBJECT_COPY |
    TAVIX_ANCHOR_END | TAVIX_SKIP_UTF_CHECK | TAVIX_ANCHOR_START;

// The part of the subject a search runs over. Outside invalid-UTF mode it
// is the whole subject; in that mode, one valid fragment after another.
struct SubjectSpan {
  const uint8_t *subject;
  const uint8_t *true_end;      // end of the whole subject
  const uint8_t *current_end;   // end of the fragment being searched
  const uint8_t *start;         // first start position
  const uint8_t *valid_begin;   // lookbehinds and \b stop here
  const uint8_t *last_invalid;  // invalid-UTF mode: the last bad unit found
  uint32_t fragment_options;    // NOT_BEGIN_LINE / NOT_END_LINE at fragment edges
};

// The first start position where a match attempt met the end of the
// subject (partial matching), and the leftmost unit it inspected.
struct PartialStart {
  const uint8_t *start;
  const uint8_t *left;
};

// The checks of the arguments, the pattern and the option combinations that
// come before anything is written into the match data. Resolves a
// zero-terminated length and a null empty subject.
[[nodiscard]] int check_match_arguments(const tavix_code *code, const uint8_t **subject,
                                        size_t *length, size_t start_offset, uint32_t options,
                                        const tavix_match_data *md,
                                        const tavix_match_context *mcontext,
                                        bool *zero_terminated) {
  static const uint8_t empty_subject[1] = {0};
  if (*subject == nullptr && *length == 0) *subject = empty_subject;
  if ((options & ~PUBLIC_MATCH_OPTIONS) != 0) return TAVIX_RC_BAD_OPTION;
  if (code == nullptr || *subject == nullptr || md == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  *zero_terminated = *length == TAVIX_ZERO_TERMINATED;
  if (*zero_terminated) *length = std::strlen(reinterpret_cast<const char *>(*subject));
  if (start_offset > *length) return TAVIX_RC_BAD_OFFSET;
  if (code->magic != CODE_MAGIC) return TAVIX_RC_BAD_MAGIC;
  if ((code->code_flags & CF_WIDTH_8) == 0) return TAVIX_RC_WRONG_MODE;
  const uint32_t pattern_options = code->effective_options;
  if ((options & (TAVIX_PARTIAL_FALLBACK | TAVIX_PARTIAL_FIRST)) != 0 &&
      ((options | pattern_options) & TAVIX_ANCHOR_END) != 0)
    return TAVIX_RC_BAD_OPTION;
  if (mcontext != nullptr && mcontext->offset_limit != TAVIX_UNSET &&
      (pattern_options & TAVIX_USE_OFFSET_LIMIT) == 0)
    return TAVIX_RC_OFFSET_LIMIT_NOT_ALLOWED;
  return 0;
}

// The UTF-8 check of a UTF subject, from the furthest lookbehind before the
// start offset. A bad subject is an error (its offset in startchar), except
// in invalid-UTF mode, where the search starts in the first valid fragment
// at or after the start offset.
[[nodiscard]] int check_subject_utf(const tavix_code *code, uint32_t options, size_t start_offset,
                                    SubjectSpan *span, tavix_match_data *md) {
  const uint32_t pattern_options = code->effective_options;
  const bool utf = (pattern_options & TAVIX_UTF) != 0;
  const bool invalid_utf = (pattern_options & TAVIX_MATCH_INVALID_UTF) != 0;
  if (!utf || ((options & TAVIX_SKIP_UTF_CHECK) != 0 && !invalid_utf)) return 0;
  const uint8_t *const subject = span->subject;
  const uint8_t *const true_end = span->true_end;
  const uint8_t *start = span->start;
  bool skipped = false;
  if (start < true_end && is_continuation(*start)) {
    if (!invalid_utf) {
      if (start_offset != 0) return TAVIX_RC_BAD_UTF_OFFSET;
    } else {
      while (start < true_end && is_continuation(*start)) start++;
      skipped = true;
    }
  }
  span->start = start;
  const uint8_t *valid_begin = start;
  if (!skipped)
    for (unsigned i = 0; i < code->lookbehind_max && valid_begin > subject; i++)
      valid_begin = utf8_back(valid_begin, subject);
  for (;;) {
    size_t error_offset = 0;
    int rc = utf8_validate(valid_begin, static_cast<size_t>(true_end - valid_begin), &error_offset);
    if (rc == 0) break;
    const uint8_t *bad = valid_begin + error_offset;
    if (!invalid_utf) {
      md->startchar = static_cast<size_t>(bad - subject);
      md->last_result = rc;
      return rc;
    }
    span->last_invalid = bad;
    if (bad >= start) {
      span->current_end = bad;
      span->fragment_options = TAVIX_NOT_END_LINE;
      break;
    }
    // The error lies in the part looked back over: check again after it.
    valid_begin = bad + 1;
    while (valid_begin < start && is_continuation(*valid_begin)) valid_begin++;
    if (valid_begin > start) valid_begin = start;
  }
  span->valid_begin = valid_begin;
  return 0;
}

// The bumpalong over one fragment: from *position, asks the start search
// for the next candidate, runs the engine there and moves on as the
// engine's result says. Returns ENG_MATCHED with *position at the start of
// the match, TAVIX_RC_NO_MATCH when no start position matched, or an error
// or hard partial result. Records the first attempt that hit the end.
[[nodiscard]] int search_fragment(const tavix_code *code, MatchSetup *setup, StartSearch *search,
                                  const SubjectSpan &span, const uint8_t *bumpalong_limit,
                                  const uint8_t **position_io, PartialStart *partial,
                                  tavix_match_data *md) {
  match_run &run = setup->run;
  const uint8_t *const current_end = span.current_end;
  const uint8_t *position = *position_io;
  int result = TAVIX_RC_NO_MATCH;
  bool retry = false;  // the same position again after an unmatched named skip
  // A (*COMMIT) that ended the previous fragment's search may have come in a
  // retry: its skips to pass over do not carry over to a new position.
  run.named_skips_ignored = 0;
  for (;;) {
    const uint8_t *found = start_search_find(search, position, current_end);
    if (found == nullptr) break;
    position = found;
    if (position > bumpalong_limit) break;

    const int rc = match_attempt(code, setup, position, span.fragment_options, md, retry);
    retry = false;
    if (run.hit_end && partial->start == nullptr) {
      partial->start = position;
      partial->left = run.first_inspected;
    }

    const uint8_t *next;
    if (rc == ENG_MATCHED || rc > 0) {
      result = ENG_MATCHED;
      break;
    }
    if (rc == ENG_FAILED || rc == ENG_PRUNE || rc == ENG_THEN) {
      next = start_search_step(search, position, current_end);
      if (rc == ENG_FAILED) {
        const uint8_t *skip = start_search_failed(search, position, current_end);
        if (skip > next) next = skip;
      }
      run.named_skips_ignored = 0;
    } else if (rc == ENG_SKIP) {
      next = run.skip_target > position ? run.skip_target
                                        : start_search_step(search, position, current_end);
      run.named_skips_ignored = 0;
    } else if (rc == ENG_SKIP_NAMED) {
      // The same position again, with the named skips of this attempt
      // passed over. This is no move to a next position: the anchoring,
      // first-line and CR LF rules of a move do not apply.
      // Each retry passes over at least one more skip, and together the
      // retries of one position get one match limit, as one attempt does.
      run.named_skips_ignored = run.named_skips_seen;
      run.success_mark = nullptr;
      retry = true;
      continue;
    } else if (rc == ENG_COMMIT) {
      break;
    } else {
      result = rc;  // an error, or a hard partial match
      break;
    }

    position = start_search_advance(search, position, next, current_end);
    if (position == nullptr) break;
    run.success_mark = nullptr;
  }
  *position_io = position;
  return result;
}

// Invalid-UTF mode: finds the next valid fragment after the current one and
// makes it the span's current fragment. Returns its first position, or null
// when no valid unit follows.
const uint8_t *next_valid_fragment(SubjectSpan *span, match_run *run) {
  Utf8Fragment f{nullptr, span->current_end, span->last_invalid, false};
  const bool found = utf8_next_fragment(span->true_end, &f);
  if (f.start != nullptr) run->valid_begin = f.start;
  span->current_end = f.end;
  span->last_invalid = f.last_invalid;
  if (!found) return nullptr;
  span->fragment_options =
      f.ends_at_invalid ? TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE : TAVIX_NOT_BEGIN_LINE;
  return f.start;
}

// The outcome of a search that found no match: an error, a partial match
// from the first attempt that hit the end, or no match.
int record_no_match(const tavix_code *code, const match_run &run, int result,
                    const PartialStart &partial, const SubjectSpan &span, tavix_match_data *md) {
  const uint8_t *const subject = span.subject;
  md->matched_pattern = code;
  md->filled_by = MATCHER_INTERPRETER;
  md->mark = run.failure_mark;
  if (result != TAVIX_RC_NO_MATCH && result != TAVIX_RC_PARTIAL) {
    md->last_result = result;
    return result;
  }
  if (partial.start != nullptr) {
    md->matched_subject = subject;
    size_t *ov = match_data_ovector(md);
    ov[0] = static_cast<size_t>(partial.start - subject);
    ov[1] = static_cast<size_t>(span.current_end - subject);
    md->startchar = ov[0];
    md->inspected_left = static_cast<size_t>(partial.left - subject);
    md->inspected_right = ov[1];
    md->last_result = TAVIX_RC_PARTIAL;
    return TAVIX_RC_PARTIAL;
  }
  if (span.last_invalid != nullptr)
    md->startchar = static_cast<size_t>(span.last_invalid - subject);
  md->last_result = TAVIX_RC_NO_MATCH;
  return TAVIX_RC_NO_MATCH;
}

// The options under which generated code may run the match: anchoring
// options and TAVIX_INTERPRET_ONLY leave it to the interpreter.
constexpr uint32_t JIT_MATCH_OPTIONS = 0x3F | TAVIX_KEEP_SUBJECT_COPY | TAVIX_SKIP_UTF_CHECK;

// The whole match by the pattern's generated code for the mode the options
// select (the caller has made sure it exists). Its result is final: a -45
// from the code is a callout's answer, not a reason to match again. In
// invalid-UTF mode the code copes with the subject itself; otherwise the
// subject is checked first as for the interpreter.
int match_by_jit(const tavix_code *code, const uint8_t *subject, size_t length, size_t start_offset,
                 uint32_t options, bool zero_terminated, tavix_match_data *md,
                 tavix_match_context *mcontext) {
  if ((code->effective_options & TAVIX_MATCH_INVALID_UTF) == 0) {
    SubjectSpan span{
        subject, subject + length, subject + length, subject + start_offset, subject, nullptr, 0};
    int rc = check_subject_utf(code, options, start_offset, &span, md);
    if (rc != 0) return rc;
  }
  int rc = tavix_jit_match_8(code, subject, length, start_offset, options, md, mcontext);
  if (rc >= 0 && (options & TAVIX_KEEP_SUBJECT_COPY) != 0)
    rc = match_data_keep_subject(md, subject, length, zero_terminated, true);
  return rc;
}

// The match options under which the automaton finds the whole match: not
// partial matching, not the not-empty options, not TAVIX_INTERPRET_ONLY.
constexpr uint32_t AUTOMATON_MATCH_OPTIONS = TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE |
                                             TAVIX_KEEP_SUBJECT_COPY | TAVIX_ANCHOR_END |
                                             TAVIX_SKIP_UTF_CHECK | TAVIX_ANCHOR_START;

// match_by_automaton's answer when the call is to go on without it.
constexpr int FAST_PATH_DECLINED = INT32_MIN;

// Whether this call may take the automaton fast path.
bool automaton_allowed(const tavix_code *code, uint32_t options,
                       const tavix_match_context *mcontext) {
  if ((code->code_flags & CF_AUTOMATON) == 0 || (options & ~AUTOMATON_MATCH_OPTIONS) != 0)
    return false;
  return mcontext == nullptr || mcontext->offset_limit == TAVIX_UNSET;
}

// The automaton fast path: the automaton finds where the match lies; the
// groups, when the pattern has any, come from one interpreter attempt at
// the match's start. Returns the call's result, or
// FAST_PATH_DECLINED for the caller to match as without the automaton.
int match_by_automaton(const tavix_code *code, const uint8_t *subject, size_t length,
                       size_t start_offset, uint32_t options, bool zero_terminated,
                       tavix_match_data *md, const tavix_match_context *mcontext) {
  SubjectSpan span{
      subject, subject + length, subject + length, subject + start_offset, subject, nullptr, 0};
  int rc = check_subject_utf(code, options, start_offset, &span, md);
  if (rc != 0) return rc;
  const tavix_match_context *mc = mcontext != nullptr ? mcontext : &default_match_context;
  const uint32_t heap_limit = smaller(mc->heap_limit, code->pattern_heap_limit);
  const size_t heap_bytes = heap_limit >= SIZE_MAX / 1024 ? SIZE_MAX : size_t{heap_limit} * 1024;
  size_t start = 0, end = 0;
  rc = automaton_find(code, subject, length, start_offset, options, md, heap_bytes, &start, &end);
  if (rc == AUTOMATON_DECLINED) return FAST_PATH_DECLINED;
  if (rc < 0) return md->last_result = rc;
  md->matched_pattern = code;
  md->mark = nullptr;
  if (rc == AUTOMATON_NO_MATCH) {
    md->filled_by = MATCHER_AUTOMATON;
    md->last_result = TAVIX_RC_NO_MATCH;
    return TAVIX_RC_NO_MATCH;
  }
  // Group 0 alone is the whole answer when the pattern has no groups (with
  // groups, the result code says whether any was set: that needs the run).
  if (md->ovector_count == 1 && code->highest_group == 0) {
    size_t *ov = match_data_ovector(md);
    ov[0] = start;
    ov[1] = end;
    md->filled_by = MATCHER_AUTOMATON;
    md->last_result = 1;
    md->startchar = start;
    md->inspected_left = start;
    md->inspected_right = end;
    return match_data_keep_subject(md, subject, length, zero_terminated,
                                   (options & TAVIX_KEEP_SUBJECT_COPY) != 0);
  }
  // The groups: one attempt at the start, under every limit.
  MatchSetup setup;
  rc = match_prepare(code, subject, length, options, md, mcontext, &setup);
  if (rc != 0) return md->last_result = rc;
  setup.run.search_start = start_offset;
  rc = match_attempt(code, &setup, subject + start, 0, md);
  if (rc == ENG_MATCHED || rc > 0)
    return match_record_success(code, &setup, subject + start, length, zero_terminated, md);
  if (rc == ENG_FAILED || is_verb_result(rc)) return FAST_PATH_DECLINED;
  md->matched_pattern = code;
  md->filled_by = MATCHER_INTERPRETER;
  md->last_result = rc;
  return rc;  // a limit
}

}  // namespace

}  // namespace tavix

using namespace tavix;

extern "C" TAVIX_EXPORT int tavix_match_8(const tavix_code *code, const uint8_t *subject,
                                          size_t length, size_t start_offset, uint32_t options,
                                          tavix_match_data *md, tavix_match_context *mcontext) {
  bool zero_terminated = false;
  int rc = check_match_arguments(code, &subject, &length, start_offset, options, md, mcontext,
                                 &zero_terminated);
  if (rc != 0) return rc;

  match_data_reset_for_match(md);
  if ((options & ~JIT_MATCH_OPTIONS) == 0 && jit_has_code_for(code, options))
    return match_by_jit(code, subject, length, start_offset, options, zero_terminated, md,
                        mcontext);
  if (automaton_allowed(code, options, mcontext)) {
    rc = match_by_automaton(code, subject, length, start_offset, options, zero_terminated, md,
                            mcontext);
    if (rc != FAST_PATH_DECLINED) return rc;
  }

  const uint32_t pattern_options = code->effective_options;
  const bool utf = (pattern_options & TAVIX_UTF) != 0;
  SubjectSpan span{
      subject, subject + length, subject + length, subject + start_offset, subject, nullptr, 0};
  rc = check_subject_utf(code, options, start_offset, &span, md);
  if (rc != 0) return rc;

  MatchSetup setup;
  rc = match_prepare(code, subject, length, options, md, mcontext, &setup);
  if (rc != 0) return rc;
  match_run &run = setup.run;
  run.search_start = start_offset;
  run.valid_begin = span.valid_begin;
  run.subject_end = span.current_end;
  run.fragment_cut = span.current_end < span.true_end;
  setup.callout.subject_len = static_cast<size_t>(span.current_end - subject);
  options = setup.options;

  const tavix_match_context *mc = mcontext != nullptr ? mcontext : &default_match_context;
  const bool anchored = ((options | pattern_options) & TAVIX_ANCHOR_START) != 0;
  const bool start_opt = (pattern_options & TAVIX_NO_START_OPT) == 0;
  const bool partial = run.partial_mode != 0;
  const uint8_t *bumpalong_limit =
      mc->offset_limit != TAVIX_UNSET ? subject + mc->offset_limit : span.true_end;

  StartSearch search;
  start_search_init(&search, code, run.newline, subject, span.start, anchored, partial, start_opt);
  PartialStart partial_start{nullptr, nullptr};
  int result = TAVIX_RC_NO_MATCH;
  const uint8_t *position = span.start;

  for (;;) {  // one pass per valid fragment
    result = search_fragment(code, &setup, &search, span, bumpalong_limit, &position,
                             &partial_start, md);
    if (result == ENG_MATCHED)
      return match_record_success(code, &setup, position, length, zero_terminated, md);
    if (result != TAVIX_RC_NO_MATCH && result != TAVIX_RC_PARTIAL) break;
    if (!utf || span.current_end >= span.true_end) break;

    const uint8_t *next_start = next_valid_fragment(&span, &run);
    partial_start = PartialStart{nullptr, nullptr};
    result = TAVIX_RC_NO_MATCH;
    if (next_start == nullptr) break;
    // A fragment starts like a search from a start offset: the line-start
    // rule and the CR LF rule do not skip its first position.
    position = next_start;
    search.start = next_start;
    start_search_restart(&search, next_start);
    run.subject_end = span.current_end;
    run.fragment_cut = span.current_end < span.true_end;
    setup.callout.subject_len = static_cast<size_t>(span.current_end - subject);
    run.hit_end = false;
  }
  return record_no_match(code, run, result, partial_start, span, md);
}
