// SPDX-License-Identifier: BSD-3-Clause
// Early-fail words: a repeat of a single item (*, + and their lazy and
// possessive forms) near the start of a pattern remembers where it has
// already been explored, so that later attempts, or later paths of the same
// attempt, that reach it there fail at once instead of exploring it again.
//
// Why that is sound. A repeat of one-character items that starts at P runs
// to the end E of the run of matching characters, wherever in [P, E] it
// starts; a later entry at P' in [P, E] tries the continuation at a subset
// of the positions the entry at P tried (greedy: E down to P' + min; lazy:
// P' + min up to where the entry at P stopped; possessive: E alone). When
// the continuation's outcome depends only on the position it starts from,
// and the entry at P found no match, neither can the entry at P'. The
// selection therefore leaves out every pattern in which the continuation
// sees more than the position: back references and conditions (they read
// captures), recursion (the same item under another continuation), \K,
// callouts, marks and the backtracking verbs (they observe or cut the
// search). Only groups that run once are entered, so a repeat is never
// re-entered while its own exploration is still open. Atomic groups cut a
// repeat's exploration short; that keeps greedy and possessive forms sound
// (the first inner success seen from P is the first seen from P') but not
// lazy ones, which are not chosen inside atomic groups.
//
// Kinds:
//  - skip: the first repeat of a single-alternative path with nothing but
//    zero-width items before it. Its word holds where it stopped in this
//    attempt (the attempt start until it ran); a failed attempt advances
//    from there, since every start up to it would retry a subset.
//  - fail: a repeat that every path reaches at one fixed offset from the
//    attempt start. Its entries come at increasing positions, so an entry
//    at or before the last end lies in the last range explored.
//  - range: any other chosen repeat: two words, the end and the start of
//    the last range; an entry inside it fails.
// The words are cleared once per call (positions only grow during a call).
// Anchored patterns make one attempt, and start optimisation being off
// keeps every attempt as the interpreter runs it: no words then.
#include "chars/utf8.h"
#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

constexpr int MAX_DEPTH = 4;        // nested groups entered
constexpr int32_t VARIES = -1;      // a width that is not fixed
constexpr int32_t NOT_SIMPLE = -2;  // not a single-character item or assertion

const uint8_t *closing_item(const uint8_t *p) {
  const uint8_t *end = p;
  do end += get_link(end);
  while (*end == OPC_OR);
  return end;
}

bool ends_alternative(uint8_t op) {
  return op == OPC_OR || (op >= OPC_GROUP_END && op <= OPC_GROUP_END_REPEAT_POSS) || op == OPC_STOP;
}

// A group that runs once, entered by the walk.
bool plain_group(const uint8_t *p) {
  const uint8_t op = *p;
  return (op == OPC_GROUP || op == OPC_CAPTURE || op == OPC_ATOMIC) &&
         *closing_item(p) == OPC_GROUP_END;
}

bool lookaround(uint8_t op) {
  return op == OPC_AHEAD || op == OPC_AHEAD_NEG || op == OPC_BEHIND || op == OPC_BEHIND_NEG;
}

// Whether early fail is sound for the pattern at all (see the top).
bool pattern_allows(const Gen &g) {
  const uint32_t popts = g.code->effective_options;
  if ((popts & (TAVIX_ANCHOR_START | TAVIX_NO_START_OPT)) != 0) return false;
  if ((g.code->code_flags & CF_HAS_ACCEPT) != 0) return false;
  const uint8_t *p = g.program;
  const uint8_t *end = g.program + g.code->program_size();
  for (; p < end && *p != OPC_STOP; p = next_item(p, g.utf)) {
    const uint8_t op = *p;
    if (op == OPC_RESET_START || (op >= OPC_BACKREF && op <= OPC_CALLOUT_TEXT) ||
        op == OPC_CONDITIONAL || op == OPC_CONDITIONAL_EMPTYOK || op == OPC_STEP_BACK_VAR ||
        (op >= OPC_VERB_MARK && op <= OPC_VERB_ACCEPT_ASSERT && op != OPC_VERB_FAIL))
      return false;
  }
  return true;
}

// Units one character of a repeat or single item takes: the literal's
// encoding, one unit outside UTF mode, VARIES otherwise.
int32_t char_width(const Gen &g, unsigned family, const uint8_t *operand) {
  if (family == CHAR_FAMILY_TYPE) {
    if (*operand == OPC_LINE_BREAK || *operand == OPC_GRAPHEME) return VARIES;
    return g.utf ? VARIES : 1;
  }
  if (!g.utf) return 1;
  if (family == CHAR_FAMILY_LIT) return static_cast<int32_t>(1 + utf8_continuation_count(*operand));
  return VARIES;
}

