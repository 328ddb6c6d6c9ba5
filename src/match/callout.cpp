// SPDX-License-Identifier: BSD-3-Clause
// The interpreter's callout step: fills the callout record from the current
// frame and calls the application's function.
//
// The offsets handed out are the frame's own capture slots, preceded by the
// two frame words just before them (group_link and captures_top), which read
// as an unset pair 0 for the duration of the call. No copy is made.
#include "compile/format.h"
#include "match/engine_state.h"
#include "runtime/callout_item.h"
#include "tavix.h"

namespace tavix {

int run_callout(Engine &e, const uint8_t *item, size_t *length) {
  const CalloutItem item_fields = read_callout_item(item);
  *length = item_fields.length;
  match_run *run = e.run;
  if (run->callout_function == nullptr) return 0;

  tavix_callout_info *cb = run->callout_record;
  put_callout_item(cb, item_fields);
  backtrack_frame *f = e.f;
  size_t *caps = frame_captures(f);
  cb->captures_used = static_cast<uint32_t>(f->captures_top / 2 + 1);
  cb->latest_capture = f->last_capture;
  cb->offsets = caps - 2;
  cb->current_mark = run->failure_mark;
  cb->position = static_cast<size_t>(f->subject_pos - e.subject_begin);

  static_assert(offsetof(backtrack_frame, captures_top) + sizeof(size_t) ==
                sizeof(backtrack_frame));
  static_assert(offsetof(backtrack_frame, group_link) + sizeof(size_t) ==
                offsetof(backtrack_frame, captures_top));
  const size_t saved_link = f->group_link;
  const size_t saved_top = f->captures_top;
  caps[-2] = UNSET_OFFSET;
  caps[-1] = UNSET_OFFSET;
  int rc = run->callout_function(cb, run->callout_data);
  f->group_link = saved_link;
  f->captures_top = saved_top;
  cb->event_flags = 0;
  return rc;
}

}  // namespace tavix
