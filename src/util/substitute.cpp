// SPDX-License-Identifier: BSD-3-Clause
// tavix_substitute_8: search and replace over tavix_match_8.
//
// The subject is copied to the caller's buffer with the first match, or
// every match, replaced by the replacement string (interpreted by
// substitute_replacement.cpp unless it is to be taken verbatim). Empty
// matches in global mode are retried at the same offset as non-empty
// anchored matches before the search moves on by one character, so every
// position gets its chance and no empty match is replaced twice.
//
// The buffer is never overrun: a piece that does not fit fails the call, or,
// when the needed length is to be reported, stops the copying while the
// lengths of the remaining pieces are still added up.
#include "util/substitute.h"

#include <cstring>

#include "chars/utf8.h"
#include "frame/context.h"
#include "tavix.h"

namespace tavix {

bool SubstituteOutput::put(const uint8_t *piece, size_t length) {
  if (overflowed) {
    extra += length;
    return true;
  }
  const size_t room = size - used;
  if (room < length) {
    if (!report_needed_length) return false;
    overflowed = true;
    extra = length - room;
    return true;
  }
  if (length > 0) std::memcpy(buffer + used, piece, length);
  used += length;
  return true;
}

namespace {

constexpr uint32_t SUBSTITUTE_OPTIONS =
    TAVIX_SUBSTITUTE_ALL | TAVIX_SUBSTITUTE_RICH_SYNTAX | TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET |
    TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN | TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH |
    TAVIX_SUBSTITUTE_VERBATIM | TAVIX_SUBSTITUTE_PREMATCHED | TAVIX_SUBSTITUTE_ONLY_REPLACEMENTS;
static_assert(SUBSTITUTE_OPTIONS == 0x39F00);

constexpr uint32_t RETRY_OPTIONS = TAVIX_ANCHOR_START | TAVIX_NOTEMPTY_ATSTART;

constexpr int MAX_REPLACEMENTS = 2147483647;

const uint8_t EMPTY_STRING[1] = {0};

// A match data block made for the call (none given, or a pre-made match to be
// copied); released whatever way the call ends.
class InternalMatchData {
 public:
  InternalMatchData() = default;
  InternalMatchData(const InternalMatchData &) = delete;
  InternalMatchData &operator=(const InternalMatchData &) = delete;
  ~InternalMatchData() { tavix_match_data_free_8(md_); }
  tavix_match_data *create(const tavix_code *code, const tavix_match_context *mcontext) {
    if (mcontext != nullptr) {
      tavix_general_context general{mcontext->memctl};
      md_ = tavix_match_data_create_from_pattern_8(code, &general);
    } else {
      md_ = tavix_match_data_create_from_pattern_8(code, nullptr);
    }
    return md_;
  }

 private:
  tavix_match_data *md_ = nullptr;
};

// Copies the caller's pre-made match into `into` (made from the pattern),
// leaving the caller's block untouched: its fields and as many pairs as both
// hold; no frame vector and no ownership of a subject copy.
void copy_prematched(tavix_match_data *into, const tavix_match_data *from) {
  const uint16_t pairs = into->ovector_count;
  const MemoryFunctions memory = into->memory;
  *into = *from;
  into->memory = memory;
  into->ovector_count = pairs;
  into->heapframes = nullptr;
  into->heapframes_size = 0;
  into->block_flags = 0;
  size_t *to = match_data_ovector(into);
  const size_t *source = match_data_ovector(const_cast<tavix_match_data *>(from));
  const size_t copied = pairs < from->ovector_count ? pairs : from->ovector_count;
  for (size_t i = 0; i < 2 * size_t{pairs}; ++i) to[i] = i < 2 * copied ? source[i] : TAVIX_UNSET;
}

// Whether the offsets of a pre-made match lie within the subject given, as
// far as the replacement can read them: pair 0 and every set group the
// block's pattern has (for a DFA-filled block, the matches it reports). A
// block filled against another, longer subject would otherwise make the
// copies below read past this one.
bool prematched_within_subject(const tavix_match_data *md, size_t length) {
  const int r = md->last_result;
  size_t pairs = md->ovector_count;
  if (md->filled_by == MATCHER_DFA) {
    if (r > 0 && static_cast<size_t>(r) < pairs) pairs = static_cast<size_t>(r);
  } else if (md->matched_pattern != nullptr) {
    const size_t groups = size_t{md->matched_pattern->highest_group} + 1;
    if (groups < pairs) pairs = groups;
  }
  const size_t *ovector = match_data_ovector(const_cast<tavix_match_data *>(md));
  if (ovector[0] > length || ovector[1] > length) return false;
  for (size_t i = 1; i < pairs; ++i) {
    if (ovector[2 * i] == TAVIX_UNSET) continue;
    if (ovector[2 * i] > length || ovector[2 * i + 1] > length) return false;
  }
  return true;
}

struct Call {
  const tavix_code *code;
  const uint8_t *subject;
  size_t length;
  size_t start_offset;
  uint32_t options;
  tavix_match_data *md;
  tavix_match_context *mcontext;
  const uint8_t *replacement;
  size_t replacement_length;
  SubstituteOutput out;
  size_t *output_length;

