// SPDX-License-Identifier: BSD-3-Clause
// The automaton's entry (automaton_entry.h): the cache for the call, the
// final-newline positions that $ and \Z need, the start-of-match search as
// the forward scan's prefilter, then the forward scan for the end of the
// match and, unless the match is anchored, the reverse scan for its start.
#include "automaton/automaton_dfa.h"
#include "automaton/automaton_entry.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "runtime/match_data.h"
#include "runtime/newline.h"
#include "runtime/start_search.h"
#include "tavix.h"

namespace tavix {

namespace {

struct Prefilter {
  StartSearch search;
  const uint8_t *end;
};

// Called where no thread is alive: every start before `position` has
// failed. Counting the failure lets the search work out its start plan (its
// literal prefixes and required strings) once a scan has met enough of
// them; what it says about the failed start itself is not used, as the
// automaton tried no start at `position` yet.
const uint8_t *skip_to_candidate(void *data, const uint8_t *position) {
  auto *p = static_cast<Prefilter *>(data);
  (void)start_search_failed(&p->search, position, p->end);
  return start_search_find(&p->search, position, p->end);
}

}  // namespace

int automaton_find(const tavix_code *code, const uint8_t *subject, size_t length,
                   size_t start_offset, uint32_t options, tavix_match_data *md,
                   size_t heap_limit_bytes, size_t *start, size_t *end) {
  const bool anchored = ((options | code->effective_options) & TAVIX_ANCHOR_START) != 0;
  const bool anchor_end = ((options | code->effective_options) & TAVIX_ANCHOR_END) != 0;
  AutomatonCache *cache = nullptr;
  int rc = automaton_cache_for(md, code, anchor_end, anchored, options, heap_limit_bytes, &cache);
  if (rc < 0) return rc;
  if (rc != 0) return AUTOMATON_DECLINED;

  NewlineRule newline;
  if (!newline_rule_for(code->newline, &newline)) return AUTOMATON_DECLINED;
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  ScanInput in{subject, length, start_offset, SIZE_MAX, SIZE_MAX};
  if (cache->uses_final_nl && length > 0 &&
      newline_ends_at(newline, subject + length, subject, utf)) {
    // Where the newline that ends the subject starts; with CR LF as one of
    // several conventions, its LF alone ends the subject too.
    for (size_t back = 1; back <= 4 && back <= length; back++) {
      size_t nl_length;
      if (newline_starts_at(newline, subject + length - back, subject + length, utf, &nl_length) &&
          nl_length == back) {
        if (in.final_nl == SIZE_MAX)
          in.final_nl = length - back;
        else
          in.final_nl2 = length - back;
      }
    }
  }

  Prefilter search;
  const bool prefilter = !anchored;
  if (prefilter) {
    start_search_init(&search.search, code, newline, subject, subject + start_offset, false, false,
                      true);
    search.end = subject + length;
    if (cache->plan_ready) start_search_use_plan(&search.search, &cache->plan);
  }
  size_t match_end = 0;
  rc = dfa_scan_forward(cache, in, prefilter ? skip_to_candidate : nullptr, &search, &match_end);
  // The plan a scan worked out serves the next calls of the same pattern.
  if (prefilter && !cache->plan_ready && search.search.prefixes_built) {
    cache->plan = *search.search.plan;
    cache->plan_ready = true;
  }
  if (rc == SCAN_GIVE_UP) return AUTOMATON_DECLINED;
  if (rc == SCAN_NONE) return AUTOMATON_NO_MATCH;
  size_t match_start = start_offset;
  if (!anchored) {
    rc = dfa_scan_reverse(cache, in, match_end, &match_start);
    if (rc == SCAN_GIVE_UP) return AUTOMATON_DECLINED;
    if (rc == SCAN_NONE) return AUTOMATON_DECLINED;  // cannot be: the forward scan saw one
  }
  const size_t used = cache->bytes;
  if (used > cache->peak_bytes) cache->peak_bytes = used;
  *start = match_start;
  *end = match_end;
  return AUTOMATON_MATCH;
}

size_t automaton_cache_bytes(tavix_match_data *md) {
  const MatchDataCache *cache = *match_data_cache(md);
  if (cache == nullptr) return 0;
  return reinterpret_cast<const AutomatonCache *>(cache)->peak_bytes;
}

}  // namespace tavix
