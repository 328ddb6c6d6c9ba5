// SPDX-License-Identifier: BSD-3-Clause
// The working state of one DFA engine call while it processes one subject
// character, shared by the item families (dfa_engine_chars.cpp,
// dfa_engine_groups.cpp) and the scan loop (dfa_engine.cpp).
#ifndef TAVIX_DFA_DFA_ENGINE_STATE_H
#define TAVIX_DFA_DFA_ENGINE_STATE_H

#include <cstddef>
#include <cstdint>

#include "chars/utf8.h"
#include "compile/format.h"
#include "dfa/dfa_engine.h"

namespace tavix {

// A handler's result besides 0 (go on) and the negative codes returned at
// once: the call returns its match count now (stop at the shortest match).
inline constexpr int DFA_RETURN_MATCHES = 1;

struct DfaPass {
  dfa_run_context *ctx;
  const uint8_t *program;
  const uint8_t *call_start;  // where this engine call started
  size_t start_offset;        // what \G tests against
  uint32_t level;             // 1 at the top
  dfa_scratch_block *scratch;
  int32_t end_offset;  // program offset of the closing item of the group being run

  // The current character.
  const uint8_t *ptr;
  const uint8_t *advance_to;  // where the scan continues after this character
  uint32_t c;
  size_t clen;  // 0 at the end of the subject

  dfa_state *active;
  size_t active_count;
  size_t active_at_start;  // states that came from the previous character
  dfa_state *fresh;        // the new list
  size_t new_count;
  size_t list_max;
  size_t index;  // of the state being processed

  int forced_fails;
  bool partial_newline;  // a partial match is possible whatever the position (a split
                         // newline, or a group run that ended in a soft partial match)
  bool could_continue;
  bool carried_over;  // could_continue for the next character

  size_t *ovector;
  size_t ovector_slots;
  int match_count;  // -1 none yet
  const uint8_t *last_match_end;
};

// Adding states; both return false (with the call then failing with -43)
// when the list is full.
[[nodiscard]] inline bool add_active(DfaPass &p, int32_t code, int32_t count) {
  if (p.active_count >= p.list_max) return false;
  p.active[p.active_count++] = {code, count, 0};
  return true;
}
[[nodiscard]] inline bool add_new(DfaPass &p, int32_t code, int32_t count) {
  if (p.new_count >= p.list_max) return false;
  p.fresh[p.new_count++] = {code, count, 0};
  return true;
}
// A state that resumes at `code` after `skip` more characters.
[[nodiscard]] inline bool add_delayed(DfaPass &p, int32_t code, int32_t count, int32_t skip) {
  if (p.new_count >= p.list_max) return false;
  p.fresh[p.new_count++] = {-code, count, skip};
  return true;
}
// A state for `code` once `extra` characters after the current one are
// passed: new when there are none.
[[nodiscard]] inline bool add_after(DfaPass &p, int32_t code, int32_t count, size_t extra) {
  return extra == 0 ? add_new(p, code, count)
                    : add_delayed(p, code, count, static_cast<int32_t>(extra));
}

inline int32_t offset_of(const DfaPass &p, const uint8_t *item) {
  return static_cast<int32_t>(item - p.program);
}

// Follows a group's links from its opening (or an OPC_OR) to its closing item.
inline const uint8_t *dfa_group_end(const uint8_t *p) {
  do p += get_u16(p + 1);
  while (*p == OPC_OR);
  return p;
}

inline bool is_capture_opening(uint8_t op) {
  return op == OPC_CAPTURE || op == OPC_CAPTURE_POSS || op == OPC_CAPTURE_EMPTYOK ||
         op == OPC_CAPTURE_POSS_EMPTYOK;
}

// Number of characters between two subject positions.
inline size_t dfa_chars_between(const dfa_run_context *ctx, const uint8_t *from,
                                const uint8_t *to) {
  if (!ctx->utf) return static_cast<size_t>(to - from);
  size_t n = 0;
  for (const uint8_t *q = from; q < to; q++)
    if (!is_continuation(*q)) n++;
  return n;
}

// Decodes the character at p, which is before end; never reads beyond end.
inline size_t dfa_read_char(const dfa_run_context *ctx, const uint8_t *p, const uint8_t *end,
                            uint32_t *c) {
  return read_char(p, end, ctx->utf, c);
}

// Handlers, by family. Each acts on the live state (code, count) whose
// opcode is op, and returns 0, DFA_RETURN_MATCHES or a negative code.

// dfa_engine_chars.cpp: items that match characters (4 to 22, 29 to 112,
// 169, 170).
[[nodiscard]] int dfa_char_item(DfaPass &p, int32_t code, int32_t count, uint8_t op);

// dfa_engine_groups.cpp: assertions, conditions, atomic and possessive
// groups, recursion.
[[nodiscard]] int dfa_recursive_item(DfaPass &p, int32_t code, uint8_t op);

// Runs the callout item at `item`; sets *length to its length. Returns the
// callout function's value (0 without a function).
[[nodiscard]] int dfa_callout(DfaPass &p, const uint8_t *item, size_t *length);

}  // namespace tavix

#endif  // TAVIX_DFA_DFA_ENGINE_STATE_H
