// SPDX-License-Identifier: BSD-3-Clause
// tavix_dfa_match_8: the DFA matcher's driver. It checks its arguments,
// sets up the run context the engine shares across its levels, validates a
// UTF-8 subject, chooses start positions with the start-of-match search the
// interpreter's driver uses too, runs the engine at each until one gives a
// result other than "no match", and leaves the matches (longest first) and
// the outcome in the match data block.
#include <cstring>

#include "chars/char_tables.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "dfa/dfa_engine.h"
#include "frame/context.h"
#include "runtime/callout_item.h"
#include "runtime/match_data.h"
#include "runtime/start_search.h"
#include "tavix.h"

namespace tavix {
namespace {

// Match-time options the DFA matcher accepts; another bit makes the call fail with
// TAVIX_RC_BAD_OPTION. The assertion below pins the mask's value, so a changed option constant
// stops the build.
constexpr uint32_t DFA_MATCH_OPTIONS =
    TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE | TAVIX_NOTEMPTY | TAVIX_NOTEMPTY_ATSTART |
    TAVIX_PARTIAL_FALLBACK | TAVIX_PARTIAL_FIRST | TAVIX_DFA_CONTINUE | TAVIX_DFA_STOP_AT_SHORTEST |
    TAVIX_KEEP_SUBJECT_COPY | TAVIX_ANCHOR_END | TAVIX_SKIP_UTF_CHECK | TAVIX_ANCHOR_START;
static_assert(DFA_MATCH_OPTIONS == 0xE00040FFu);

constexpr uint32_t PARTIAL_OPTIONS = TAVIX_PARTIAL_FALLBACK | TAVIX_PARTIAL_FIRST;

inline uint32_t smaller(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

// Releases the blocks that nested_open chained behind the first one. The first block lives in the
// driver's stack frame, so it is emptied of its link but not released.
void free_scratch(const dfa_run_context &ctx, dfa_scratch_block *first) {
  dfa_scratch_block *b = first->next;
  while (b != nullptr) {
    // The link is read before the release, which invalidates the block holding it.
    dfa_scratch_block *next = b->next;
    ctx.memory.release(b, ctx.memory.alloc_data);
    b = next;
  }
  first->next = nullptr;
}

}  // namespace
}  // namespace tavix

using namespace tavix;

extern "C" TAVIX_EXPORT int tavix_dfa_match_8(const tavix_code *code, const uint8_t *subject,
                                              size_t length, size_t start_offset, uint32_t options,
                                              tavix_match_data *md, tavix_match_context *mcontext,
                                              int32_t *workspace, size_t workspace_size) {
  static const uint8_t empty_subject[1] = {0};
  if (subject == nullptr && length == 0) subject = empty_subject;
  if ((options & ~DFA_MATCH_OPTIONS) != 0) return TAVIX_RC_BAD_OPTION;
  if (code == nullptr || subject == nullptr || workspace == nullptr || md == nullptr)
    return TAVIX_RC_NULL_ARGUMENT;
  const bool zero_terminated = length == TAVIX_ZERO_TERMINATED;
  if (zero_terminated) length = std::strlen(reinterpret_cast<const char *>(subject));
  if (workspace_size < DFA_WORKSPACE_MIN) return TAVIX_RC_DFA_WORKSPACE_FULL;
  if (start_offset > length) return TAVIX_RC_BAD_OFFSET;
  const uint32_t pattern_options = code->effective_options;
  if ((options & PARTIAL_OPTIONS) != 0 && ((options | pattern_options) & TAVIX_ANCHOR_END) != 0)
    return TAVIX_RC_BAD_OPTION;
  if ((pattern_options & TAVIX_MATCH_INVALID_UTF) != 0) return TAVIX_RC_DFA_INVALID_UTF;
  if (code->magic != CODE_MAGIC) return TAVIX_RC_BAD_MAGIC;
  if ((code->code_flags & CF_WIDTH_8) == 0) return TAVIX_RC_WRONG_MODE;
  if ((options & TAVIX_DFA_CONTINUE) != 0) {
    // The saved count can never exceed one list; a larger one would make the
    // restart copy run past the workspace.
    const int32_t saved = workspace[1];
    if ((workspace[0] != 0 && workspace[0] != 1) || saved < 1 ||
        static_cast<size_t>(saved) > (workspace_size - 2) / 3 ||
        static_cast<size_t>(saved) > dfa_list_states(workspace_size))
      return TAVIX_RC_DFA_BAD_RESTART;
  }

  // The run context.
  const bool utf = (pattern_options & TAVIX_UTF) != 0;
  const bool anchored = (options & (TAVIX_ANCHOR_START | TAVIX_DFA_CONTINUE)) != 0 ||
                        (pattern_options & TAVIX_ANCHOR_START) != 0;
  uint32_t match_options = options;
  if ((code->code_flags & CF_NOTEMPTY_SET) != 0) match_options |= TAVIX_NOTEMPTY;
  if ((code->code_flags & CF_NOTEMPTY_ATSTART_SET) != 0) match_options |= TAVIX_NOTEMPTY_ATSTART;

  tavix_callout_info callout_record;
  callout_record_start(&callout_record, subject, length);

  const uint8_t *const end = subject + length;
  const uint8_t *bumpalong_limit = end;
  const tavix_match_context *mc = mcontext != nullptr ? mcontext : &default_match_context;
  if (mcontext != nullptr && mcontext->offset_limit != TAVIX_UNSET) {
    if ((pattern_options & TAVIX_USE_OFFSET_LIMIT) == 0) return TAVIX_RC_OFFSET_LIMIT_NOT_ALLOWED;
    bumpalong_limit = mcontext->offset_limit < length ? subject + mcontext->offset_limit : end;
  }

  dfa_run_context ctx{};
  ctx.stack_base = reinterpret_cast<uintptr_t>(&ctx);
  ctx.code = code;
  ctx.program = code->program();
  ctx.lcc = code->tables + LOWER_CASE_OFFSET;
  ctx.fcc = code->tables + FLIP_CASE_OFFSET;
  ctx.ctypes = code->tables + CTYPES_OFFSET;
  ctx.subject = subject;
  ctx.subject_end = end;
  ctx.start_offset = start_offset;
  ctx.match_options = match_options;
  ctx.pattern_options = pattern_options;
  ctx.bsr = code->bsr;
  ctx.utf = utf;
  ctx.ucp = (pattern_options & TAVIX_UCP) != 0;
  ctx.empty_partial_ok = code->lookbehind_max != 0 || (code->code_flags & CF_MATCHES_EMPTY) != 0;
  ctx.callout = mc->callout;
  ctx.callout_data = mc->callout_data;
  ctx.callout_record = &callout_record;
  // The engine calls are counted over the whole call, so the call match
  // limit bounds the same count.
  ctx.match_limit =
      smaller(smaller(mc->match_limit, code->pattern_match_limit), mc->call_match_limit);
  ctx.depth_limit = smaller(mc->depth_limit, code->pattern_depth_limit);
  ctx.heap_limit = smaller(mc->heap_limit, code->pattern_heap_limit);
  ctx.memory = md->memory;
  if (!newline_rule_for(code->newline, &ctx.newline)) return TAVIX_RC_INTERNAL;

  const uint8_t *start = subject + start_offset;
  if (utf && (options & TAVIX_SKIP_UTF_CHECK) == 0) {
    if (start_offset != 0 && start < end && is_continuation(*start)) return TAVIX_RC_BAD_UTF_OFFSET;
    const uint8_t *check = start;
    for (unsigned i = 0; i < code->lookbehind_max && check > subject; i++)
      check = utf8_back(check, subject);
    size_t error_offset = 0;
    const int rc = utf8_validate(check, static_cast<size_t>(end - check), &error_offset);
    md->last_result = rc;
    if (rc != 0) {
      md->startchar = static_cast<size_t>(check - subject) + error_offset;
      return rc;
    }
  }

  StartSearch search;
  const bool start_opt =
      (pattern_options & TAVIX_NO_START_OPT) == 0 && (options & TAVIX_DFA_CONTINUE) == 0;
  start_search_init(&search, code, ctx.newline, subject, start, anchored,
                    (options & PARTIAL_OPTIONS) != 0, start_opt);

  match_data_reset_for_match(md);
  md->matched_pattern = code;
  md->mark = nullptr;
  md->filled_by = MATCHER_DFA;

  dfa_scratch_first scratch;
  scratch.head.next = nullptr;
  scratch.head.size = DFA_SCRATCH_FIRST_SIZE;
  scratch.head.free = DFA_SCRATCH_FIRST_SIZE - 3;

  size_t *ovector = match_data_ovector(md);
  const size_t slots = 2 * static_cast<size_t>(md->ovector_count);
  const uint8_t *position = start;
  int rc = TAVIX_RC_NO_MATCH;
  bool stopped = false;  // an engine result ended the loop
  for (;;) {
    position = start_search_find(&search, position, end);
    if (position == nullptr || position > bumpalong_limit) break;
    ctx.earliest_inspected = position;
    ctx.latest_inspected = position;
    ctx.recursions = nullptr;
    rc = dfa_run(&ctx, ctx.program, position, start_offset, ovector, slots, workspace,
                 workspace_size, 0, &scratch.head);
    if (rc != TAVIX_RC_NO_MATCH || anchored) {
      stopped = true;
      break;
    }
    const uint8_t *next = start_search_step(&search, position, end);
    const uint8_t *skip = start_search_failed(&search, position, end);
    position = start_search_advance(&search, position, skip > next ? skip : next, end);
    if (position == nullptr) break;
  }
  free_scratch(ctx, &scratch.head);

  if (!stopped) {
    md->last_result = TAVIX_RC_NO_MATCH;
    return TAVIX_RC_NO_MATCH;
  }
  if (rc == TAVIX_RC_PARTIAL) {
    ovector[0] = static_cast<size_t>(position - subject);
    ovector[1] = length;
    md->matched_subject = subject;
  }
  md->startchar = static_cast<size_t>(position - subject);
  md->inspected_left = static_cast<size_t>(ctx.earliest_inspected - subject);
  md->inspected_right = static_cast<size_t>(ctx.latest_inspected - subject);
  md->last_result = rc;
  if (rc >= 0) {
    return match_data_keep_subject(md, subject, length, zero_terminated,
                                   (options & TAVIX_KEEP_SUBJECT_COPY) != 0);
  }
  return rc;
}
