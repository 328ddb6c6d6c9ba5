// SPDX-License-Identifier: BSD-3-Clause
// The start-of-match search shared by the interpreter's and the DFA
// matcher's drivers (see start_search.h).
#include "runtime/start_search.h"

#include <cstring>

#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "tavix.h"

namespace tavix {

namespace {

// An anchored pattern searches for its required unit or string only within
// these many remaining code units.
constexpr size_t REQ_SEARCH_ANCHORED_MAX = 5000;

// The start plan is worked out after this many failed attempts of a call,
// when at least PLAN_MIN_REMAINING units of the subject remain: calls that
// match after a few attempts (a find-all loop over frequent matches) would
// spend more on it than it saves.
constexpr unsigned PLAN_AFTER_FAILURES = 4;
constexpr ptrdiff_t PLAN_MIN_REMAINING = 64;

// The literal prefixes cost more to work out; they wait until the call has
// failed this many times.
constexpr unsigned PREFIXES_AFTER_FAILURES = 4;

// The bitmap scan tests this many units one at a time before it turns to
// the vector scan, which costs a little to set up.
constexpr ptrdiff_t MAP_SCAN_SCALAR = 16;

// The case partner of a first or required code unit.
uint8_t unit_other_case(const tavix_code *code, uint32_t unit) {
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  const bool ucp = (code->effective_options & TAVIX_UCP) != 0;
  if (ucp && !utf && unit > 127) {
    uint32_t oc = other_case_of(unit);
    return static_cast<uint8_t>(oc > 255 ? unit : oc);
  }
  return table_flip(code->tables, unit & 0xFF);
}

inline bool in_map(const uint8_t *map, uint8_t u) {
  return ((map[u >> 3] >> (u & 7)) & 1u) != 0;
}

// The next occurrence of either case of the first unit at or after `from`,
// or `end`. Without the start plan's shortcuts the two cases are searched
// with memchr one after the other and each case's last hit is kept; with
// them, one vector scan looks for both.
const uint8_t *next_first_unit(StartSearch *s, const uint8_t *from, const uint8_t *end) {
  if (from >= end) return end;
  if (s->first[0] == s->first[1]) {
    const void *hit = std::memchr(from, s->first[0], static_cast<size_t>(end - from));
    return hit == nullptr ? end : static_cast<const uint8_t *>(hit);
  }
  if (s->plan_allowed) return find_either_unit(from, end, s->first[0], s->first[1]);
  for (int i = 0; i < 2; i++) {
    if (s->first_found[i] == nullptr || s->first_found[i] < from) {
      const void *hit = std::memchr(from, s->first[i], static_cast<size_t>(end - from));
      s->first_found[i] = hit == nullptr ? end : static_cast<const uint8_t *>(hit);
    }
  }
  const uint8_t *p = s->first_found[0] < s->first_found[1] ? s->first_found[0] : s->first_found[1];
  return p < end ? p : end;
}

// The next position at or after `from` whose unit is in the start bitmap,
// or search_end: a vector scan over the bitmap's ranges when it has at most
// four, else one unit at a time.
const uint8_t *next_map_unit(StartSearch *s, const uint8_t *from, const uint8_t *search_end) {
  const uint8_t *scalar_end =
      search_end - from > MAP_SCAN_SCALAR && s->plan_allowed ? from + MAP_SCAN_SCALAR : search_end;
  while (from < scalar_end && !in_map(s->start_map, *from)) from++;
  if (from < scalar_end || from >= search_end) return from;
  if (!s->map_class_built) {
    unit_class_build(&s->map_class, s->start_map);
    s->map_class_built = true;
  }
  return unit_class_find(s->map_class, from, search_end, true);
}

bool plan_ready(const StartSearch *s) {
  return s->plan_built && s->plan->usable;
}

// Whether the character at p (before end) has the plan's lead property.
inline bool lead_property_at(const StartSearch *s, const uint8_t *p, const uint8_t *end) {
  uint32_t c;
  read_char(p, end, s->utf, &c);
  return has_property(c, s->plan->lead_property[0], s->plan->lead_property[1]) ==
         s->plan->lead_property_positive;
}

// Whether `p` lies between a CR and the LF after it, beyond the start offset.
inline bool inside_cr_lf(const StartSearch *s, const uint8_t *p, const uint8_t *end) {
  return p > s->start && p < end && p[-1] == '\r' && *p == '\n';
}

// Whether the line-start skip, which steps one character at a time from
// `from`, would stop at p: a newline ends there, or (stop_inside) p lies
// between CR and LF.
inline bool line_start_stop(const StartSearch *s, const uint8_t *p, const uint8_t *from,
                            const uint8_t *search_end, bool stop_inside) {
  if (p < from || p >= search_end) return false;
  if (s->utf && p != from && is_continuation(*p)) return false;  // stepped over
  return newline_ends_at(s->newline, p, s->subject, s->utf) ||
         (stop_inside && inside_cr_lf(s, p, search_end));
}

// The first position at or after `from` (before search_end) where a line
// starts, or search_end. Every such stop has a newline's last unit just
// before it or an LF at it, so the scan jumps from one such unit to the next
// (memchr for a fixed convention, CR or LF for ANYCRLF); for ANY, whose line
// ends include multi-unit characters, it steps one character at a time.
const uint8_t *next_line_start(const StartSearch *s, const uint8_t *from, const uint8_t *search_end,
                               bool stop_inside) {
  if (from >= search_end) return from;
  if (s->newline.kind == NEWLINE_ANY) {
    const uint8_t *p = from;
    while (p < search_end && !newline_ends_at(s->newline, p, s->subject, s->utf) &&
           !(stop_inside && inside_cr_lf(s, p, search_end)))
      p = start_search_step(s, p, search_end);
    return p;
  }
  if (line_start_stop(s, from, from, search_end, stop_inside)) return from;
  const bool fixed = s->newline.kind == NEWLINE_FIXED;
  const uint8_t last = s->newline.units[fixed ? s->newline.length - 1 : 0];
  const uint8_t *q = from;
  while (q < search_end) {
    if (fixed) {
      q = static_cast<const uint8_t *>(std::memchr(q, last, static_cast<size_t>(search_end - q)));
      if (q == nullptr) return search_end;
    } else {
      while (q < search_end && *q != '\r' && *q != '\n') q++;
      if (q == search_end) return search_end;
    }
    if (line_start_stop(s, q, from, search_end, stop_inside)) return q;
    if (line_start_stop(s, q + 1, from, search_end, stop_inside)) return q + 1;
    q++;
  }
  return search_end;
}

}  // namespace

void start_search_init(StartSearch *s, const tavix_code *code, const NewlineRule &newline,
                       const uint8_t *subject, const uint8_t *start, bool anchored, bool partial,
                       bool enabled) {
  const uint32_t flags = code->code_flags;
  s->subject = subject;
  s->start = start;
  s->newline = newline;
  s->length_min = code->length_min;
  s->enabled = enabled;
  s->utf = (code->effective_options & TAVIX_UTF) != 0;
  s->anchored = anchored;
  s->first_line = (code->effective_options & TAVIX_START_IN_FIRST_LINE) != 0;
  s->line_start = (flags & CF_LINE_START) != 0;
  s->partial = partial;
  s->crlf_newline = newline.kind != NEWLINE_FIXED || newline.length == 2;
  s->crlf_skip = (flags & CF_HAS_CR_OR_LF) == 0 && s->crlf_newline;
  s->has_first = (flags & CF_FIRST_KNOWN) != 0;
  s->first[0] = static_cast<uint8_t>(code->first_unit);
  s->first[1] = s->has_first && (flags & CF_FIRST_NOCASE) != 0
                    ? unit_other_case(code, code->first_unit)
                    : s->first[0];
  s->has_req = (flags & CF_REQ_KNOWN) != 0;
  s->req[0] = static_cast<uint8_t>(code->required_unit);
  s->req[1] = s->has_req && (flags & CF_REQ_NOCASE) != 0
                  ? unit_other_case(code, code->required_unit)
                  : s->req[0];
  s->start_map = !s->has_first && !s->line_start && (flags & CF_START_BITMAP) != 0
                     ? code->start_unit_map
                     : nullptr;
  s->code = code;
  s->plan_allowed = enabled && !partial && !s->first_line;
  s->plan_built = false;
  s->prefixes_built = false;
  s->failures = 0;
  s->map_class_built = false;
  s->plan = &s->built_plan;
  start_search_restart(s, start);
}

void start_search_use_plan(StartSearch *s, const StartPlan *plan) {
  s->plan = plan;
  s->plan_built = s->prefixes_built = true;
}

void start_search_restart(StartSearch *s, const uint8_t *position) {
  s->first_found[0] = s->first_found[1] = nullptr;
  s->req_found = position - 1;
  s->req_string_found = position - 1;
  s->run_literal_found = position - 1;
}

const uint8_t *start_search_failed(StartSearch *s, const uint8_t *position, const uint8_t *end) {
  if (!s->plan_allowed) return position;
  if (!s->prefixes_built) {
    ++s->failures;
    if (!s->plan_built) {
      if (s->failures < PLAN_AFTER_FAILURES || end - position < PLAN_MIN_REMAINING) return position;
      start_plan_build(&s->built_plan, s->code);
      s->plan_built = true;
    }
    if (s->failures >= PREFIXES_AFTER_FAILURES && end - position >= PLAN_MIN_REMAINING) {
      // A required string that starts every match is a prefix already.
      if (!(s->plan->has_required && s->plan->required_starts))
        start_plan_add_prefixes(&s->built_plan, s->code);
      s->prefixes_built = true;
    }
  }
  if (!s->plan->usable || !s->plan->has_run) return position;
  return unit_class_find(s->plan->run, position, end, false);
}

const uint8_t *start_search_step(const StartSearch *s, const uint8_t *position,
                                 const uint8_t *end) {
  position++;
  if (s->utf)
    while (position < end && is_continuation(*position)) position++;
  return position;
}

const uint8_t *start_search_find(StartSearch *s, const uint8_t *position, const uint8_t *end) {
  if (!s->enabled) return position;

  // The first-line rule narrows the search to the first line.
  const uint8_t *search_end = end;
  if (s->first_line) {
    const uint8_t *p = position;
    size_t nl_length;
    while (p < end && !newline_starts_at(s->newline, p, end, s->utf, &nl_length))
      p = start_search_step(s, p, end);
    search_end = p;
  }

  if (s->anchored) {
    if (s->has_first || s->start_map != nullptr) {
      // An attempt may start at the first line's newline itself.
      if (position > search_end || position >= end) return nullptr;
      const uint8_t u = *position;
      if (s->has_first ? (u != s->first[0] && u != s->first[1]) : !in_map(s->start_map, u))
        return nullptr;
    }
  } else if (plan_ready(s) && s->plan->has_prefixes && !s->line_start) {
    // One of the literal prefixes must start here.
    for (;;) {
      position = literal_set_find(s->plan->prefixes, position, search_end, end);
      if (position == nullptr) return nullptr;
      if (!(s->crlf_skip && inside_cr_lf(s, position, end))) break;
      position++;
    }
  } else if (s->has_first) {
    position = next_first_unit(s, position, search_end);
    while (s->crlf_skip && inside_cr_lf(s, position, search_end))
      position = next_first_unit(s, position + 1, search_end);
    if (!s->partial && position >= end) return nullptr;
  } else if (s->line_start) {
    if (position > s->start) {
      // A pattern with an explicit CR or LF may also start inside CR LF,
      // where its leading .* could not have consumed the CR.
      position = next_line_start(s, position, search_end, s->crlf_newline && !s->crlf_skip);
      if (s->crlf_skip && inside_cr_lf(s, position, end)) position++;
    }
  } else if (s->start_map != nullptr) {
    position = next_map_unit(s, position, search_end);
    while (s->crlf_skip && inside_cr_lf(s, position, search_end))
      position = next_map_unit(s, position + 1, search_end);
    if (!s->partial && position >= end) return nullptr;
  } else if (plan_ready(s) && s->plan->has_lead_property) {
    // The first character must have the property: tested here, without
    // an attempt for each character that lacks it.
    while (position < search_end && !(lead_property_at(s, position, search_end) &&
                                      !(s->crlf_skip && inside_cr_lf(s, position, end))))
      position = start_search_step(s, position, search_end);
    if (position >= end) return nullptr;
  }

  if (!s->partial) {
    const size_t remaining = static_cast<size_t>(end - position);
    if (remaining < s->length_min) return nullptr;
    if (s->has_req) {
      const uint8_t *p = s->has_first ? position + 1 : position;
      // One search per occurrence: unanchored, at any subject length, since a
      // search that finds nothing ends the call; anchored (a single attempt,
      // which usually fails early) only on a short rest of the subject.
      if (p > s->req_found && (!s->anchored || remaining < REQ_SEARCH_ANCHORED_MAX)) {
        const uint8_t *hit = nullptr;
        if (p < end) {
          const size_t n = static_cast<size_t>(end - p);
          hit = static_cast<const uint8_t *>(std::memchr(p, s->req[0], n));
          if (hit == nullptr && s->req[1] != s->req[0])
            hit = static_cast<const uint8_t *>(std::memchr(p, s->req[1], n));
        }
        if (hit == nullptr) return nullptr;
        s->req_found = hit;
      }
    }
    if (plan_ready(s) && s->plan->has_required && position > s->req_string_found &&
        (!s->anchored || remaining < REQ_SEARCH_ANCHORED_MAX)) {
      const uint8_t *hit = literal_set_find(s->plan->required, position, end, end);
      if (hit == nullptr) return nullptr;
      s->req_string_found = hit;
    }
    // A literal follows the leading run: a match starts where the units
    // the run may consume reach back from the literal's next occurrence.
    if (plan_ready(s) && s->plan->has_run_literal && !s->anchored) {
      if (position > s->run_literal_found) {
        const uint8_t *hit;
        if (s->plan->run_literal_length == 1) {
          hit = position < end
                    ? static_cast<const uint8_t *>(std::memchr(position, s->plan->run_literal[0],
                                                               static_cast<size_t>(end - position)))
                    : nullptr;
        } else {
          hit = literal_set_find(s->plan->run_literal_set, position, end, end);
        }
        if (hit == nullptr) return nullptr;
        s->run_literal_found = hit;
      }
      const uint8_t *back = s->run_literal_found;
      while (back > position && in_map(s->plan->run_back, back[-1])) back--;
      position = back;
      if (s->crlf_skip && inside_cr_lf(s, position, end)) position++;
      if (static_cast<size_t>(end - position) < s->length_min) return nullptr;
    }
    // A match starts with the required string: nowhere before its next
    // occurrence.
    if (plan_ready(s) && s->plan->has_required && s->plan->required_starts &&
        position < s->req_string_found && s->req_string_found < end) {
      if (s->anchored) return nullptr;
      position = s->req_string_found;
      if (static_cast<size_t>(end - position) < s->length_min) return nullptr;
    }
  }
  return position;
}

const uint8_t *start_search_advance(const StartSearch *s, const uint8_t *position,
                                    const uint8_t *next, const uint8_t *end) {
  size_t nl_length;
  if (s->first_line && position < end &&
      newline_starts_at(s->newline, position, end, s->utf, &nl_length))
    return nullptr;
  if (s->anchored || next > end) return nullptr;
  if (s->crlf_skip && inside_cr_lf(s, next, end)) next++;
  return next;
}

}  // namespace tavix