int32_t times(int32_t width, uint32_t count) {
  if (width < 0 || count > 65535) return VARIES;
  return width * static_cast<int32_t>(count);
}

// The width of the single-character item or simple assertion at p (VARIES
// when it is not fixed), with *next after it; NOT_SIMPLE for anything else.
int32_t simple_width(const Gen &g, const uint8_t *p, const uint8_t **next) {
  const uint8_t op = *p;
  *next = next_item(p, g.utf);
  if (is_position_test(op)) return 0;
  if (is_type_opcode(op)) return char_width(g, CHAR_FAMILY_TYPE, p);
  if (op >= OPC_LIT && op <= OPC_NOT_LIT_NC)
    return char_width(g, op == OPC_LIT ? CHAR_FAMILY_LIT : CHAR_FAMILY_NOT_LIT, p + 1);
  if (op >= OPC_LIT_STAR && op <= OPC_CTYPE_POSS_UPTO) {
    const CharRepeat r = decode_char_repeat(p);
    return r.min == r.max ? times(char_width(g, r.family, r.operand), r.min) : VARIES;
  }
  if (op == OPC_BITSET || op == OPC_BITSET_NEG || op == OPC_WIDE_SET) {
    RepShape s;
    read_class_quantifier(*next, s, next);
    return s.min == s.max ? times(g.utf ? VARIES : 1, s.min) : VARIES;
  }
  return NOT_SIMPLE;
}

int32_t group_width(const Gen &g, const uint8_t *p, int depth);

// The width of the items from q to the end of their alternative (*end), or
// VARIES.
int32_t sequence_width(const Gen &g, const uint8_t *q, const uint8_t **end, int depth) {
  int32_t total = 0;
  while (!ends_alternative(*q)) {
    int32_t w;
    if (plain_group(q) && depth < MAX_DEPTH) {
      w = group_width(g, q, depth + 1);
      const uint8_t *close = closing_item(q);
      q = close + opcode_length[*close];
    } else if (lookaround(*q)) {
      w = 0;
      const uint8_t *close = closing_item(q);
      q = close + opcode_length[*close];
    } else {
      w = simple_width(g, q, &q);
    }
    if (w < 0 || total > 65535) return VARIES;
    total += w;
  }
  *end = q;
  return total;
}

// The width of a group whose alternatives all have the same fixed width,
// else VARIES.
int32_t group_width(const Gen &g, const uint8_t *p, int depth) {
  int32_t width = VARIES;
  const uint8_t *q = p + opcode_length[*p];
  for (bool first = true;; first = false) {
    const uint8_t *end;
    const int32_t w = sequence_width(g, q, &end, depth);
    if (w < 0 || (!first && w != width)) return VARIES;
    width = w;
    if (*end != OPC_OR) return width;
    q = end + opcode_length[OPC_OR];
  }
}

// Whether the item at q is a repeat that may keep a word: * or + (lazy and
// possessive forms too) of a literal, negated literal, type other than \R
// and \X, or class. *next is after it, *lazy tells its form.
bool candidate(const Gen &g, const uint8_t *q, const uint8_t **next, bool *lazy) {
  const uint8_t op = *q;
  if (op >= OPC_LIT_STAR && op <= OPC_CTYPE_POSS_UPTO) {
    const CharRepeat r = decode_char_repeat(q);
    if (r.max != REPEAT_UNLIMITED || r.min > 1) return false;
    if (r.family == CHAR_FAMILY_TYPE &&
        (*r.operand == OPC_LINE_BREAK || *r.operand == OPC_GRAPHEME))
      return false;
    *next = next_item(q, g.utf);
    *lazy = r.kind == RepeatKind::lazy;
    return true;
  }
  if (op != OPC_BITSET && op != OPC_BITSET_NEG && op != OPC_WIDE_SET) return false;
  const uint8_t *quant = next_item(q, g.utf);
  switch (*quant) {
    case OPC_QUANT_STAR:
    case OPC_QUANT_PLUS:
    case OPC_QUANT_POSS_STAR:
    case OPC_QUANT_POSS_PLUS:
      *lazy = false;
      break;
    case OPC_QUANT_LAZY_STAR:
    case OPC_QUANT_LAZY_PLUS:
      *lazy = true;
      break;
    default:
      return false;
  }
  *next = quant + opcode_length[*quant];
  return true;
}

// The walk over the first alternatives of the pattern and of the groups it
// enters.
struct Walk {
  Gen &g;
  bool skip_ok = true;   // a single path with only zero-width items so far
  int32_t offset = 0;    // units from the attempt start, or VARIES
  int atomic_depth = 0;  // atomic groups around the current item
  bool stop = false;
};

