// The match driver: argument checks, the UTF-8 check of the subject, the
// bumpalong over start positions with its start-of-match optimisations,
// partial matching and the invalid-UTF fragments, and the outcome written
// into the match data block.
#include "match/match_driver.h"

#include <cstring>

#include "chars/char_tables.h"
#include "compile/format.h"
#include "frame/context.h"
#include "match/match_data.h"

namespace tavix {

namespace {

inline uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

constexpr size_t INITIAL_FRAMES_BYTES = 20480;

}  // namespace

int match_prepare(const tavix_code *code, const uint8_t *subject, size_t length, uint32_t options,
                  tavix_match_data *md, const tavix_match_context *mcontext, MatchSetup *setup) {
  const tavix_match_context *mc = mcontext != nullptr ? mcontext : &default_match_context;
  match_run &run = setup->run;
  run.memory = mcontext != nullptr ? mcontext->memctl : code->memctl;
  run.heap_limit = smaller(mc->heap_limit, code->pattern_heap_limit);
  run.match_limit = smaller(mc->match_limit, code->pattern_match_limit);
  run.depth_limit = smaller(mc->depth_limit, code->pattern_depth_limit);
  run.frames_started = 0;
  run.hit_end = false;
  run.has_then = (code->code_flags & CF_HAS_THEN) != 0;
  run.empty_partial_ok = code->lookbehind_max != 0 || (code->code_flags & CF_MATCHES_EMPTY) != 0;
  run.lower_case_table = code->tables + LOWER_CASE_OFFSET;
  run.flip_case_table = code->tables + FLIP_CASE_OFFSET;
  run.ctype_table = code->tables + CTYPES_OFFSET;
  run.search_start = 0;
  run.end_captures_top = 0;
  run.partial_mode = (options & TAVIX_PARTIAL_FIRST) != 0     ? 2
                     : (options & TAVIX_PARTIAL_FALLBACK) != 0 ? 1
                                                               : 0;
  run.bsr_kind = code->bsr;
  run.name_slots = code->name_slots;
  run.name_slot_size = code->name_slot_size;
  run.name_table = code->name_table();
  run.code_start = code->program();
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

  tavix_callout_info &cb = setup->callout;
  std::memset(&cb, 0, sizeof cb);
  cb.record_version = 2;
  cb.subject_text = subject;
  cb.subject_len = length;
  cb.event_flags = 0;
  run.callout_record = &cb;
  run.callout_data = mc->callout_data;
  run.callout_function = mc->callout;

  run.newline_kind = NEWLINE_FIXED;
  run.newline_length = 1;
  run.newline_units[1] = 0;
  switch (code->newline) {
    case TAVIX_NL_CR:
      run.newline_units[0] = '\r';
      break;
    case TAVIX_NL_LF:
      run.newline_units[0] = '\n';
      break;
    case TAVIX_NL_NUL:
      run.newline_units[0] = 0;
      break;
    case TAVIX_NL_CRLF:
      run.newline_length = 2;
      run.newline_units[0] = '\r';
      run.newline_units[1] = '\n';
      break;
    case TAVIX_NL_ANY:
      run.newline_kind = NEWLINE_ANY;
      break;
    case TAVIX_NL_ANYCRLF:
      run.newline_kind = NEWLINE_ANYCRLF;
      break;
    default:
      return TAVIX_RC_INTERNAL;
  }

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
                  uint32_t fragment_options, tavix_match_data *md) {
  match_run &run = setup->run;
  setup->callout.event_flags |= TAVIX_CALLOUT_ATTEMPT_START;
  setup->callout.attempt_start = static_cast<size_t>(start - run.subject_begin);
  run.match_options = setup->options | fragment_options;
  run.first_inspected = start;
  run.last_inspected = start;
  run.frames_started = 0;
  run.end_captures_top = 0;
  run.named_skips_seen = 0;
  return engine_match(start, code->program(), code->highest_group, setup->frame_size, md, &run);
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
  if ((setup->options & TAVIX_KEEP_SUBJECT_COPY) != 0) {
    int rc = match_data_copy_subject(md, run.subject_begin, length, zero_terminated);
    if (rc != 0) return rc;
  } else {
    md->matched_subject = run.subject_begin;
  }
  return md->last_result;
}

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
