// SPDX-License-Identifier: BSD-3-Clause
// The lazy DFA (automaton_dfa.h): the cache in the match data block, the
// step that builds a state from the one before it, and the forward and
// reverse scans.
//
// A state in the arena is 2 + symbols + threads words: its hash; its look
// flags (bits 0-7), match flags (bits 8-15) and thread count (bits 16-31);
// the successor for each symbol (0 while unknown); then its threads.
#include "automaton/automaton_dfa.h"

#include <cstring>

#include "chars/char_tables.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "tavix.h"

namespace tavix {

namespace {

constexpr size_t CACHE_BYTES_MAX = 256 * 1024;
constexpr uint32_t ARENA_WORDS_MIN = 192;

constexpr uint32_t ST_MATCH = 0x01;    // the step into this state saw the match node
constexpr uint32_t ST_MATCHED = 0x02;  // forward: some step so far saw it (no new starts)
constexpr uint32_t ST_EMPTY = 0x04;    // no thread is alive
constexpr uint32_t ST_DEAD = 0x08;     // no thread is alive and none can start: the scan is over

constexpr uint32_t NO_STATE = 0;
constexpr uint32_t GIVE_UP_STATE = 0xFFFFFFFF;

inline uint32_t state_look(const uint32_t *s) {
  return s[1] & 0xFF;
}
inline uint32_t state_flags(const uint32_t *s) {
  return (s[1] >> 8) & 0xFF;
}
inline uint32_t state_count(const uint32_t *s) {
  return s[1] >> 16;
}

void release_cache(MatchDataCache *head, const MemoryFunctions &) {
  auto *c = reinterpret_cast<AutomatonCache *>(head);
  const MemoryFunctions memory = c->memory;
  nfa_result_free(&c->nfa, memory);
  memory.free(c);
}

void side_clear(DfaSide *d) {
  d->used = 1;
  d->states = 0;
  std::memset(d->table, 0, sizeof(uint32_t) * (d->table_mask + 1));
  std::memset(d->start_states, 0, sizeof d->start_states);
}

uint32_t hash_state(uint32_t look_flags, const uint32_t *nodes, uint32_t count) {
  uint32_t h = 2166136261u ^ look_flags;
  for (uint32_t i = 0; i < count; i++) h = (h ^ nodes[i]) * 16777619u;
  return h == 0 ? 1 : h;
}

// Finds or adds the state; NO_STATE when the arena or the table is full.
uint32_t intern(const AutomatonCache *c, DfaSide *d, uint32_t look, uint32_t flags,
                const uint32_t *nodes, uint32_t count) {
  const uint32_t word1 = look | (flags << 8) | (count << 16);
  const uint32_t h = hash_state(word1, nodes, count);
  const uint32_t symbols = c->class_count + 1;
  uint32_t slot = h & d->table_mask;
  for (;;) {
    const uint32_t at = d->table[slot];
    if (at == 0) break;
    const uint32_t *s = d->arena + at;
    if (s[0] == h && s[1] == word1 &&
        std::memcmp(s + 2 + symbols, nodes, sizeof(uint32_t) * count) == 0)
      return at;
    slot = (slot + 1) & d->table_mask;
  }
  const uint32_t size = 2 + symbols + count;
  if (d->arena_words - d->used < size || (d->states + 1) * 2 > d->table_mask + 1) return NO_STATE;
  const uint32_t at = d->used;
  d->used += size;
  d->states++;
  uint32_t *s = d->arena + at;
  s[0] = h;
  s[1] = word1;
  std::memset(s + 2, 0, sizeof(uint32_t) * symbols);
  std::memcpy(s + 2 + symbols, nodes, sizeof(uint32_t) * count);
  d->table[slot] = at;
  return at;
}

// Interns, clearing the arena when it is full; GIVE_UP_STATE when clearing
// comes too often for the units scanned or a state cannot fit at all.
uint32_t intern_or_clear(AutomatonCache *c, DfaSide *d, uint32_t look, uint32_t flags,
                         const uint32_t *nodes, uint32_t count, size_t scanned) {
  uint32_t at = intern(c, d, look, flags, nodes, count);
  if (at != NO_STATE) return at;
  if (d->clears > 0 && scanned - d->clear_position < size_t{16} * d->states) return GIVE_UP_STATE;
  side_clear(d);
  d->clears++;
  d->clear_position = scanned;
  at = intern(c, d, look, flags, nodes, count);
  return at == NO_STATE ? GIVE_UP_STATE : at;
}

inline bool in_set(const uint32_t *bits, unsigned b) {
  return ((bits[b / 32] >> (b % 32)) & 1u) != 0;
}

bool assertion_holds(const AutomatonCache *c, unsigned kind, uint32_t left, uint32_t right,
                     uint32_t position) {
  switch (kind) {
    case AS_SUBJECT_START:
      return (left & LK_EDGE) != 0;
    case AS_SEARCH_START:
      return (position & PK_SEARCH_START) != 0;
    case AS_SUBJECT_END:
      return (right & LK_EDGE) != 0;
    case AS_END_OR_NL:
      return (right & LK_EDGE) != 0 || (position & PK_FINAL_NL) != 0;
    case AS_DOLLAR:
      return !c->not_eol && ((right & LK_EDGE) != 0 || (position & PK_FINAL_NL) != 0);
    case AS_DOLLAR_END:
      return !c->not_eol && (right & LK_EDGE) != 0;
    case AS_DOLLAR_ML:
      return (right & LK_EDGE) != 0 ? !c->not_eol : (right & LK_NL) != 0;
    case AS_CARET:
      return (left & LK_EDGE) != 0 && !c->not_bol;
    case AS_CARET_ML:
      if ((left & LK_EDGE) != 0) return !c->not_bol;
      if ((right & LK_EDGE) != 0 && !c->alt_caret) return false;
      return (left & LK_NL) != 0;
    case AS_BOUNDARY:
      return ((left ^ right) & LK_WORD) != 0;
    case AS_NON_BOUNDARY:
      return ((left ^ right) & LK_WORD) == 0;
    case AS_RIGHT_NOT_LF:
      return (right & LK_LF) == 0;
    default:
      return false;
  }
}

// The state after `state` on `symbol` (a unit, or 256 for the subject's
// end) at a position with the flags `position`. Caches the transition when
// the position has no flags of its own.
uint32_t step(AutomatonCache *c, DfaSide *d, uint32_t state, unsigned symbol, uint32_t position,
              size_t scanned) {
  const uint32_t *s = d->arena + state;
  const uint32_t symbols = c->class_count + 1;
  const uint32_t count = state_count(s);
  const uint32_t flags = state_flags(s);
  const uint32_t own_look = state_look(s);
  const uint32_t symbol_look = symbol == 256 ? LK_EDGE : c->look[symbol];
  const uint32_t left = d->reverse ? symbol_look : own_look;
  const uint32_t right = d->reverse ? own_look : symbol_look;
  const NfaNode *nodes = d->nodes;
  const uint32_t(*sets)[8] = c->nfa.sets;

  uint32_t visited = 0;  // members of the sparse set
  uint32_t moved = 0;    // threads of the next state (dense2)
  bool matched = false;
  bool cut = false;

  // The thread for a new start, behind all others.
  const bool may_start = !d->reverse && !c->anchored && (flags & ST_MATCHED) == 0 &&
                         (right & LK_CONT) == 0 &&
                         !(c->crlf_skip && (left & LK_CR) != 0 && (right & LK_LF) != 0 &&
                           (position & PK_SEARCH_START) == 0);
  const uint32_t *kernel = s + 2 + symbols;
  const uint32_t roots = count + (may_start ? 1 : 0);
  for (uint32_t r = 0; r < roots && !cut; r++) {
    uint32_t top = 0;
    c->stack[top++] = r < count ? kernel[r] : d->start_node;
    while (top > 0) {
      const uint32_t n = c->stack[--top];
      const uint32_t at = c->sparse[n];
      if (at < visited && c->dense[at] == n) continue;
      c->sparse[n] = visited;
      c->dense[visited++] = n;
      const NfaNode &node = nodes[n];
      switch (node.kind) {
        case NK_EMPTY:
          c->stack[top++] = node.out;
          break;
        case NK_SPLIT:
          c->stack[top++] = node.out2;
          c->stack[top++] = node.out;
          break;
        case NK_ASSERT:
          if (assertion_holds(c, node.arg, left, right, position)) c->stack[top++] = node.out;
          break;
        case NK_MATCH:
          matched = true;
          if (!d->reverse) {
            cut = true;
            top = 0;
          }
          break;
        default:  // NK_BYTES
          if (symbol != 256 && in_set(sets[node.set], symbol)) {
            const uint32_t t = node.out;
            const uint32_t at2 = c->sparse2[t];
            if (!(at2 < moved && c->dense2[at2] == t)) {
              c->sparse2[t] = moved;
              c->dense2[moved++] = t;
            }
          }
          break;
      }
    }
  }
  uint32_t next_flags = (matched ? ST_MATCH : 0) | (moved == 0 ? ST_EMPTY : 0);
  if (!d->reverse && (matched || (flags & ST_MATCHED) != 0)) next_flags |= ST_MATCHED;
  if (moved == 0 && (d->reverse || c->anchored || (next_flags & ST_MATCHED) != 0))
    next_flags |= ST_DEAD;
  const uint32_t clears = d->clears;
  const uint32_t next = intern_or_clear(c, d, symbol_look, next_flags, c->dense2, moved, scanned);
  // After a clear the old state is gone: nothing to remember it in.
  if (next != GIVE_UP_STATE && position == 0 && d->clears == clears) {
    const uint32_t cls = symbol == 256 ? c->class_count : c->byte_class[symbol];
    d->arena[state + 2 + cls] = next;
  }
  return next;
}

uint32_t start_state(AutomatonCache *c, DfaSide *d, uint32_t look, size_t scanned) {
  if (d->start_states[look] != 0) return d->start_states[look];
  uint32_t kernel[1] = {d->start_node};
  const bool empty = !d->reverse && !c->anchored;
  const uint32_t at =
      intern_or_clear(c, d, look, empty ? ST_EMPTY : 0, kernel, empty ? 0 : 1, scanned);
  if (at != GIVE_UP_STATE) d->start_states[look] = at;
  return at;
}

void compute_classes(AutomatonCache *c) {
  unsigned cls = 0;
  for (unsigned b = 0; b < 256; b++) {
    bool boundary = b == 0;
    if (!boundary && c->look[b] != c->look[b - 1]) boundary = true;
    for (uint32_t i = 0; !boundary && i < c->nfa.set_count; i++)
      if (in_set(c->nfa.sets[i], b) != in_set(c->nfa.sets[i], b - 1)) boundary = true;
    if (boundary && b != 0) cls++;
    c->byte_class[b] = static_cast<uint8_t>(cls);
  }
  c->class_count = cls + 1;
}

void compute_looks(AutomatonCache *c, const tavix_code *code) {
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  for (unsigned b = 0; b < 256; b++) {
    uint8_t f = 0;
    if ((code->tables[CTYPES_OFFSET + b] & CTYPE_WORD) != 0 && (!utf || b < 0x80)) f |= LK_WORD;
    if (b == 0x0D) f |= LK_CR;
    if (b == 0x0A) f |= LK_LF;
    if (utf && is_continuation(static_cast<uint8_t>(b))) f |= LK_CONT;
    bool nl = false;
    switch (code->newline) {
      case TAVIX_NL_CR:
        nl = b == 0x0D;
        break;
      case TAVIX_NL_LF:
        nl = b == 0x0A;
        break;
      case TAVIX_NL_NUL:
        nl = b == 0;
        break;
      case TAVIX_NL_ANYCRLF:
        nl = b == 0x0A || b == 0x0D;
        break;
      case TAVIX_NL_ANY:
        nl = (b >= 0x0A && b <= 0x0D) || (!utf && b == 0x85);
        break;
      default:
        break;
    }
    if (nl) f |= LK_NL;
    c->look[b] = f;
  }
}

bool same_pattern(const AutomatonCache *c, const tavix_code *code, bool anchor_end) {
  return c->code == code && c->anchor_end == anchor_end &&
         c->effective_options == code->effective_options && c->newline == code->newline &&
         c->bsr == code->bsr && c->program_size == code->program_size() &&
         std::memcmp(c->program_copy, code->program(), c->program_size) == 0 &&
         c->tables == code->tables &&
         (code->tables == builtin_tables ||
          std::memcmp(c->program_copy + c->program_size, code->tables, SHARED_TABLES_LENGTH) == 0);
}

void side_init(DfaSide *d, const NfaNode *nodes, uint32_t count, uint32_t start, bool reverse,
               uint32_t *arena, uint32_t arena_words, uint32_t *table, uint32_t table_slots) {
  d->nodes = nodes;
  d->node_count = count;
  d->start_node = start;
  d->reverse = reverse;
  d->arena = arena;
  d->arena_words = arena_words;
  d->table = table;
  d->table_mask = table_slots - 1;
  d->clears = 0;
  d->clear_position = 0;
  side_clear(d);
}

size_t align8(size_t n) {
  return (n + 7) & ~size_t{7};
}

}  // namespace

int automaton_cache_for(tavix_match_data *md, const tavix_code *code, bool anchor_end,
                        bool anchored, uint32_t options, size_t heap_limit_bytes,
                        AutomatonCache **out) {
  auto *c = reinterpret_cast<AutomatonCache *>(*match_data_cache(md));
  if (c == nullptr || !same_pattern(c, code, anchor_end)) {
    if (c != nullptr) {
      release_cache(&c->head, md->memory);
      *match_data_cache(md) = nullptr;
    }
    NfaResult nfa;
    const int rc = nfa_build(code, anchor_end, md->memory, &nfa);
    if (rc != 0) {
      nfa_result_free(&nfa, md->memory);
      return rc < 0 ? rc : 1;
    }
    const uint32_t nodes =
        nfa.forward_count > nfa.reverse_count ? nfa.forward_count : nfa.reverse_count;
    const size_t program_size = code->program_size();
    size_t budget = heap_limit_bytes / 2 < CACHE_BYTES_MAX ? heap_limit_bytes / 2 : CACHE_BYTES_MAX;
    const size_t fixed = align8(sizeof(AutomatonCache)) +
                         align8(program_size + SHARED_TABLES_LENGTH) +
                         align8(sizeof(uint32_t) * 5 * (nodes + 1));
    // Each side: an arena of words and a table of a quarter as many slots.
    size_t per_side = budget > fixed ? (budget - fixed) / 2 : 0;
    uint32_t slots = 16;
    while (sizeof(uint32_t) * (slots * 2 * 5) <= per_side && slots < (1u << 24)) slots *= 2;
    const uint32_t arena_words = static_cast<uint32_t>(slots * 4);
    if (arena_words < ARENA_WORDS_MIN || arena_words < 4 * (2 + 257 + nodes)) {
      nfa_result_free(&nfa, md->memory);
      return 1;
    }
    const size_t side_bytes = sizeof(uint32_t) * (size_t{arena_words} + slots);
    const size_t total = fixed + 2 * side_bytes;
    auto *block = static_cast<uint8_t *>(md->memory.alloc(total));
    if (block == nullptr) {
      nfa_result_free(&nfa, md->memory);
      return TAVIX_RC_NO_MEMORY;
    }
    c = reinterpret_cast<AutomatonCache *>(block);
    std::memset(c, 0, sizeof *c);
    c->head.release = release_cache;
    c->memory = md->memory;
    c->bytes = total;
    c->code = code;
    c->tables = code->tables;
    uint8_t *p = block + align8(sizeof(AutomatonCache));
    c->program_copy = p;
    c->program_size = program_size;
    std::memcpy(p, code->program(), program_size);
    std::memcpy(p + program_size, code->tables, SHARED_TABLES_LENGTH);
    p += align8(program_size + SHARED_TABLES_LENGTH);
    auto *words = reinterpret_cast<uint32_t *>(p);
    c->scratch_nodes = nodes + 1;
    c->sparse = words;
    c->dense = words + (nodes + 1);
    c->sparse2 = words + 2 * (nodes + 1);
    c->dense2 = words + 3 * (nodes + 1);
    c->stack = words + 4 * (nodes + 1);
    words += 5 * (nodes + 1);
    words = reinterpret_cast<uint32_t *>(block + fixed);
    // Sparse sets may hold any values: reading them is always bounded.
    std::memset(c->sparse, 0, sizeof(uint32_t) * 5 * (nodes + 1));
    c->effective_options = code->effective_options;
    c->newline = code->newline;
    c->bsr = code->bsr;
    c->anchor_end = anchor_end;
    c->usable = true;
    c->nfa = nfa;
    for (uint32_t k = 0; k < nfa.forward_count; k++) {
      if (nfa.forward[k].kind != NK_ASSERT) continue;
      const unsigned a = nfa.forward[k].arg;
      if (a == AS_SEARCH_START) c->uses_search_start = true;
      if (a == AS_END_OR_NL || a == AS_DOLLAR) c->uses_final_nl = true;
    }
    compute_looks(c, code);
    compute_classes(c);
    side_init(&c->forward, nfa.forward, nfa.forward_count, nfa.forward_start, false, words,
              arena_words, words + arena_words, slots);
    words += arena_words + slots;
    side_init(&c->reverse, nfa.reverse, nfa.reverse_count, nfa.reverse_start, true, words,
              arena_words, words + arena_words, slots);
    c->state_key = 0xFFFFFFFF;
    *match_data_cache(md) = &c->head;
  }
  // The states depend on the anchoring and the line options of the call.
  const bool crlf_skip = (code->code_flags & CF_HAS_CR_OR_LF) == 0 &&
                         (code->newline == TAVIX_NL_CRLF || code->newline == TAVIX_NL_ANY ||
                          code->newline == TAVIX_NL_ANYCRLF);
  const uint32_t key = (anchored ? 1u : 0u) | ((options & TAVIX_NOT_BEGIN_LINE) != 0 ? 2u : 0u) |
                       ((options & TAVIX_NOT_END_LINE) != 0 ? 4u : 0u);
  if (key != c->state_key) {
    c->anchored = anchored;
    c->not_bol = (options & TAVIX_NOT_BEGIN_LINE) != 0;
    c->not_eol = (options & TAVIX_NOT_END_LINE) != 0;
    c->crlf_skip = crlf_skip;
    c->alt_caret = (code->effective_options & TAVIX_ALT_CARET) != 0;
    side_clear(&c->forward);
    side_clear(&c->reverse);
    c->state_key = key;
  }
  c->forward.clears = c->reverse.clears = 0;
  c->forward.clear_position = c->reverse.clear_position = 0;
  *out = c;
  return 0;
}

int dfa_scan_forward(AutomatonCache *c, const ScanInput &in, SkipFunction skip, void *skip_data,
                     size_t *end) {
  DfaSide *d = &c->forward;
  const uint8_t *const subject = in.subject;
  const size_t length = in.length;
  const uint32_t *const arena = d->arena;
  const uint8_t *const byte_class = c->byte_class;
  size_t i = in.start_offset;
  uint32_t look = i == 0 ? LK_EDGE : c->look[subject[i - 1]];
  uint32_t s = start_state(c, d, look, 0);
  if (s == GIVE_UP_STATE) return SCAN_GIVE_UP;
  size_t last = SIZE_MAX;
  // Positions with flags of their own are stepped without the transition
  // table; between them the loop only follows it.
  const size_t nl1 = in.final_nl, nl2 = in.final_nl2;
  // A state without threads stops the loop for the prefilter only while
  // the prefilter pays: a scan whose skips move too little stops asking.
  uint32_t special = (ST_MATCH | ST_DEAD | (skip != nullptr ? ST_EMPTY : 0)) << 8;
  size_t skips = 0, skipped = 0;
  for (;;) {
    size_t stop = length;
    if (nl1 >= i && nl1 < stop) stop = nl1;
    if (nl2 >= i && nl2 < stop) stop = nl2;
    // The start offset matters to \G and to the CR LF rule only.
    if (i == in.start_offset && (c->uses_search_start || c->crlf_skip)) stop = i;
    bool leave = false, jumped = false;
    while (i < stop) {
      uint32_t n = arena[s + 2 + byte_class[subject[i]]];
      if (n == 0) {
        n = step(c, d, s, subject[i], 0, i - in.start_offset);
        if (n == GIVE_UP_STATE) return SCAN_GIVE_UP;
      }
      s = n;
      i++;
      const uint32_t w = arena[s + 1];
      if ((w & special) == 0) continue;
      if ((w & (ST_MATCH << 8)) != 0) last = i - 1;
      if ((w & (ST_DEAD << 8)) != 0) {
        leave = true;
        break;
      }
      if ((w & special & (ST_EMPTY << 8)) != 0 && i < length) {
        const uint8_t *p = skip(skip_data, subject + i);
        if (p == nullptr) {
          leave = true;
          break;
        }
        skips++;
        skipped += static_cast<size_t>(p - (subject + i));
        if (skips >= 32 && skipped < 8 * skips) special &= ~(ST_EMPTY << 8);
        if (p > subject + i) {
          i = static_cast<size_t>(p - subject);
          s = start_state(c, d, c->look[subject[i - 1]], i - in.start_offset);
          if (s == GIVE_UP_STATE) return SCAN_GIVE_UP;
          jumped = true;  // past the special positions, maybe
          break;
        }
      }
    }
    if (leave) break;
    if (jumped) continue;
    const uint32_t position =
        (i == in.start_offset ? PK_SEARCH_START : 0u) | (i == nl1 || i == nl2 ? PK_FINAL_NL : 0u);
    if (i == length) {
      const uint32_t n = step(c, d, s, 256, position, i - in.start_offset);
      if (n == GIVE_UP_STATE) return SCAN_GIVE_UP;
      if ((state_flags(arena + n) & ST_MATCH) != 0) last = i;
      break;
    }
    const uint32_t n = step(c, d, s, subject[i], position, i - in.start_offset);
    if (n == GIVE_UP_STATE) return SCAN_GIVE_UP;
    s = n;
    i++;
    const uint32_t w = arena[s + 1];
    if ((w & (ST_MATCH << 8)) != 0) last = i - 1;
    if ((w & (ST_DEAD << 8)) != 0) break;
    if ((w & special & (ST_EMPTY << 8)) != 0 && i < length) {
      const uint8_t *p = skip(skip_data, subject + i);
      if (p == nullptr) break;
      if (p > subject + i) {
        i = static_cast<size_t>(p - subject);
        s = start_state(c, d, c->look[subject[i - 1]], i - in.start_offset);
        if (s == GIVE_UP_STATE) return SCAN_GIVE_UP;
      }
    }
  }
  if (last == SIZE_MAX) return SCAN_NONE;
  *end = last;
  return SCAN_FOUND;
}

int dfa_scan_reverse(AutomatonCache *c, const ScanInput &in, size_t end, size_t *start) {
  DfaSide *d = &c->reverse;
  const uint8_t *const subject = in.subject;
  const bool utf = (c->effective_options & TAVIX_UTF) != 0;
  size_t i = end;
  uint32_t look = i == in.length ? LK_EDGE : c->look[subject[i]];
  uint32_t s = start_state(c, d, look, 0);
  if (s == GIVE_UP_STATE) return SCAN_GIVE_UP;
  size_t best = SIZE_MAX;
  for (;;) {
    const uint32_t position = (i == in.start_offset ? PK_SEARCH_START : 0u) |
                              (i == in.final_nl || i == in.final_nl2 ? PK_FINAL_NL : 0u);
    const unsigned symbol = i == 0 ? 256u : subject[i - 1];
    uint32_t n;
    if (position != 0 || symbol == 256) {
      n = step(c, d, s, symbol, position, end - i);
    } else {
      n = d->arena[s + 2 + c->byte_class[symbol]];
      if (n == 0) n = step(c, d, s, symbol, 0, end - i);
    }
    if (n == GIVE_UP_STATE) return SCAN_GIVE_UP;
    if ((state_flags(d->arena + n) & ST_MATCH) != 0) {
      const bool boundary = !utf || i == in.length || !is_continuation(subject[i]);
      const bool inside_crlf = c->crlf_skip && i > in.start_offset && i < in.length &&
                               subject[i - 1] == 0x0D && subject[i] == 0x0A;
      if (boundary && !inside_crlf) best = i;
    }
    if (i == in.start_offset) break;
    s = n;
    i--;
    if (state_count(d->arena + s) == 0) break;
  }
  if (best == SIZE_MAX) return SCAN_NONE;
  *start = best;
  return SCAN_FOUND;
}

}  // namespace tavix