  int run();
};

int Call::run() {
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  const bool only_replacements = (options & TAVIX_SUBSTITUTE_ONLY_REPLACEMENTS) != 0;
  const bool global = (options & TAVIX_SUBSTITUTE_ALL) != 0;
  uint32_t match_options = options & ~SUBSTITUTE_OPTIONS;
  bool use_prematched = (options & TAVIX_SUBSTITUTE_PREMATCHED) != 0;
  uint32_t retry = 0;
  size_t previous_start = TAVIX_UNSET;
  size_t previous_end = TAVIX_UNSET;
  size_t retried_at = TAVIX_UNSET;
  int count = 0;

  if (!only_replacements && !out.put(subject, start_offset)) return TAVIX_RC_NO_MEMORY;
  for (;;) {
    int rc;
    if (use_prematched) {
      rc = md->last_result;
      use_prematched = false;
      if (rc >= 0 && !prematched_within_subject(md, length)) return TAVIX_RC_BAD_OFFSET;
    } else {
      rc = tavix_match_8(code, subject, length, start_offset, match_options | retry, md, mcontext);
    }
    if (utf) match_options |= TAVIX_SKIP_UTF_CHECK;

    if (rc == TAVIX_RC_NO_MATCH) {
      if (retry == 0 || start_offset >= length) break;
      // The empty match just replaced here has no non-empty follower: move
      // on by one character (a CR LF pair counts as one where CR alone is
      // not the newline).
      const size_t from = start_offset++;
      if (subject[from] == '\r' && code->newline != TAVIX_NL_CR && code->newline != TAVIX_NL_LF &&
          start_offset < length && subject[start_offset] == '\n') {
        ++start_offset;
      } else if (utf) {
        while (start_offset < length && is_continuation(subject[start_offset])) ++start_offset;
      }
      if (!only_replacements && !out.put(subject + from, start_offset - from)) {
        return TAVIX_RC_NO_MEMORY;
      }
      retry = 0;
      continue;
    }
    if (rc < 0) return rc;

    const size_t *ovector = match_data_ovector(md);
    const size_t match_start = ovector[0];
    const size_t match_end = ovector[1];
    if (match_end < match_start || match_start < start_offset) return TAVIX_RC_BAD_START_OR_END;

    bool replace = true;
    if (match_start == previous_start && match_end == previous_end) {
      if (match_start != match_end || start_offset == retried_at) {
        return TAVIX_RC_DUPLICATE_SUBSTITUTION;
      }
      // The same empty match once more (a lookbehind can give it from a
      // later start offset): retry here non-empty instead of replacing.
      retried_at = start_offset;
      replace = false;
    }

    bool stop = false;
    if (replace) {
      if (count == MAX_REPLACEMENTS) return TAVIX_RC_TOO_MANY_REPLACEMENTS;
      ++count;
      if (!only_replacements && !out.put(subject + start_offset, match_start - start_offset)) {
        return TAVIX_RC_NO_MEMORY;
      }
      const size_t replacement_start = out.used;
      if ((options & TAVIX_SUBSTITUTE_VERBATIM) != 0) {
        if (!out.put(replacement, replacement_length)) return TAVIX_RC_NO_MEMORY;
      } else {
        const ReplacementInput input{code,   md, subject, length, replacement, replacement_length,
                                     options};
        size_t error_offset = TAVIX_UNSET;
        const int error = write_replacement(input, &out, &error_offset);
        if (error != 0) {
          if (error != TAVIX_RC_NO_MEMORY) *output_length = error_offset;
          return error;
        }
      }
      if (mcontext != nullptr && mcontext->substitute_callout != nullptr && !out.overflowed) {
        tavix_substitute_info info{};
        info.record_version = 0;
        info.input_text = subject;
        info.output_text = out.buffer;
        info.output_range[0] = replacement_start;
        info.output_range[1] = out.used;
        info.offsets = match_data_ovector(md);
        info.pairs_set = rc == 0 ? md->ovector_count : static_cast<uint32_t>(rc);
        info.replacement_number = static_cast<uint32_t>(count);
        const int verdict = mcontext->substitute_callout(&info, mcontext->substitute_callout_data);
        if (verdict != 0) {
          // Withdrawn: the matched text goes in instead.
          out.used = replacement_start;
          if (!only_replacements && !out.put(subject + match_start, match_end - match_start)) {
            return TAVIX_RC_NO_MEMORY;
          }
          stop = verdict < 0;
        }
      }
    }

    previous_start = match_start;
    previous_end = match_end;
    const size_t searched_from = start_offset;
    start_offset = match_end;
    retry = (match_start == match_end && match_start <= searched_from) ? RETRY_OPTIONS : 0;
    if (!global || stop) break;
  }

  if (!only_replacements && !out.put(subject + start_offset, length - start_offset)) {
    return TAVIX_RC_NO_MEMORY;
  }
  if (!out.put_unit(0)) return TAVIX_RC_NO_MEMORY;
  if (out.overflowed) {
    *output_length = out.size + out.extra;
    return TAVIX_RC_NO_MEMORY;
  }
  *output_length = out.used - 1;
  return count;
}

}  // namespace
}  // namespace tavix

