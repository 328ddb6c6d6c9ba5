// SPDX-License-Identifier: BSD-3-Clause
// Script runs. Each significant character (one with script extensions, or of
// a script other than Common and Inherited) contributes its set of scripts;
// the run's state says which scripts are still acceptable. Han may mix with
// exactly one of: kana (Japanese), Hangul (Korean) or Bopomofo (Chinese).
// Independently, all decimal digits in the run must come from one run of
// ten digits.
#include "chars/script_run.h"

#include <cstring>

#include "chars/ucd.h"
#include "chars/utf8.h"

namespace tavix {

namespace {

enum class RunState {
  RUN_UNSET,
  RUN_MAP,
  RUN_HAN_PENDING,
  RUN_HAN_KANA,
  RUN_HAN_BOPOMOFO,
  RUN_HAN_HANGUL
};

// A set of scripts, one bit per script number (164 scripts fit in 192 bits).
struct ScriptSet {
  uint32_t words[6];

  bool has(unsigned script) const { return (words[script / 32] >> (script % 32)) & 1u; }
  bool intersects(const ScriptSet &other) const {
    uint32_t any = 0;
    for (unsigned i = 0; i < 6; i++) any |= words[i] & other.words[i];
    return any != 0;
  }
  void intersect(const ScriptSet &other) {
    for (unsigned i = 0; i < 6; i++) words[i] &= other.words[i];
  }
};
static_assert(SCRIPT_COUNT <= 6 * 32);

// The state a run enters when a character of `script` starts it (or, in
// RUN_MAP, re-anchors it); RUN_MAP when the script is not one of the four
// East Asian ones.
RunState state_for_script(unsigned script) {
  switch (script) {
    case SCRIPT_HAN:
      return RunState::RUN_HAN_PENDING;
    case SCRIPT_HIRAGANA:
    case SCRIPT_KATAKANA:
      return RunState::RUN_HAN_KANA;
    case SCRIPT_BOPOMOFO:
      return RunState::RUN_HAN_BOPOMOFO;
    case SCRIPT_HANGUL:
      return RunState::RUN_HAN_HANGUL;
    default:
      return RunState::RUN_MAP;
  }
}

// After Han alone, the first character that is not Han decides which
// companion script the run uses: kana, Hangul or Bopomofo, never two of
// them. A character compatible with several stays undecided; one compatible
// with none ends the run, unless it is usable with Han itself (the
// parenthesized and circled ideographs, kanbun marks and CJK strokes are
// Common with the extension Han), which keeps the run as it is: such a
// character is accepted before Han, so it must be accepted after it too.
bool leave_han_pending(const ScriptSet &set, RunState *state) {
  const bool kana = set.has(SCRIPT_HIRAGANA) || set.has(SCRIPT_KATAKANA);
  const bool hangul = set.has(SCRIPT_HANGUL);
  const bool bopomofo = set.has(SCRIPT_BOPOMOFO);
  if (!kana && !hangul && !bopomofo) return set.has(SCRIPT_HAN);
  if (kana && !hangul && !bopomofo) {
    *state = RunState::RUN_HAN_KANA;
  } else if (hangul && !kana && !bopomofo) {
    *state = RunState::RUN_HAN_HANGUL;
  } else if (bopomofo && !kana && !hangul) {
    *state = RunState::RUN_HAN_BOPOMOFO;
  }
  return true;
}

// Which run of ten decimal digits the Nd character c belongs to: 1 for the
// ASCII digits, otherwise the index in digit_run_ends of its run's last digit.
unsigned digit_set_of(uint32_t c) {
  if (c <= 0x39) return 1;
  unsigned lo = 1, hi = UCD_DIGIT_RUN_COUNT;  // search [lo, hi] for the first end >= c
  while (lo < hi) {
    unsigned mid = lo + (hi - lo) / 2;
    if (digit_run_ends[mid] < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

bool script_run_check(const uint8_t *start, const uint8_t *end, bool utf) {
  if (start >= end) return true;
  const uint8_t *p = start;
  uint32_t c;
  unsigned units = read_char(p, utf, &c);
  if (p + units >= end) return true;  // a single character

  RunState state = RunState::RUN_UNSET;
  unsigned required_digits = 0;
  ScriptSet required = {};
  for (;;) {
    const code_point_record &r = unicode_record_of(c);
    const unsigned script = r.script_id;
    if (script == SCRIPT_UNKNOWN) return false;
    const unsigned scx = r.scx_bidi & SCX_SET_MASK;
    if (scx != 0 || (script != SCRIPT_COMMON && script != SCRIPT_INHERITED)) {
      ScriptSet set = {};
      memcpy(set.words, script_ext_sets + scx, SCRIPT_EXT_SET_WORDS * sizeof(uint32_t));
      if (script != SCRIPT_COMMON && script != SCRIPT_INHERITED) {
        set.words[script / 32] |= 1u << (script % 32);
      }
      switch (state) {
        case RunState::RUN_UNSET:
          state = state_for_script(script);
          if (state == RunState::RUN_MAP) required = set;
          break;
        case RunState::RUN_HAN_PENDING:
          if (script != SCRIPT_HAN && !leave_han_pending(set, &state)) return false;
          break;
        case RunState::RUN_HAN_KANA:
          if (!set.has(SCRIPT_HAN) && !set.has(SCRIPT_HIRAGANA) && !set.has(SCRIPT_KATAKANA)) {
            return false;
          }
          break;
        case RunState::RUN_HAN_BOPOMOFO:
          if (!set.has(SCRIPT_HAN) && !set.has(SCRIPT_BOPOMOFO)) return false;
          break;
        case RunState::RUN_HAN_HANGUL:
          if (!set.has(SCRIPT_HAN) && !set.has(SCRIPT_HANGUL)) return false;
          break;
        case RunState::RUN_MAP:
          if (!set.intersects(required)) return false;
          state = state_for_script(script);
          if (state == RunState::RUN_MAP) required.intersect(set);
          break;
      }
    }
    if (r.category == CAT_ND) {
      const unsigned digits = digit_set_of(c);
      if (required_digits == 0) {
        required_digits = digits;
      } else if (digits != required_digits) {
        return false;
      }
    }
    p += units;
    if (p >= end) return true;
    units = read_char(p, utf, &c);
  }
}

}  // namespace tavix
