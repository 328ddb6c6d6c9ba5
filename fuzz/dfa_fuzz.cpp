// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for tavix_dfa_match_8: an arbitrary pattern, compile options,
// match options, workspace size and subject. Nothing may crash, hang, leak
// or touch memory out of bounds; every result must be a documented one, and
// the matches reported must all start at one offset, longest first, inside
// the subject. A partial match may be continued with the rest of the
// subject. In oracle mode (patterns without atomic or possessive items,
// verbs, \K or recursion), the interpreter must find its match at the same
// start, ending at one of the DFA matcher's ends.
//
// Input layout: bytes 0-3 compile options (little-endian), byte 4 match
// options (bit 7: oracle mode), byte 5 workspace size, byte 6 subject length
// (the last bytes of the input, at most what is there), byte 7 the ovector
// size (bits 0-2), where a partial subject is split for TAVIX_DFA_CONTINUE
// (bits 3-6) and TAVIX_DFA_STOP_AT_SHORTEST (bit 7); the rest is the pattern
// followed by the subject.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compile/format.h"
#include "tavix.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Items whose DFA meaning differs from the interpreter's by design.
bool oracle_applies(const tavix_code *code) {
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  for (const uint8_t *p = code->program(); *p != tavix::OPC_STOP; p = tavix::next_item(p, utf)) {
    const unsigned op = *p;
    const bool possessive_repeat = op >= tavix::OPC_LIT_STAR && op <= tavix::OPC_CTYPE_POSS_UPTO &&
                                   (op - tavix::OPC_LIT_STAR) % 13 >= 9;
    if (possessive_repeat || op == tavix::OPC_RESET_START || op == tavix::OPC_CALL_GROUP ||
        (op >= tavix::OPC_QUANT_POSS_STAR && op <= tavix::OPC_QUANT_POSS_RANGE) ||
        op == tavix::OPC_GROUP_END_REPEAT_POSS || op == tavix::OPC_ATOMIC ||
        op == tavix::OPC_GROUP_POSS || op == tavix::OPC_CAPTURE_POSS ||
        op == tavix::OPC_GROUP_POSS_EMPTYOK || op == tavix::OPC_CAPTURE_POSS_EMPTYOK ||
        op == tavix::OPC_ZERO_POSS ||
        (op >= tavix::OPC_VERB_MARK && op <= tavix::OPC_CLOSE_CAPTURE))
      return false;
  }
  return true;
}

bool documented(int rc) {
  switch (rc) {
    case TAVIX_RC_NO_MATCH:
    case TAVIX_RC_PARTIAL:
    case TAVIX_RC_BAD_OPTION:
    case TAVIX_RC_BAD_UTF_OFFSET:
    case TAVIX_RC_DFA_RECURSION:
    case TAVIX_RC_DFA_UNSUPPORTED_CONDITION:
    case TAVIX_RC_DFA_UNSUPPORTED_ITEM:
    case TAVIX_RC_DFA_WORKSPACE_FULL:
    case TAVIX_RC_MATCH_LIMIT:
    case TAVIX_RC_RECURSION_LOOP:
    case TAVIX_RC_DEPTH_LIMIT:
    case TAVIX_RC_HEAP_LIMIT:
    case TAVIX_RC_DFA_INVALID_UTF:
      return true;
    default:
      return rc >= 0 || (rc >= TAVIX_RC_UTF8_BYTE_FE_FF && rc <= TAVIX_RC_UTF8_MISSING_1);
  }
}