using namespace tavix;

extern "C" TAVIX_EXPORT int tavix_substitute_8(const tavix_code *code, const uint8_t *subject,
                                               size_t length, size_t start_offset, uint32_t options,
                                               tavix_match_data *match_data,
                                               tavix_match_context *mcontext,
                                               const uint8_t *replacement,
                                               size_t replacement_length, uint8_t *output_buffer,
                                               size_t *output_length) {
  if (output_length == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  const size_t buffer_size = *output_length;
  *output_length = TAVIX_UNSET;
  if (output_buffer == nullptr && buffer_size != 0) return TAVIX_RC_NULL_ARGUMENT;
  if ((options & (TAVIX_PARTIAL_FALLBACK | TAVIX_PARTIAL_FIRST)) != 0) return TAVIX_RC_BAD_OPTION;
  if (replacement == nullptr) {
    if (replacement_length != 0) return TAVIX_RC_NULL_ARGUMENT;
    replacement = EMPTY_STRING;
  }
  if (replacement_length == TAVIX_ZERO_TERMINATED) {
    replacement_length = std::strlen(reinterpret_cast<const char *>(replacement));
  }
  // The pattern is read before the first match (to size the internal block
  // and for the UTF check), so its identity is checked here.
  if (code == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  if (code->magic != CODE_MAGIC) return TAVIX_RC_BAD_MAGIC;
  if ((code->code_flags & CF_WIDTH_8) == 0) return TAVIX_RC_WRONG_MODE;

  InternalMatchData internal;
  tavix_match_data *md = match_data;
  if (match_data == nullptr) {
    if ((options & TAVIX_SUBSTITUTE_PREMATCHED) != 0) return TAVIX_RC_NULL_ARGUMENT;
    md = internal.create(code, mcontext);
    if (md == nullptr) return TAVIX_RC_NO_MEMORY;
  } else if ((options & TAVIX_SUBSTITUTE_PREMATCHED) != 0) {
    md = internal.create(code, mcontext);
    if (md == nullptr) return TAVIX_RC_NO_MEMORY;
    copy_prematched(md, match_data);
  }

  if (subject == nullptr) {
    if (length != 0) return TAVIX_RC_NULL_ARGUMENT;
    subject = EMPTY_STRING;
  }
  if (length == TAVIX_ZERO_TERMINATED)
    length = std::strlen(reinterpret_cast<const char *>(subject));

  if ((code->effective_options & TAVIX_UTF) != 0 && (options & TAVIX_SKIP_UTF_CHECK) == 0) {
    size_t error_offset = 0;
    const int rc = utf8_validate(replacement, replacement_length, &error_offset);
    if (rc != 0) {
      md->inspected_left = 0;
      md->startchar = error_offset;
      return rc;
    }
  }
  if (start_offset > length) {
    md->inspected_left = 0;
    return TAVIX_RC_BAD_OFFSET;
  }

  Call call{code,         subject,  length,      start_offset,       options,
            md,           mcontext, replacement, replacement_length, SubstituteOutput{},
            output_length};
  call.out.buffer = output_buffer;
  call.out.size = buffer_size;
  call.out.report_needed_length = (options & TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH) != 0;
  // The caller's block keeps the result of the last match made: the
  // replacement count is only returned, since substring calls would read it
  // as that match's result (after a final failed match, over a null
  // subject).
  return call.run();
}
