// SPDX-License-Identifier: BSD-3-Clause
// The bridge from generated code to the application's callout function.
// Generated code lays out a callout record followed by room for its pairs
// on its backtracking stack, fills what it knows (numbers, pattern offsets,
// the callout string, the current mark and, for now, the current subject
// pointer in `offsets`) and calls here with its internal ovector of subject
// pointers. The bridge turns pointers into offsets and calls the callout.
#include "jit/jit_internal.h"

namespace tavix {

intptr_t jit_callout_bridge(jit_match_args *args, tavix_callout_info *record,
                            const uint8_t *const *jit_ovector) {
  if (args->callout == nullptr) return 0;
  const uint8_t *const begin = args->subject_begin;
  const auto *position = reinterpret_cast<const uint8_t *>(record->offsets);
  record->record_version = 2;
  // Generated code keeps no record of attempt starts or backtracking
  // between callouts, so it reports neither event.
  record->event_flags = 0;
  record->subject_text = begin;
  record->subject_len = static_cast<size_t>(args->subject_end - begin);
  record->attempt_start = static_cast<size_t>(jit_ovector[0] - begin);
  record->position = static_cast<size_t>(position - begin);

  auto *pairs =
      reinterpret_cast<size_t *>(reinterpret_cast<uint8_t *>(record) + JIT_CALLOUT_PAIRS_OFFSET);
  record->offsets = pairs;
  pairs[0] = pairs[1] = TAVIX_UNSET;
  const uint32_t count = record->captures_used;
  uint32_t used = 1;
  // Unset entries hold begin - 1, which turns into all ones here.
  for (uint32_t i = 2; i < 2 * count; ++i) {
    pairs[i] = static_cast<size_t>(reinterpret_cast<uintptr_t>(jit_ovector[i]) -
                                   reinterpret_cast<uintptr_t>(begin));
    if ((i & 1) == 0 && pairs[i] != TAVIX_UNSET) used = i / 2 + 1;
  }
  record->captures_used = used;
  return args->callout(record, args->callout_data);  // widened with its sign
}

}  // namespace tavix