// Checks what a successful call left in the ovector and returns the match
// start.
void check_matches(int rc, const size_t *ov, uint32_t pairs, size_t length) {
  const size_t n = rc == 0 ? pairs : static_cast<size_t>(rc);
  for (size_t i = 0; i < n; i++) {
    check(ov[2 * i] == ov[0]);
    check(ov[2 * i] <= ov[2 * i + 1] && ov[2 * i + 1] <= length);
    if (i > 0) check(ov[2 * i + 1] < ov[2 * i - 1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  uint32_t compile_options = 0;
  std::memcpy(&compile_options, data, 4);
  compile_options &= ~(0x18000000u | TAVIX_SKIP_UTF_CHECK | TAVIX_LITERAL);
  const bool oracle = (data[4] & 0x80) != 0;
  uint32_t options = data[4] & 0x7Fu;  // NOT_BOL .. DFA_CONTINUE
  if ((data[7] & 0x80) != 0) options |= TAVIX_DFA_STOP_AT_SHORTEST;
  if (oracle) {
    compile_options |= TAVIX_NO_AUTO_POSSESS;
    options &= TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE | TAVIX_NOTEMPTY | TAVIX_NOTEMPTY_ATSTART;
  }
  const size_t workspace_size = 20 + static_cast<size_t>(data[5]) * 8;
  const size_t rest = size - 8;
  const size_t length = data[6] < rest ? data[6] : rest;
  const uint8_t *pattern = data + 8;
  const size_t pattern_length = rest - length;
  const uint8_t *subject = pattern + pattern_length;

  int error = 0;
  size_t offset = 0;
  tavix_code *code =
      tavix_compile_8(pattern, pattern_length, compile_options, &error, &offset, nullptr);
  if (code == nullptr) return 0;

  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  check(mc != nullptr);
  // Bounded effort, and nesting the machine stack holds.
  check(tavix_set_match_limit_8(mc, 20000) == 0);
  check(tavix_set_call_match_limit_8(mc, 200000) == 0);
  check(tavix_set_depth_limit_8(mc, 200) == 0);
  check(tavix_set_heap_limit_8(mc, 4000) == 0);

  const uint32_t pairs = 1 + (data[7] & 7);
  tavix_match_data *md = tavix_match_data_create_8(pairs, nullptr);
  check(md != nullptr);
  std::vector<int32_t> workspace(workspace_size, 0);
  const size_t *ov = tavix_get_ovector_pointer_8(md);

  const bool partial = (options & (TAVIX_PARTIAL_FIRST | TAVIX_PARTIAL_FALLBACK)) != 0;
  const size_t first_piece =
      partial && length > 0 ? ((data[7] >> 3) & 0x0F) % (length + 1) : length;
  int rc = tavix_dfa_match_8(code, subject, first_piece, 0, options & ~TAVIX_DFA_CONTINUE, md, mc,
                             workspace.data(), workspace.size());
  check(documented(rc));
  if (rc >= 0) check_matches(rc, ov, pairs, first_piece);
  if (rc == TAVIX_RC_PARTIAL) {
    check(ov[1] == first_piece && ov[0] <= first_piece);
    if ((options & TAVIX_DFA_CONTINUE) != 0) {
      const size_t second = length - first_piece;
      rc = tavix_dfa_match_8(code, subject + first_piece, second, 0, options, md, mc,
                             workspace.data(), workspace.size());
      check(documented(rc));
      if (rc >= 0) check_matches(rc, ov, pairs, second);
    }
  }

  if (oracle && rc >= TAVIX_RC_NO_MATCH && oracle_applies(code)) {
    const size_t dfa_start = rc >= 0 ? ov[0] : 0;
    std::vector<size_t> ends;
    const size_t n = rc > 0 ? static_cast<size_t>(rc) : rc == 0 ? pairs : 0;
    for (size_t i = 0; i < n; i++) ends.push_back(ov[2 * i + 1]);
    const int irc = tavix_match_8(code, subject, length, 0, options, md, mc);
    if (irc >= TAVIX_RC_NO_MATCH) {
      check((irc >= 0) == (rc >= 0));
      if (irc >= 0) {
        check(ov[0] == dfa_start);
        bool found = rc == 0;  // the shorter ends may have dropped out
        for (size_t e : ends) found = found || e == ov[1];
        check(found);
      }
    }
  }

  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  tavix_code_free_8(code);
  return 0;
}