void choose(Walk &w, const uint8_t *item) {
  Gen &g = w.g;
  EarlyFail &e = g.early[g.early_count++];
  e.item = item;
  e.word = g.early_words;
  const bool first_line = (g.code->effective_options & TAVIX_START_IN_FIRST_LINE) != 0;
  // The first line's end is checked at the attempt start the loop advances
  // from; a skip could pass it.
  if (w.skip_ok && !first_line)
    e.kind = EarlyFail::SKIP;
  else if (w.offset >= 0)
    e.kind = EarlyFail::FAIL;
  else
    e.kind = EarlyFail::RANGE;
  g.early_words += e.kind == EarlyFail::RANGE ? 2 : 1;
  if (g.early_count == EARLY_FAIL_MAX) w.stop = true;
}

void walk(Walk &w, const uint8_t *q, int depth) {
  const Gen &g = w.g;
  while (!w.stop && !ends_alternative(*q)) {
    const uint8_t *next;
    bool lazy = false;
    if (candidate(g, q, &next, &lazy) && !(lazy && w.atomic_depth > 0)) {
      choose(w, q);
      w.skip_ok = false;
      w.offset = VARIES;
      q = next;
      continue;
    }
    if (plain_group(q)) {
      if (depth == MAX_DEPTH) break;
      const uint8_t *close = closing_item(q);
      if (q[get_link(q)] == OPC_OR) w.skip_ok = false;
      const int32_t before = w.offset;
      const int32_t width = before >= 0 ? group_width(g, q, 0) : VARIES;
      const bool atomic = *q == OPC_ATOMIC;
      w.atomic_depth += atomic ? 1 : 0;
      walk(w, q + opcode_length[*q], depth + 1);
      w.atomic_depth -= atomic ? 1 : 0;
      w.offset = before >= 0 && width >= 0 ? before + width : VARIES;
      q = close + opcode_length[*close];
      continue;
    }
    if (lookaround(*q)) {
      const uint8_t *close = closing_item(q);
      q = close + opcode_length[*close];
      continue;
    }
    const int32_t width = simple_width(g, q, &next);
    if (width == NOT_SIMPLE) break;
    if (width != 0) w.skip_ok = false;
    w.offset = w.offset >= 0 && width >= 0 ? w.offset + width : VARIES;
    q = next;
  }
  // What lies beyond an item the walk cannot pass stays unvisited.
  if (!ends_alternative(*q)) w.stop = true;
}

intptr_t word_offset(const Gen &g, const EarlyFail &e, unsigned k) {
  return g.off_early + static_cast<intptr_t>(e.word + k) * W;
}

}  // namespace

void early_fail_select(Gen &g) {
  g.early_count = 0;
  g.early_words = 0;
  if (!pattern_allows(g)) return;
  Walk w{g};
  walk(w, g.program, 0);
}

const EarlyFail *early_fail_of(const Gen &g, const uint8_t *item) {
  for (unsigned i = 0; i < g.early_count; i++)
    if (g.early[i].item == item) return &g.early[i];
  return nullptr;
}

void gen_early_fail_reset(Gen &g) {
  for (unsigned i = 0; i < g.early_words; i++)
    mc_move(g.mc, MC_WORD, frame(g.off_early + static_cast<intptr_t>(i) * W), mc_imm(0));
}

void gen_early_fail_attempt(Gen &g) {
  if (g.early_count != 0 && g.early[0].kind == EarlyFail::SKIP)
    mc_move(g.mc, MC_WORD, frame(word_offset(g, g.early[0], 0)), mc_r(CUR));
}

intptr_t early_fail_restart_word(const Gen &g) {
  if (g.early_count != 0 && g.early[0].kind == EarlyFail::SKIP)
    return word_offset(g, g.early[0], 0);
  return g.off_ovector;
}

void gen_early_fail_entry(Gen &g, const EarlyFail &e) {
  mc_context *mc = g.mc;
  switch (e.kind) {
    case EarlyFail::SKIP:
      return;
    case EarlyFail::FAIL:
      gen_fail_if(g, MC_LESS_EQUAL, mc_r(CUR), frame(word_offset(g, e, 0)));
      return;
    case EarlyFail::RANGE: {
      const mc_operand end = frame(word_offset(g, e, 0));
      const mc_operand start = frame(word_offset(g, e, 1));
      mc_jump_rec *below = mc_compare_jump(mc, MC_LESS, mc_r(CUR), start);
      gen_fail_if(g, MC_LESS_EQUAL, mc_r(CUR), end);
      mc_bind(below, mc_label(mc));
      mc_move(mc, MC_WORD, start, mc_r(CUR));
      mc_move(mc, MC_WORD, end, mc_r(CUR));
      return;
    }
  }
}

void gen_early_fail_record(Gen &g, const EarlyFail &e) {
  mc_move(g.mc, MC_WORD, frame(word_offset(g, e, 0)), mc_r(CUR));
}

}  // namespace tavix
