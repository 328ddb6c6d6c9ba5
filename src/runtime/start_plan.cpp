// SPDX-License-Identifier: BSD-3-Clause
// Working out the start plan of a compiled program (see start_plan.h).
//
// Every fact is a promise about all matches, so each walk below is
// conservative: an item it does not understand ends what it was collecting
// (a prefix string is closed, a required run is cut), which only costs an
// optimisation.
#include "runtime/start_plan.h"

#include <cstring>

#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/char_repeat.h"
#include "compile/format.h"
#include "tavix.h"

namespace tavix {

namespace {

// Prefix sets may grow to LITERAL_MAX_STRINGS by alternation, but a caseless
// character or an optional item, which multiply the strings, only while the
// result stays within this many.
constexpr size_t MULTIPLY_MAX = 16;

bool is_closing(unsigned op) {
  return op >= OPC_GROUP_END && op <= OPC_GROUP_END_REPEAT_POSS;
}
bool is_assertion(unsigned op) {
  return op >= OPC_AHEAD && op <= OPC_BEHIND_NA;
}
// Groups whose alternatives consume what they match in place.
bool is_plain_group(unsigned op) {
  switch (op) {
    case OPC_ATOMIC:
    case OPC_SCRIPT_RUN_GROUP:
    case OPC_GROUP:
    case OPC_GROUP_POSS:
    case OPC_CAPTURE:
    case OPC_CAPTURE_POSS:
    case OPC_GROUP_EMPTYOK:
    case OPC_GROUP_POSS_EMPTYOK:
    case OPC_CAPTURE_EMPTYOK:
    case OPC_CAPTURE_POSS_EMPTYOK:
      return true;
    default:
      return false;
  }
}
// Items that match an empty string at a position without consuming it.
bool is_zero_width(unsigned op) {
  return op == OPC_RESET_START || is_position_test(op);
}

// The item after the whole group that opens at g.
const uint8_t *after_group(const uint8_t *g) {
  do g += get_link(g);
  while (*g == OPC_OR);
  return g + opcode_length[*g];
}

// The closing item of the group that opens at g.
const uint8_t *group_closing(const uint8_t *g) {
  do g += get_link(g);
  while (*g == OPC_OR);
  return g;
}

struct Context {
  const tavix_code *code;
  bool utf;
  bool ucp;
  const uint8_t *lcc;
};

// The character operand of a literal item whose character is the last byte
// its fixed length covers; returns the operand's first byte.
const uint8_t *char_operand(const uint8_t *item) {
  return item + opcode_length[*item] - 1;
}

// Byte strings a caseless or case-sensitive character can match as: up to
// eight of up to four units each.
struct Variants {
  unsigned count = 0;
  uint8_t length[8];
  uint8_t bytes[8][4];
  bool add(const uint8_t *b, unsigned n) {
    for (unsigned i = 0; i < count; i++)
      if (length[i] == n && std::memcmp(bytes[i], b, n) == 0) return true;
    if (count == 8) return false;
    length[count] = static_cast<uint8_t>(n);
    if (n != 0) std::memcpy(bytes[count], b, n);  // the empty variant has no bytes
    count++;
    return true;
  }
};

// The units the character at `operand` matches as, caseless or not, as the
// engine compares them. Returns false when there are too many to list.
bool char_variants(const Context &ctx, const uint8_t *operand, bool caseless, Variants *v) {
  uint32_t c;
  const unsigned n = read_char(operand, ctx.utf, &c);
  if (!caseless) return v->add(operand, n);
  if (c < 128 || (!ctx.utf && !ctx.ucp)) {
    // Compared through the lower-case table: every unit with the same
    // lower-case form.
    if (ctx.code->tables == builtin_tables) {
      const uint8_t u = static_cast<uint8_t>(c);
      const uint8_t f = table_flip(builtin_tables, c);
      return v->add(&u, 1) && v->add(&f, 1);
    }
    for (unsigned d = 0; d < 256; d++) {
      if (ctx.lcc[d] != ctx.lcc[c]) continue;
      const uint8_t u = static_cast<uint8_t>(d);
      if (!v->add(&u, 1)) return false;
    }
    return true;
  }
  const uint32_t other = other_case_of(c);
  uint8_t buffer[6];
  if (ctx.utf) {
    if (!v->add(buffer, utf8_encode(c, buffer))) return false;
    return other == c || v->add(buffer, utf8_encode(other, buffer));
  }
  const uint8_t u = static_cast<uint8_t>(c);
  if (!v->add(&u, 1)) return false;
  if (other != c && other < 256) {
    const uint8_t o = static_cast<uint8_t>(other);
    return v->add(&o, 1);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Literal prefixes
// ---------------------------------------------------------------------------

// The strings collected so far; an open string may still grow. Copies
// and unions move only the strings in use.
struct Strings {
  unsigned count = 0;
  uint8_t length[LITERAL_MAX_STRINGS];
  bool open[LITERAL_MAX_STRINGS];
  uint8_t bytes[LITERAL_MAX_STRINGS][LITERAL_MAX_LENGTH];

  bool any_open() const {
    for (unsigned i = 0; i < count; i++)
      if (open[i]) return true;
    return false;
  }
  void close_all() {
    for (unsigned i = 0; i < count; i++) open[i] = false;
  }
  // Appends string i of `from`; false when the set is full.
  bool take(const Strings &from, unsigned i) {
    if (count == LITERAL_MAX_STRINGS) return false;
    length[count] = from.length[i];
    open[count] = from.open[i];
    std::memcpy(bytes[count], from.bytes[i], from.length[i]);
    count++;
    return true;
  }
  void assign(const Strings &from) {
    count = 0;
    for (unsigned i = 0; i < from.count; i++) take(from, i);
  }
};

// Appends one of the variants to every open string, making one string per
// variant (an empty variant keeps the string as it is). When that would make
// too many strings, the open strings are closed instead. A string that would
// grow beyond LITERAL_MAX_LENGTH is closed as it is.
void extend(Strings *s, const Variants &v) {
  unsigned open = 0;
  for (unsigned i = 0; i < s->count; i++) open += s->open[i] ? 1 : 0;
  if (open == 0) return;
  if (v.count > 1 && s->count - open + open * v.count > MULTIPLY_MAX) {
    s->close_all();
    return;
  }
  const unsigned before = s->count;
  for (unsigned i = 0; i < before; i++) {
    if (!s->open[i]) continue;
    const unsigned n = s->length[i];
    // Variants after the first go into new strings that copy this one.
    for (unsigned k = v.count; k-- > 0;) {
      unsigned target = i;
      if (k > 0) {
        target = s->count++;
        s->length[target] = static_cast<uint8_t>(n);
        s->open[target] = true;
        std::memcpy(s->bytes[target], s->bytes[i], n);
      }
      if (n + v.length[k] > LITERAL_MAX_LENGTH) {
        s->open[target] = false;
      } else {
        std::memcpy(s->bytes[target] + n, v.bytes[k], v.length[k]);
        s->length[target] = static_cast<uint8_t>(n + v.length[k]);
      }
    }
  }
}

const uint8_t *walk_prefix_sequence(const Context &ctx, const uint8_t *p, Strings *s);

// Extends the strings through the group that opens at g, one copy of them
// per alternative; returns the item after the group.
const uint8_t *walk_prefix_group(const Context &ctx, const uint8_t *g, Strings *s) {
  const uint8_t *closing = group_closing(g);
  Strings all;
  const uint8_t *alt = g;
  const uint8_t *body = g + item_length(g, ctx.utf);
  bool overflow = false;
  for (;;) {
    Strings copy;
    copy.assign(*s);
    walk_prefix_sequence(ctx, body, &copy);
    for (unsigned i = 0; i < copy.count && !overflow; i++) overflow = !all.take(copy, i);
    alt += get_link(alt);
    if (*alt != OPC_OR || overflow) break;
    body = alt + opcode_length[OPC_OR];
  }
  if (overflow) {
    s->close_all();
  } else {
    s->assign(all);
    if (*closing != OPC_GROUP_END) s->close_all();  // a repeated group: its end is open
  }
  return closing + opcode_length[*closing];
}

// Extends the open strings with the items of one alternative from p, up to
// its end (OPC_OR, a group closing or OPC_STOP), where the strings stay open
// for what follows the group; stops early, closing every string, at an item
// it cannot follow.
const uint8_t *walk_prefix_sequence(const Context &ctx, const uint8_t *p, Strings *s) {
  for (;;) {
    const unsigned op = *p;
    if (op == OPC_OR || is_closing(op) || op == OPC_STOP) return p;
    if (!s->any_open()) return p;
    Variants v;
    switch (op) {
      case OPC_LIT: {
        // A run of literals is appended at once.
        uint8_t run[LITERAL_MAX_LENGTH];
        unsigned n = 0;
        bool full = false;
        do {
          const size_t length = item_length(p, ctx.utf);
          if (n + length - 1 > LITERAL_MAX_LENGTH) {
            full = true;
            break;
          }
          std::memcpy(run + n, p + 1, length - 1);
          n += static_cast<unsigned>(length - 1);
          p += length;
        } while (*p == OPC_LIT);
        for (unsigned i = 0; i < s->count; i++) {
          if (!s->open[i]) continue;
          const unsigned room = static_cast<unsigned>(LITERAL_MAX_LENGTH) - s->length[i];
          // Whole characters only: a string without room for the run keeps
          // the characters that fit.
          unsigned take = 0;
          for (const uint8_t *q = run; q < run + n;) {
            const unsigned c = 1 + (ctx.utf ? utf8_continuation_count(*q) : 0);
            if (take + c > room) break;
            take += c;
            q += c;
          }
          std::memcpy(s->bytes[i] + s->length[i], run, take);
          s->length[i] = static_cast<uint8_t>(s->length[i] + take);
          if (take < n || full) s->open[i] = false;
        }
        continue;
      }
      case OPC_LIT_NC:
        if (!char_variants(ctx, char_operand(p), op == OPC_LIT_NC, &v)) {
          s->close_all();
          return p;
        }
        extend(s, v);
        break;
      case OPC_LIT_PLUS:
      case OPC_LIT_LAZY_PLUS:
      case OPC_LIT_POSS_PLUS:
      case OPC_LIT_NC_PLUS:
      case OPC_LIT_NC_LAZY_PLUS:
      case OPC_LIT_NC_POSS_PLUS: {
        const bool nc = op >= OPC_LIT_NC_STAR;
        if (char_variants(ctx, char_operand(p), nc, &v)) extend(s, v);
        s->close_all();
        return p;
      }
      case OPC_LIT_COUNT:
      case OPC_LIT_NC_COUNT: {
        if (!char_variants(ctx, char_operand(p), op == OPC_LIT_NC_COUNT, &v)) {
          s->close_all();
          return p;
        }
        for (unsigned n = get_u16(p + 1); n > 0 && s->any_open(); n--) extend(s, v);
        break;
      }
      case OPC_LIT_OPT:
      case OPC_LIT_LAZY_OPT:
      case OPC_LIT_POSS_OPT:
      case OPC_LIT_NC_OPT:
      case OPC_LIT_NC_LAZY_OPT:
      case OPC_LIT_NC_POSS_OPT: {
        const bool nc = op >= OPC_LIT_NC_STAR;
        v.add(nullptr, 0);
        if (!char_variants(ctx, char_operand(p), nc, &v)) {
          s->close_all();
          return p;
        }
        extend(s, v);
        break;
      }
      case OPC_BITSET: {
        // A class of a few units, not repeated.
        const uint8_t *after = p + opcode_length[OPC_BITSET];
        bool few = *after < OPC_QUANT_STAR || *after > OPC_QUANT_POSS_RANGE;
        for (unsigned u = 0; u < 256 && few; u++) {
          if (((p[1 + u / 8] >> (u % 8)) & 1u) == 0) continue;
          uint8_t buffer[6];
          const unsigned n =
              ctx.utf ? utf8_encode(u, buffer) : (buffer[0] = static_cast<uint8_t>(u), 1u);
          few = v.count < 4 && v.add(buffer, n);
        }
        if (!few || v.count == 0) {
          s->close_all();
          return p;
        }
        extend(s, v);
        break;
      }
      case OPC_HAS_PROPERTY: {
        // A caseless character with more than two forms.
        bool listed = p[1] == PROP_CASELESS_SET;
        for (const uint32_t *m = caseless_set_table + p[2]; listed && *m != 0xFFFFFFFF; ++m) {
          uint8_t buffer[6];
          unsigned n = 1;
          if (ctx.utf)
            n = utf8_encode(*m, buffer);
          else if (*m < 256)
            buffer[0] = static_cast<uint8_t>(*m);
          else
            continue;  // a character no unit can hold
          listed = n <= 4 && v.add(buffer, n);
        }
        if (!listed || v.count == 0) {
          s->close_all();
          return p;
        }
        extend(s, v);
        break;
      }
      case OPC_SKIP_GROUP:
        p = after_group(p + 1);
        continue;
      default:
        if (is_zero_width(op)) break;
        if (is_assertion(op)) {
          p = after_group(p);
          continue;
        }
        if (is_plain_group(op)) {
          p = walk_prefix_group(ctx, p, s);
          continue;
        }
        s->close_all();
        return p;
    }
    p = next_item(p, ctx.utf);
  }
}

void build_prefixes(const Context &ctx, StartPlan *plan) {
  Strings s;
  s.count = 1;
  s.length[0] = 0;
  s.open[0] = true;
  walk_prefix_group(ctx, ctx.code->program(), &s);
  const uint8_t *strings[LITERAL_MAX_STRINGS];
  uint8_t lengths[LITERAL_MAX_STRINGS];
  unsigned n = 0;
  for (unsigned i = 0; i < s.count; i++) {
    if (s.length[i] < 2) return;  // some match may start with a unit that names no pair
    // A string that extends another one adds nothing to the search.
    bool covered = false;
    for (unsigned j = 0; j < s.count && !covered; j++)
      covered = j != i && s.bytes[j][0] == s.bytes[i][0] && s.length[j] <= s.length[i] &&
                (s.length[j] < s.length[i] || j < i) &&
                std::memcmp(s.bytes[j], s.bytes[i], s.length[j]) == 0;
    if (covered) continue;
    strings[n] = s.bytes[i];
    lengths[n] = s.length[i];
    n++;
  }
  plan->has_prefixes = literal_set_build(&plan->prefixes, strings, lengths, n);
}

// ---------------------------------------------------------------------------
// Required string
// ---------------------------------------------------------------------------

struct Run {
  unsigned length = 0;
  unsigned rarity = 0;    // higher for longer runs of rarer units
  bool frozen = false;    // a character did not fit: the run keeps its first units
  bool at_start = false;  // nothing is consumed before the run
  uint8_t bytes[LITERAL_MAX_LENGTH];
  void append(const uint8_t *b, unsigned n) {
    if (frozen || length + n > LITERAL_MAX_LENGTH) {
      frozen = true;
      return;
    }
    std::memcpy(bytes + length, b, n);
    length += n;
    for (unsigned i = 0; i < n; i++) rarity += 256u - unit_frequency(b[i]);
  }
};

struct RequiredWalk {
  const Context &ctx;
  Run current;
  Run best;
  bool consumed = false;  // an item that may consume came before `current`
  // Ends the current run, keeping it when it is the rarest so far.
  void cut() {
    if (current.length >= 2 && current.rarity > best.rarity) best = current;
    current = Run{};
    current.at_start = !consumed;
  }
  void append(const uint8_t *item, unsigned n) {
    if (current.length == 0) current.at_start = !consumed;
    current.append(item, n);
    consumed = true;
  }
  // Walks one alternative from p to its end, which it returns.
  const uint8_t *sequence(const uint8_t *p) {
    for (;;) {
      const unsigned op = *p;
      if (op == OPC_OR || is_closing(op) || op == OPC_STOP) return p;
      switch (op) {
        case OPC_LIT:
          append(char_operand(p), static_cast<unsigned>(item_length(p, ctx.utf) - 1));
          break;
        case OPC_LIT_PLUS:
        case OPC_LIT_LAZY_PLUS:
        case OPC_LIT_POSS_PLUS:
          append(char_operand(p), static_cast<unsigned>(item_length(p, ctx.utf) - 1));
          cut();
          break;
        case OPC_LIT_COUNT: {
          const unsigned n = static_cast<unsigned>(item_length(p, ctx.utf) - 3);
          for (unsigned k = get_u16(p + 1); k > 0; k--) append(char_operand(p), n);
          break;
        }
        case OPC_SKIP_GROUP:
          p = after_group(p + 1);
          continue;
        default:
          if (is_zero_width(op)) break;
          if (is_assertion(op)) {
            p = after_group(p);
            continue;
          }
          if (is_plain_group(op)) {
            const uint8_t *closing = group_closing(p);
            if (p + get_link(p) == closing && *closing == OPC_GROUP_END) {
              // One alternative, not repeated: its items are in line.
              sequence(p + item_length(p, ctx.utf));
            } else {
              consumed = true;
              cut();
            }
            p = closing + opcode_length[*closing];
            continue;
          }
          consumed = true;
          cut();
          if (op >= OPC_AHEAD && op <= OPC_CONDITIONAL_EMPTYOK) {
            p = after_group(p);
            continue;
          }
          if (op >= OPC_ZERO_GREEDY && op <= OPC_ZERO_POSS) {
            p = after_group(p + 1);
            continue;
          }
          break;
      }
      p = next_item(p, ctx.utf);
    }
  }
};

void build_required(const Context &ctx, StartPlan *plan) {
  const uint8_t *g = ctx.code->program();
  if (g[get_link(g)] == OPC_OR) return;  // several alternatives
  RequiredWalk walk{ctx, {}, {}};
  walk.current.at_start = true;
  walk.sequence(g + item_length(g, ctx.utf));
  walk.cut();
  if (walk.best.length < 2) return;
  plan->required_starts = walk.best.at_start;
  const uint8_t *strings[1] = {walk.best.bytes};
  const uint8_t lengths[1] = {static_cast<uint8_t>(walk.best.length)};
  plan->has_required = literal_set_build(&plan->required, strings, lengths, 1);
}

// ---------------------------------------------------------------------------
// Leading run
// ---------------------------------------------------------------------------

inline void set_unit(uint8_t *map, unsigned u) {
  map[u / 8] = static_cast<uint8_t>(map[u / 8] | (1u << (u % 8)));
}

// The units with each character-type bit of the built-in tables, as the
// engine tests \\d, \\s and \\w through the tables' type bytes.
struct TypeMaps {
  uint8_t digit[32];
  uint8_t space[32];
  uint8_t word[32];
};
constexpr TypeMaps make_type_maps() {
  TypeMaps m{};
  for (unsigned u = 0; u < 256; u++) {
    const uint8_t t = builtin_char_tables.bytes[CTYPES_OFFSET + u];
    const uint8_t bit = static_cast<uint8_t>(1u << (u % 8));
    if ((t & CTYPE_DIGIT) != 0) m.digit[u / 8] = static_cast<uint8_t>(m.digit[u / 8] | bit);
    if ((t & CTYPE_SPACE) != 0) m.space[u / 8] = static_cast<uint8_t>(m.space[u / 8] | bit);
    if ((t & CTYPE_WORD) != 0) m.word[u / 8] = static_cast<uint8_t>(m.word[u / 8] | bit);
  }
  return m;
}
constexpr TypeMaps builtin_type_maps = make_type_maps();

// The units of the type opcode `type` that surely match it (a subset is
// safe: it only shortens the run). False when it is not a type handled.
bool type_units(const Context &ctx, unsigned type, uint8_t *map) {
  const unsigned top = ctx.utf ? 128 : 256;
  uint8_t bit = 0;
  bool negated = false;
  switch (type) {
    case OPC_ONE_DIGIT:
    case OPC_NON_DIGIT:
      bit = CTYPE_DIGIT;
      negated = type == OPC_NON_DIGIT;
      break;
    case OPC_ONE_SPACE:
    case OPC_NON_SPACE:
      bit = CTYPE_SPACE;
      negated = type == OPC_NON_SPACE;
      break;
    case OPC_ONE_WORD:
    case OPC_NON_WORD:
      bit = CTYPE_WORD;
      negated = type == OPC_NON_WORD;
      break;
    case OPC_DOT:
      for (unsigned u = 0; u < top; u++)
        if (u != '\n' && u != '\r' && u != '\v' && u != '\f' && u != 0 && u != 0x85)
          set_unit(map, u);
      return true;
    case OPC_DOT_ALL:
      for (unsigned u = 0; u < top; u++) set_unit(map, u);
      return true;
    default:
      return false;
  }
  if (ctx.ucp) return false;  // Unicode rules: the tables do not decide
  const uint8_t *tables = ctx.code->tables;
  if (tables == builtin_tables) {
    const uint8_t *known = bit == CTYPE_DIGIT   ? builtin_type_maps.digit
                           : bit == CTYPE_SPACE ? builtin_type_maps.space
                                                : builtin_type_maps.word;
    for (unsigned i = 0; i < top / 8; i++)
      map[i] = static_cast<uint8_t>(negated ? ~known[i] : known[i]);
    return true;
  }
  for (unsigned u = 0; u < top; u++)
    if (((table_ctype(tables, u) & bit) != 0) != negated) set_unit(map, u);
  return true;
}

// Whether a class quantifier q repeats without an upper bound.
bool unbounded_quantifier(const uint8_t *q) {
  switch (*q) {
    case OPC_QUANT_STAR:
    case OPC_QUANT_LAZY_STAR:
    case OPC_QUANT_PLUS:
    case OPC_QUANT_LAZY_PLUS:
    case OPC_QUANT_POSS_STAR:
    case OPC_QUANT_POSS_PLUS:
      return true;
    case OPC_QUANT_RANGE:
    case OPC_QUANT_LAZY_RANGE:
    case OPC_QUANT_POSS_RANGE:
      return get_u16(q + 3) == 0;
    default:
      return false;
  }
}

// Whether every unit of `map` is in `within`.
bool map_within(const uint8_t *map, const uint8_t *within) {
  for (unsigned i = 0; i < 32; i++)
    if ((map[i] & ~within[i]) != 0) return false;
  return true;
}

// Whether the first unit every match consumes is in `word` (a word unit as
// \b sees it), by the header's first unit or start bitmap.
bool starts_with_word_unit(const Context &ctx, const uint8_t *word) {
  const tavix_code *code = ctx.code;
  const uint32_t flags = code->code_flags;
  if ((flags & CF_FIRST_KNOWN) != 0) {
    if (code->first_unit > 255) return false;
    const uint8_t u = static_cast<uint8_t>(code->first_unit);
    const uint8_t f = (flags & CF_FIRST_NOCASE) != 0 ? table_flip(code->tables, u) : u;
    return ((word[u / 8] >> (u % 8)) & 1u) != 0 && ((word[f / 8] >> (f % 8)) & 1u) != 0;
  }
  return (flags & CF_START_BITMAP) != 0 && map_within(code->start_unit_map, word);
}

// Whether an item of the program can tell what a capture group holds: a
// back reference, a group call or a test of a group or recursion.
bool observes_captures(const Context &ctx) {
  for (const uint8_t *p = ctx.code->program(); *p != OPC_STOP; p = next_item(p, ctx.utf)) {
    const unsigned op = *p;
    if ((op >= OPC_BACKREF && op <= OPC_CALL_GROUP) ||
        (op >= OPC_TEST_GROUP_SET && op <= OPC_TEST_NAME_RECURSION))
      return true;
  }
  return false;
}

// The first item of the program, or of the groups it starts with when each
// has one alternative and is there in every match (not optional): a start
// inside that item's run then tries a subset of the failed attempt's ends
// there too, as later items and repeats of the group see the same subject.
// A capture group is entered only when nothing can see what it holds,
// unless `any_capture` (for facts about the first character alone). *cut
// is set when an atomic or possessive group was entered: its first success
// ends the exploration of the item inside, so that a lazy repeat there does
// not reach the end of its run.
const uint8_t *leading_item(const Context &ctx, bool any_capture, bool *cut) {
  const uint8_t *g = ctx.code->program();
  if (g[get_link(g)] == OPC_OR) return nullptr;  // another alternative may start inside the run
  const uint8_t *p = g + item_length(g, ctx.utf);
  int observed = any_capture ? 0 : -1;  // -1: not known yet
  for (;;) {
    const unsigned op = *p;
    const bool capture = op == OPC_CAPTURE || op == OPC_CAPTURE_POSS;
    if (op != OPC_GROUP && op != OPC_GROUP_POSS && op != OPC_ATOMIC && !capture) return p;
    if (p[get_link(p)] == OPC_OR) return nullptr;
    if (op != OPC_GROUP && op != OPC_CAPTURE) *cut = true;
    if (capture) {
      if (observed < 0) observed = observes_captures(ctx) ? 1 : 0;
      if (observed == 1) return nullptr;
    }
    p += item_length(p, ctx.utf);
  }
}

// The units of the unbounded single-item repeat at p (a subset of what it
// matches, as the run skip needs); false when p is not such a repeat.
bool repeat_units(const Context &ctx, const uint8_t *p, uint8_t *map) {
  const unsigned op = *p;
  const unsigned top = ctx.utf ? 128 : 256;
  switch (op) {
    case OPC_CTYPE_STAR:
    case OPC_CTYPE_LAZY_STAR:
    case OPC_CTYPE_PLUS:
    case OPC_CTYPE_LAZY_PLUS:
    case OPC_CTYPE_POSS_STAR:
    case OPC_CTYPE_POSS_PLUS:
      if (!type_units(ctx, p[1], map)) return false;
      break;
    case OPC_LIT_STAR:
    case OPC_LIT_LAZY_STAR:
    case OPC_LIT_PLUS:
    case OPC_LIT_LAZY_PLUS:
    case OPC_LIT_POSS_STAR:
    case OPC_LIT_POSS_PLUS:
    case OPC_LIT_NC_STAR:
    case OPC_LIT_NC_LAZY_STAR:
    case OPC_LIT_NC_PLUS:
    case OPC_LIT_NC_LAZY_PLUS:
    case OPC_LIT_NC_POSS_STAR:
    case OPC_LIT_NC_POSS_PLUS: {
      Variants v;
      if (!char_variants(ctx, char_operand(p), op >= OPC_LIT_NC_STAR, &v)) return false;
      for (unsigned k = 0; k < v.count; k++)
        if (v.length[k] == 1 && v.bytes[k][0] < top) set_unit(map, v.bytes[k][0]);
      break;
    }
    case OPC_NOT_LIT_STAR:
    case OPC_NOT_LIT_LAZY_STAR:
    case OPC_NOT_LIT_PLUS:
    case OPC_NOT_LIT_LAZY_PLUS:
    case OPC_NOT_LIT_POSS_STAR:
    case OPC_NOT_LIT_POSS_PLUS:
    case OPC_NOT_LIT_NC_STAR:
    case OPC_NOT_LIT_NC_LAZY_STAR:
    case OPC_NOT_LIT_NC_PLUS:
    case OPC_NOT_LIT_NC_LAZY_PLUS:
    case OPC_NOT_LIT_NC_POSS_STAR:
    case OPC_NOT_LIT_NC_POSS_PLUS: {
      Variants v;
      if (!char_variants(ctx, char_operand(p), op >= OPC_NOT_LIT_NC_STAR, &v)) return false;
      for (unsigned u = 0; u < top; u++) set_unit(map, u);
      for (unsigned k = 0; k < v.count; k++) {
        const uint8_t u = v.bytes[k][0];  // a lead unit of a longer form clears nothing below top
        map[u / 8] = static_cast<uint8_t>(map[u / 8] & ~(1u << (u % 8)));
      }
      break;
    }
    case OPC_BITSET:
    case OPC_BITSET_NEG:
      if (!unbounded_quantifier(p + opcode_length[op])) return false;
      for (unsigned u = 0; u < top; u++)
        if (((p[1 + u / 8] >> (u % 8)) & 1u) != 0) set_unit(map, u);
      break;
    default:
      return false;
  }
  return true;
}

// The literal right after the repeat at p whose run units are `map`: every
// match has it where the run ends. A positive lookahead's leading literal
// counts too, as it must be there at the same place.
void build_run_literal(const Context &ctx, StartPlan *plan, const uint8_t *p, const uint8_t *map) {
  const unsigned op = *p;
  const unsigned top = ctx.utf ? 128 : 256;
  // The back-scan map holds every unit the repeat may consume (a
  // superset of the run's: all units of multi-unit characters in UTF mode,
  // every unit for a dot, whose run map leaves out units it may match).
  const uint8_t *after = next_item(p, ctx.utf);
  if (op == OPC_BITSET || op == OPC_BITSET_NEG) after = next_item(after, ctx.utf);
  if (*after == OPC_AHEAD && after[get_link(after)] != OPC_OR) after += opcode_length[OPC_AHEAD];
  unsigned n = 0;
  while (*after == OPC_LIT) {
    const size_t length = item_length(after, ctx.utf) - 1;
    if (n + length > LITERAL_MAX_LENGTH) break;
    std::memcpy(plan->run_literal + n, after + 1, length);
    n += static_cast<unsigned>(length);
    after += length + 1;
  }
  if (n == 0) return;
  std::memcpy(plan->run_back, map, sizeof plan->run_back);
  const bool dot =
      op >= OPC_CTYPE_STAR && op <= OPC_CTYPE_POSS_PLUS && (p[1] == OPC_DOT || p[1] == OPC_DOT_ALL);
  for (unsigned u = dot ? 0 : top; u < 256; u++) set_unit(plan->run_back, u);
  plan->run_literal_length = static_cast<uint8_t>(n);
  if (n >= 2) {
    const uint8_t *strings[1] = {plan->run_literal};
    const uint8_t lengths[1] = {static_cast<uint8_t>(n)};
    if (!literal_set_build(&plan->run_literal_set, strings, lengths, 1)) return;
  }
  plan->has_run_literal = true;
}

// Whether the item at p is a lazy repeat.
bool lazy_repeat(const Context &ctx, const uint8_t *p) {
  if (*p >= OPC_LIT_STAR && *p <= OPC_CTYPE_POSS_UPTO)
    return decode_char_repeat(p).kind == RepeatKind::lazy;
  if (*p != OPC_BITSET && *p != OPC_BITSET_NEG && *p != OPC_WIDE_SET) return false;
  const unsigned q = *next_item(p, ctx.utf);
  return q == OPC_QUANT_LAZY_STAR || q == OPC_QUANT_LAZY_PLUS || q == OPC_QUANT_LAZY_RANGE;
}

void build_run(const Context &ctx, StartPlan *plan) {
  bool cut = false;
  const uint8_t *p = leading_item(ctx, false, &cut);
  if (p == nullptr) return;
  uint8_t map[32] = {};
  if (*p == OPC_AT_BOUNDARY) {
    // \b, then a word unit: no start between two word units can match, so
    // after a failure the search resumes at the end of the run of word
    // units, whatever follows (groups and back references included).
    if (!type_units(ctx, OPC_ONE_WORD, map) || !starts_with_word_unit(ctx, map)) return;
    unit_class_build(&plan->run, map);
    plan->has_run = true;
    const uint8_t *q = next_item(p, ctx.utf);
    uint8_t repeat[32] = {};
    if (!(cut && lazy_repeat(ctx, q)) && repeat_units(ctx, q, repeat))
      build_run_literal(ctx, plan, q, repeat);
    return;
  }
  if ((cut && lazy_repeat(ctx, p)) || !repeat_units(ctx, p, map)) return;
  unit_class_build(&plan->run, map);
  plan->has_run = true;
  build_run_literal(ctx, plan, p, map);
}

// A property item (\p, \P, or either repeated at least once) that every
// match starts with.
void build_lead_property(const Context &ctx, StartPlan *plan) {
  bool cut = false;
  const uint8_t *p = leading_item(ctx, true, &cut);
  if (p == nullptr) return;
  const uint8_t *prop = nullptr;
  bool positive = false;
  if (*p == OPC_HAS_PROPERTY || *p == OPC_NON_PROPERTY) {
    positive = *p == OPC_HAS_PROPERTY;
    prop = p + 1;
  } else if ((*p == OPC_CTYPE_PLUS || *p == OPC_CTYPE_LAZY_PLUS || *p == OPC_CTYPE_POSS_PLUS) &&
             (p[1] == OPC_HAS_PROPERTY || p[1] == OPC_NON_PROPERTY)) {
    positive = p[1] == OPC_HAS_PROPERTY;
    prop = p + 2;
  }
  if (prop == nullptr || prop[0] > PROP_BOOLEAN) return;
  plan->lead_property[0] = prop[0];
  plan->lead_property[1] = prop[1];
  plan->lead_property_positive = positive;
  plan->has_lead_property = true;
}

bool program_usable(const tavix_code *code, bool utf) {
  if (code->program_size() > START_PLAN_MAX_PROGRAM) return false;
  for (const uint8_t *p = code->program(); *p != OPC_STOP; p = next_item(p, utf)) {
    const unsigned op = *p;
    if (op == OPC_LIT && !utf) continue;
    if (op == OPC_CALLOUT_NUM || op == OPC_CALLOUT_TEXT ||
        (op >= OPC_VERB_MARK && op <= OPC_VERB_ACCEPT_ASSERT))
      return false;
  }
  return true;
}

}  // namespace

void start_plan_build(StartPlan *plan, const tavix_code *code) {
  plan->has_prefixes = plan->has_required = plan->has_run = plan->required_starts = false;
  plan->has_run_literal = plan->has_lead_property = false;
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  plan->usable = program_usable(code, utf);
  if (!plan->usable) return;
  const Context ctx{code, utf, (code->effective_options & TAVIX_UCP) != 0,
                    code->tables + LOWER_CASE_OFFSET};
  build_required(ctx, plan);
  build_run(ctx, plan);
  if (ctx.utf || ctx.ucp) build_lead_property(ctx, plan);
}

void start_plan_add_prefixes(StartPlan *plan, const tavix_code *code) {
  if (!plan->usable) return;
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  const Context ctx{code, utf, (code->effective_options & TAVIX_UCP) != 0,
                    code->tables + LOWER_CASE_OFFSET};
  build_prefixes(ctx, plan);
  // A single prefix that holds the required string finds it too.
  if (plan->has_prefixes && plan->has_required && plan->prefixes.count == 1) {
    const uint8_t *prefix = plan->prefixes.bytes[0];
    const size_t n = plan->prefixes.length[0], m = plan->required.length[0];
    for (size_t at = 0; at + m <= n && plan->has_required; at++)
      if (std::memcmp(prefix + at, plan->required.bytes[0], m) == 0) plan->has_required = false;
  }
}

}  // namespace tavix
