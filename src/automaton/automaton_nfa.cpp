// SPDX-License-Identifier: BSD-3-Clause
// Builds the automaton's forward and reverse NFA from a compiled program
// (the graph is described in automaton_nfa.h). A recursive walk over the
// program turns each item into a fragment with a list of open successors
// (holes), threaded through the holes' own successor fields, and joins the
// fragments in sequence, alternation and repetition. Character items become
// sets of code points, and those byte sets (or UTF-8 byte sequences).
//
// Possessive repeats reach the builder only from auto-possessification (the
// compiler does not flag a pattern with explicit ones, atomic groups or
// possessive groups), where they mean the same as the greedy form, so they
// are built as greedy repeats.
#include "automaton/automaton_nfa.h"

#include <cstring>

#include "chars/char_tables.h"
#include "chars/space_lists.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "chars/xclass.h"
#include "compile/format.h"
#include "tavix.h"

namespace tavix {

namespace {

// A set of code points as sorted, disjoint, non-adjacent ranges.
constexpr unsigned MAX_RANGES = 192;
struct CharSet {
  uint32_t lo[MAX_RANGES];
  uint32_t hi[MAX_RANGES];
  unsigned count = 0;
  bool overflow = false;
};

// Adds [lo, hi] to a set built in ascending order (or merges it).
void set_append(CharSet *s, uint32_t lo, uint32_t hi) {
  if (s->count > 0 && lo <= s->hi[s->count - 1] + 1) {
    if (hi > s->hi[s->count - 1]) s->hi[s->count - 1] = hi;
    return;
  }
  if (s->count == MAX_RANGES) {
    s->overflow = true;
    return;
  }
  s->lo[s->count] = lo;
  s->hi[s->count] = hi;
  s->count++;
}

// A set from a membership test over [0, limit].
template <typename Test>
void set_from_test(CharSet *s, uint32_t limit, Test test) {
  for (uint32_t c = 0; c <= limit; c++)
    if (test(c)) set_append(s, c, c);
}

// Inserts [lo, hi] into a set in any order.
void set_add(CharSet *s, uint32_t lo, uint32_t hi) {
  CharSet t;
  bool placed = false;
  for (unsigned i = 0; i < s->count; i++) {
    if (!placed && lo < s->lo[i]) {
      set_append(&t, lo, hi);
      placed = true;
    }
    set_append(&t, s->lo[i], s->hi[i]);
  }
  if (!placed) set_append(&t, lo, hi);
  t.overflow = t.overflow || s->overflow;
  *s = t;
}

void set_complement(CharSet *s, uint32_t max) {
  CharSet t;
  uint32_t next = 0;
  for (unsigned i = 0; i < s->count; i++) {
    if (s->lo[i] > next) set_append(&t, next, s->lo[i] - 1);
    next = s->hi[i] + 1;
  }
  if (next <= max) set_append(&t, next, max);
  t.overflow = s->overflow;
  *s = t;
}

// A growable array in the caller's memory.
template <typename T>
bool grow(T **array, uint32_t *capacity, uint32_t wanted, const MemoryFunctions &memory) {
  if (wanted <= *capacity) return true;
  uint32_t n = *capacity == 0 ? 64 : *capacity * 2;
  while (n < wanted) n *= 2;
  T *bigger = static_cast<T *>(memory.alloc(sizeof(T) * n));
  if (bigger == nullptr) return false;
  if (*capacity != 0) std::memcpy(bigger, *array, sizeof(T) * *capacity);
  memory.free(*array);
  *array = bigger;
  *capacity = n;
  return true;
}

// A fragment: its first node and the head of its hole list. A hole is
// node << 1 | (1 for out2, 0 for out); the list runs through the holes'
// successor fields and ends in 0.
struct Frag {
  uint32_t start;
  uint32_t holes;
};

class Builder {
 public:
  Builder(const tavix_code *code, const MemoryFunctions &memory, NfaResult *result)
      : code_(code), memory_(memory), r_(result) {
    utf_ = (code->effective_options & TAVIX_UTF) != 0;
    ucp_ = (code->effective_options & TAVIX_UCP) != 0;
    tables_ = code->tables;
    max_char_ = utf_ ? MAX_CODE_POINT : 0xFF;
  }

  // 0, 1 (not supported) or -48.
  int build(bool reverse, bool anchor_end, NfaNode **nodes, uint32_t *count, uint32_t *start,
            uint32_t *capacity) {
    nodes_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    reverse_ = reverse;
    (void)new_node(NK_EMPTY);  // the dummy node 0
    const uint8_t *p = code_->program();
    Frag whole = item(&p);
    if (anchor_end) {
      Frag end = assertion(AS_SUBJECT_END);
      whole = reverse_ ? cat(end, whole) : cat(whole, end);
    }
    whole = cat(whole, Frag{new_node(NK_MATCH), 0});
    *nodes = nodes_;
    *count = count_;
    *start = whole.start;
    *capacity = capacity_;
    if (no_memory_) return TAVIX_RC_NO_MEMORY;
    return failed_ ? 1 : 0;
  }

 private:
  uint32_t new_node(uint8_t kind) {
    if (failed_) return 0;
    if (count_ >= NFA_MAX_NODES) {
      failed_ = true;
      return 0;
    }
    if (!grow(&nodes_, &capacity_, count_ + 1, memory_)) {
      failed_ = no_memory_ = true;
      return 0;
    }
    NfaNode &n = nodes_[count_];
    n.kind = kind;
    n.arg = 0;
    n.set = 0;
    n.out = 0;
    n.out2 = 0;
    return count_++;
  }

  void patch(uint32_t holes, uint32_t target) {
    if (failed_) return;
    while (holes != 0) {
      NfaNode &n = nodes_[holes >> 1];
      uint32_t *field = (holes & 1) != 0 ? &n.out2 : &n.out;
      const uint32_t next = *field;
      *field = target;
      holes = next;
    }
  }

  uint32_t append(uint32_t a, uint32_t b) {
    if (failed_ || a == 0) return b;
    if (b == 0) return a;
    uint32_t h = a;
    for (;;) {
      NfaNode &n = nodes_[h >> 1];
      uint32_t *field = (h & 1) != 0 ? &n.out2 : &n.out;
      if (*field == 0) {
        *field = b;
        return a;
      }
      h = *field;
    }
  }

  Frag empty() {
    const uint32_t n = new_node(NK_EMPTY);
    return Frag{n, n << 1};
  }

  Frag cat(Frag a, Frag b) {
    if (failed_) return Frag{0, 0};
    patch(a.holes, b.start);
    return Frag{a.start, b.holes};
  }

  // a, or b when a fails (in that order of priority).
  Frag alt(Frag a, Frag b) {
    const uint32_t s = new_node(NK_SPLIT);
    if (failed_) return Frag{0, 0};
    nodes_[s].out = a.start;
    nodes_[s].out2 = b.start;
    return Frag{s, append(a.holes, b.holes)};
  }

  // x?, greedy or lazy.
  Frag optional(Frag x, bool lazy) {
    const uint32_t s = new_node(NK_SPLIT);
    if (failed_) return Frag{0, 0};
    if (lazy) {
      nodes_[s].out2 = x.start;
      return Frag{s, append(s << 1, x.holes)};
    }
    nodes_[s].out = x.start;
    return Frag{s, append(s << 1 | 1, x.holes)};
  }

  // x+ or, with `may_skip`, x*; greedy or lazy: after each x, x again or
  // on (x* may also go on at once).
  Frag loop(Frag x, bool lazy, bool may_skip) {
    const uint32_t s = new_node(NK_SPLIT);
    if (failed_) return Frag{0, 0};
    patch(x.holes, s);
    const uint32_t start = may_skip ? s : x.start;
    if (lazy) {
      nodes_[s].out2 = x.start;
      return Frag{start, s << 1};
    }
    nodes_[s].out = x.start;
    return Frag{start, s << 1 | 1};
  }

  Frag assertion(uint8_t kind) {
    const uint32_t n = new_node(NK_ASSERT);
    if (failed_) return Frag{0, 0};
    nodes_[n].arg = kind;
    return Frag{n, n << 1};
  }

  // A node testing one byte of a set of bytes.
  Frag bytes(const uint32_t bits[8]) {
    uint32_t index = r_->set_count;
    for (uint32_t i = 0; i < r_->set_count; i++)
      if (std::memcmp(r_->sets[i], bits, 32) == 0) {
        index = i;
        break;
      }
    if (index == r_->set_count) {
      if (r_->set_count >= NFA_MAX_SETS) {
        failed_ = true;
        return Frag{0, 0};
      }
      if (!grow(&r_->sets, &r_->capacity_sets, r_->set_count + 1, memory_)) {
        failed_ = no_memory_ = true;
        return Frag{0, 0};
      }
      std::memcpy(r_->sets[index], bits, 32);
      r_->set_count++;
    }
    const uint32_t n = new_node(NK_BYTES);
    if (failed_) return Frag{0, 0};
    nodes_[n].set = static_cast<uint16_t>(index);
    return Frag{n, n << 1};
  }

  Frag byte_range(uint32_t lo, uint32_t hi) {
    uint32_t bits[8] = {};
    for (uint32_t b = lo; b <= hi; b++) bits[b / 32] |= 1u << (b % 32);
    return bytes(bits);
  }

  // A sequence of byte ranges, reversed for the reverse graph.
  Frag byte_sequence(const uint8_t *lo, const uint8_t *hi, unsigned n) {
    Frag f{0, 0};
    for (unsigned i = 0; i < n; i++) {
      Frag b = byte_range(lo[i], hi[i]);
      if (i == 0)
        f = b;
      else
        f = reverse_ ? cat(b, f) : cat(f, b);
    }
    return f;
  }

  // The UTF-8 sequences of [lo, hi], joined into *f by alternation.
  void utf8_range(uint32_t lo, uint32_t hi, Frag *f, bool *have) {
    if (failed_) return;
    static constexpr uint32_t limits[] = {0x7F, 0x7FF, 0xFFFF};
    for (uint32_t limit : limits)
      if (lo <= limit && hi > limit) {
        utf8_range(lo, limit, f, have);
        utf8_range(limit + 1, hi, f, have);
        return;
      }
    if (hi <= 0x7F) {
      add_alternative(byte_range(lo, hi), f, have);
      return;
    }
    for (unsigned i = 1; i < 4; i++) {
      const uint32_t m = (1u << (6 * i)) - 1;
      if ((lo & ~m) != (hi & ~m)) {
        if ((lo & m) != 0) {
          utf8_range(lo, lo | m, f, have);
          utf8_range((lo | m) + 1, hi, f, have);
          return;
        }
        if ((hi & m) != m) {
          utf8_range(lo, (hi & ~m) - 1, f, have);
          utf8_range(hi & ~m, hi, f, have);
          return;
        }
      }
    }
    uint8_t a[6], b[6];
    const unsigned n = utf8_encode(lo, a);
    (void)utf8_encode(hi, b);
    add_alternative(byte_sequence(a, b, n), f, have);
  }

  void add_alternative(Frag x, Frag *f, bool *have) {
    if (!*have) {
      *f = x;
      *have = true;
    } else {
      *f = alt(*f, x);
    }
  }

  // The fragment that matches one character of the set.
  Frag char_set(const CharSet &s) {
    if (s.overflow) {
      failed_ = true;
      return Frag{0, 0};
    }
    if (!utf_) {
      uint32_t bits[8] = {};
      for (unsigned i = 0; i < s.count; i++)
        for (uint32_t c = s.lo[i]; c <= s.hi[i] && c < 256; c++) bits[c / 32] |= 1u << (c % 32);
      return bytes(bits);
    }
    Frag f{0, 0};
    bool have = false;
    for (unsigned i = 0; i < s.count; i++) utf8_range(s.lo[i], s.hi[i], &f, &have);
    if (!have) {
      const uint32_t none[8] = {};
      return bytes(none);  // the empty set: never matches
    }
    return f;
  }

  // The characters that form a newline on their own under the pattern's
  // convention, for dot (CR LF is handled by the caller).
  void newline_chars(CharSet *s) {
    switch (code_->newline) {
      case TAVIX_NL_CR:
        set_add(s, 0x0D, 0x0D);
        break;
      case TAVIX_NL_LF:
        set_add(s, 0x0A, 0x0A);
        break;
      case TAVIX_NL_NUL:
        set_add(s, 0, 0);
        break;
      case TAVIX_NL_ANYCRLF:
        set_add(s, 0x0A, 0x0A);
        set_add(s, 0x0D, 0x0D);
        break;
      case TAVIX_NL_ANY:
        set_add(s, 0x0A, 0x0D);
        set_add(s, 0x85, 0x85);
        if (utf_) set_add(s, 0x2028, 0x2029);
        break;
      default:
        break;
    }
  }

  bool ctype_has(uint32_t c, uint8_t bit) const {
    return c < 256 && (tables_[CTYPES_OFFSET + c] & bit) != 0;
  }

  // One character of a type opcode (OPC_NON_DIGIT to OPC_ONE_VSPACE).
  Frag type_item(uint8_t type) {
    CharSet s;
    bool negate = false;
    switch (type) {
      case OPC_NON_DIGIT:
      case OPC_ONE_DIGIT:
      case OPC_NON_SPACE:
      case OPC_ONE_SPACE:
      case OPC_NON_WORD:
      case OPC_ONE_WORD: {
        const uint8_t bit = type <= OPC_ONE_DIGIT   ? CTYPE_DIGIT
                            : type <= OPC_ONE_SPACE ? CTYPE_SPACE
                                                    : CTYPE_WORD;
        set_from_test(&s, 0xFF, [&](uint32_t c) { return ctype_has(c, bit); });
        // The tables speak of characters (in UTF mode 0x80 to 0xFF are
        // two units each), so the set is of characters too.
        negate = type == OPC_NON_DIGIT || type == OPC_NON_SPACE || type == OPC_NON_WORD;
        break;
      }
      case OPC_DOT:
        if (code_->newline == TAVIX_NL_CRLF) {
          // Any character but a CR that starts CR LF.
          set_add(&s, 0x0D, 0x0D);
          set_complement(&s, max_char_);
          Frag cr = byte_range(0x0D, 0x0D);
          Frag lone =
              reverse_ ? cat(assertion(AS_RIGHT_NOT_LF), cr) : cat(cr, assertion(AS_RIGHT_NOT_LF));
          return alt(char_set(s), lone);
        }
        newline_chars(&s);
        negate = true;
        break;
      case OPC_DOT_ALL:
        negate = true;
        break;
      case OPC_ONE_BYTE:
        if (utf_) {
          failed_ = true;
          return Frag{0, 0};
        }
        negate = true;
        break;
      case OPC_LINE_BREAK:
        return line_break();
      case OPC_NON_HSPACE:
      case OPC_ONE_HSPACE:
        set_from_test(&s, utf_ ? 0x3000 : 0xFF, [](uint32_t c) { return is_hspace(c); });
        negate = type == OPC_NON_HSPACE;
        break;
      case OPC_NON_VSPACE:
      case OPC_ONE_VSPACE:
        set_from_test(&s, utf_ ? 0x2029 : 0xFF, [](uint32_t c) { return is_vspace(c); });
        negate = type == OPC_NON_VSPACE;
        break;
      default:  // properties and \X
        failed_ = true;
        return Frag{0, 0};
    }
    if (negate) set_complement(&s, max_char_);
    return char_set(s);
  }

  // \R: CR LF as one unit (never CR alone before an LF), or one of the
  // other line breaks.
  Frag line_break() {
    CharSet s;
    set_add(&s, 0x0A, 0x0A);
    if (code_->bsr != TAVIX_BSR_ANYCRLF) {
      set_add(&s, 0x0B, 0x0C);
      set_add(&s, 0x85, 0x85);
      if (utf_) set_add(&s, 0x2028, 0x2029);
    }
    Frag one = char_set(s);
    Frag crlf = reverse_ ? cat(byte_range(0x0A, 0x0A), byte_range(0x0D, 0x0D))
                         : cat(byte_range(0x0D, 0x0D), byte_range(0x0A, 0x0A));
    Frag cr = byte_range(0x0D, 0x0D);
    Frag lone =
        reverse_ ? cat(assertion(AS_RIGHT_NOT_LF), cr) : cat(cr, assertion(AS_RIGHT_NOT_LF));
    return alt(alt(crlf, lone), one);
  }

  uint32_t read_operand_char(const uint8_t *p) const {
    uint32_t c;
    (void)read_char(p, utf_, &c);
    return c;
  }

  // One character of a literal opcode family member: `negated` for the
  // NOT_LIT forms, `caseless` for the _NC forms.
  Frag literal_item(uint32_t c, bool caseless, bool negated) {
    CharSet s;
    if (!caseless) {
      set_add(&s, c, c);
    } else if (!negated && (c < 128 || (!utf_ && !ucp_))) {
      const uint8_t *lcc = tables_ + LOWER_CASE_OFFSET;
      const uint32_t limit = utf_ ? 0x7F : 0xFF;
      set_from_test(&s, limit, [&](uint32_t x) { return lcc[x] == lcc[c]; });
    } else {
      set_add(&s, c, c);
      const uint32_t other = other_case_in_mode(c, utf_ || ucp_, tables_ + FLIP_CASE_OFFSET);
      set_add(&s, other, other);
    }
    if (negated) set_complement(&s, max_char_);
    return char_set(s);
  }

  // A class: OPC_BITSET, OPC_BITSET_NEG or OPC_WIDE_SET at p.
  Frag class_item(const uint8_t *p) {
    CharSet s;
    if (*p == OPC_BITSET || *p == OPC_BITSET_NEG) {
      const uint8_t *map = p + 1;
      set_from_test(&s, 0xFF, [&](uint32_t c) { return (map[c / 8] & (1u << (c % 8))) != 0; });
      if (*p == OPC_BITSET_NEG && utf_) set_add(&s, 0x100, MAX_CODE_POINT);
      return char_set(s);
    }
    const uint8_t *data = p + XCLASS_FLAGS_OFFSET;
    const uint8_t flags = *data;
    if ((flags & XCLASS_HAS_PROPS) != 0) {
      failed_ = true;
      return Frag{0, 0};
    }
    set_from_test(&s, 0xFF, [&](uint32_t c) { return xclass_match(c, data); });
    if (utf_) {
      // Above 255 the items decide.
      CharSet wide;
      const uint8_t *q = data + 1 + ((flags & XCLASS_HAS_MAP) != 0 ? XCLASS_MAP_SIZE : 0);
      while (*q != XITEM_END) {
        const uint8_t kind = *q++;
        uint32_t a, b;
        q += read_char(q, true, &a);
        b = a;
        if (kind == XITEM_RANGE) q += read_char(q, true, &b);
        if (b >= 0x100) set_add(&wide, a < 0x100 ? 0x100 : a, b);
      }
      if ((flags & XCLASS_NEGATED) != 0) {
        set_complement(&wide, MAX_CODE_POINT);
        CharSet clipped;
        for (unsigned i = 0; i < wide.count; i++)
          if (wide.hi[i] >= 0x100)
            set_append(&clipped, wide.lo[i] < 0x100 ? 0x100 : wide.lo[i], wide.hi[i]);
        wide = clipped;
      }
      for (unsigned i = 0; i < wide.count; i++) set_add(&s, wide.lo[i], wide.hi[i]);
      if (wide.overflow) s.overflow = true;
    }
    return char_set(s);
  }

  // A repeat of `one` (which builds a fresh copy of the repeated item each
  // time it is called) from min to max times (max 0: no limit).
  template <typename One>
  Frag repeat(One one, unsigned min, unsigned max, bool lazy) {
    Frag f{0, 0};
    bool have = false;
    auto join = [&](Frag x) {
      if (!have) {
        f = x;
        have = true;
      } else {
        f = reverse_ ? cat(x, f) : cat(f, x);
      }
    };
    for (unsigned i = 0; i < min && !failed_; i++) join(one());
    if (max == 0) {
      join(loop(one(), lazy, true));
    } else if (max > min) {
      // Nested: each further copy only after the one before it.
      Frag tail{0, 0};
      bool have_tail = false;
      for (unsigned i = max - min; i > 0 && !failed_; i--) {
        Frag x = one();
        if (have_tail) x = reverse_ ? cat(tail, x) : cat(x, tail);
        tail = optional(x, lazy);
        have_tail = true;
      }
      join(tail);
    }
    if (!have) return empty();
    return f;
  }

  // Repeat shapes of the character repeat opcodes: 0 star, 1 plus, 2 opt,
  // 3 upto, 4 count (by the offset from the family's first opcode).
  struct Shape {
    unsigned min, max;
    bool lazy;
  };
  static Shape shape_of(unsigned index, const uint8_t *p) {
    // Index in a family: STAR, LAZY_STAR, PLUS, LAZY_PLUS, OPT, LAZY_OPT,
    // UPTO, LAZY_UPTO, COUNT, POSS_STAR, POSS_PLUS, POSS_OPT, POSS_UPTO.
    static constexpr Shape shapes[13] = {{0, 0, false}, {0, 0, true},  {1, 0, false}, {1, 0, true},
                                         {0, 1, false}, {0, 1, true},  {0, 0, false}, {0, 0, true},
                                         {0, 0, false}, {0, 0, false}, {1, 0, false}, {0, 1, false},
                                         {0, 0, false}};
    Shape s = shapes[index];
    if (index == 6 || index == 7 || index == 12) s.max = get_u16(p + 1);
    if (index == 8) s.min = s.max = get_u16(p + 1);
    return s;
  }

  // The fragment of the item at *p, which is moved past it. Groups are
  // single items here (with their repeat prefixes and quantifiers).
  Frag item(const uint8_t **pp) {
    const uint8_t *p = *pp;
    const unsigned op = *p;
    if (failed_) return Frag{0, 0};
    switch (op) {
      case OPC_AT_SUBJECT_START:
        *pp = p + 1;
        return assertion(AS_SUBJECT_START);
      case OPC_AT_SEARCH_START:
        *pp = p + 1;
        return assertion(AS_SEARCH_START);
      case OPC_AT_SUBJECT_END:
        *pp = p + 1;
        return assertion(AS_SUBJECT_END);
      case OPC_AT_END_OR_NL:
        *pp = p + 1;
        return assertion(AS_END_OR_NL);
      case OPC_DOLLAR:
        *pp = p + 1;
        return assertion((code_->effective_options & TAVIX_DOLLAR_AT_END) != 0 ? AS_DOLLAR_END
                                                                               : AS_DOLLAR);
      case OPC_CARET:
        *pp = p + 1;
        return assertion(AS_CARET);
      case OPC_DOLLAR_ML:
      case OPC_CARET_ML:
        // The line anchors look at one unit either side: newlines of one
        // unit only.
        if (code_->newline == TAVIX_NL_CRLF || (code_->newline == TAVIX_NL_ANY && utf_)) {
          failed_ = true;
          return Frag{0, 0};
        }
        *pp = p + 1;
        return assertion(op == OPC_DOLLAR_ML ? AS_DOLLAR_ML : AS_CARET_ML);
      case OPC_AT_BOUNDARY:
      case OPC_NON_BOUNDARY:
        if (utf_)
          for (uint32_t c = 0x80; c < 0x100; c++)
            if (ctype_has(c, CTYPE_WORD)) failed_ = true;  // word characters of two units
        *pp = p + 1;
        return assertion(op == OPC_AT_BOUNDARY ? AS_BOUNDARY : AS_NON_BOUNDARY);
      case OPC_LIT:
      case OPC_LIT_NC:
      case OPC_NOT_LIT:
      case OPC_NOT_LIT_NC: {
        *pp = next_item(p, utf_);
        return literal_item(read_operand_char(p + 1), op == OPC_LIT_NC || op == OPC_NOT_LIT_NC,
                            op == OPC_NOT_LIT || op == OPC_NOT_LIT_NC);
      }
      case OPC_BITSET:
      case OPC_BITSET_NEG:
      case OPC_WIDE_SET: {
        const uint8_t *q = next_item(p, utf_);
        Shape sh{1, 1, false};
        if (*q >= OPC_QUANT_STAR && *q <= OPC_QUANT_POSS_RANGE) {
          sh = quant_shape(q);
          q = next_item(q, utf_);
        }
        *pp = q;
        return repeat([&] { return class_item(p); }, sh.min, sh.max, sh.lazy);
      }
      case OPC_OR:
      case OPC_GROUP_END:
      case OPC_GROUP_END_REPEAT:
      case OPC_GROUP_END_REPEAT_LAZY:
      case OPC_STOP:
        failed_ = true;  // never an item
        return Frag{0, 0};
      case OPC_GROUP:
      case OPC_CAPTURE:
      case OPC_GROUP_EMPTYOK:
      case OPC_CAPTURE_EMPTYOK:
        return group(pp);
      case OPC_ZERO_GREEDY:
      case OPC_ZERO_LAZY: {
        const uint8_t *q = p + 1;
        if (!is_plain_group(*q)) break;
        Frag g = group(&q);
        *pp = q;
        return optional(g, op == OPC_ZERO_LAZY);
      }
      case OPC_SKIP_GROUP: {
        const uint8_t *q = p + 1;
        do q += get_link(q);
        while (*q == OPC_OR);
        *pp = q + 1 + LINK_SIZE;
        return empty();
      }
      default:
        break;
    }
    if (op >= OPC_NON_DIGIT && op <= OPC_ONE_VSPACE) {
      *pp = p + 1;
      return type_item(static_cast<uint8_t>(op));
    }
    if (op >= OPC_LIT_STAR && op <= OPC_NOT_LIT_NC_POSS_UPTO) {
      const unsigned family = (op - OPC_LIT_STAR) / 13;  // LIT, LIT_NC, NOT_LIT, NOT_LIT_NC
      const Shape sh = shape_of((op - OPC_LIT_STAR) % 13, p);
      const uint32_t c = read_operand_char(p + opcode_length[op] - 1);
      *pp = next_item(p, utf_);
      return repeat([&] { return literal_item(c, (family & 1) != 0, family >= 2); }, sh.min, sh.max,
                    sh.lazy);
    }
    if (op >= OPC_CTYPE_STAR && op <= OPC_CTYPE_POSS_UPTO) {
      const Shape sh = shape_of(op - OPC_CTYPE_STAR, p);
      const uint8_t type = p[opcode_length[op] - 1];
      if (type == OPC_NON_PROPERTY || type == OPC_HAS_PROPERTY || type == OPC_GRAPHEME) {
        failed_ = true;
        return Frag{0, 0};
      }
      *pp = next_item(p, utf_);
      return repeat([&] { return type_item(type); }, sh.min, sh.max, sh.lazy);
    }
    failed_ = true;
    return Frag{0, 0};
  }

  static bool is_plain_group(unsigned op) {
    return op == OPC_GROUP || op == OPC_CAPTURE || op == OPC_GROUP_EMPTYOK ||
           op == OPC_CAPTURE_EMPTYOK;
  }

  Shape quant_shape(const uint8_t *q) const {
    switch (*q) {
      case OPC_QUANT_STAR:
      case OPC_QUANT_POSS_STAR:
        return {0, 0, false};
      case OPC_QUANT_LAZY_STAR:
        return {0, 0, true};
      case OPC_QUANT_PLUS:
      case OPC_QUANT_POSS_PLUS:
        return {1, 0, false};
      case OPC_QUANT_LAZY_PLUS:
        return {1, 0, true};
      case OPC_QUANT_OPT:
      case OPC_QUANT_POSS_OPT:
        return {0, 1, false};
      case OPC_QUANT_LAZY_OPT:
        return {0, 1, true};
      default: {  // the ranges
        const unsigned min = get_u16(q + 1);
        const unsigned max = get_u16(q + 3);
        return {min, max, *q == OPC_QUANT_LAZY_RANGE};
      }
    }
  }

  // A sequence of items up to the OPC_OR or group end at *pp.
  Frag sequence(const uint8_t **pp) {
    Frag f{0, 0};
    bool have = false;
    while (!failed_) {
      const unsigned op = **pp;
      if (op == OPC_OR || (op >= OPC_GROUP_END && op <= OPC_GROUP_END_REPEAT_POSS) ||
          op == OPC_STOP)
        break;
      Frag x = item(pp);
      if (!have) {
        f = x;
        have = true;
      } else {
        f = reverse_ ? cat(x, f) : cat(f, x);
      }
    }
    if (!have) return empty();
    return f;
  }

  // A group at *pp with its alternatives, repeated as its closing item says.
  Frag group(const uint8_t **pp) {
    const uint8_t *p = *pp;
    const bool capture = *p == OPC_CAPTURE || *p == OPC_CAPTURE_EMPTYOK;
    const uint8_t *q = p + 1 + LINK_SIZE + (capture ? 2 : 0);
    Frag f{0, 0};
    bool have = false;
    for (;;) {
      Frag a = sequence(&q);
      if (failed_) return Frag{0, 0};
      if (!have) {
        f = a;
        have = true;
      } else {
        f = alt(f, a);
      }
      if (*q != OPC_OR) break;
      q += 1 + LINK_SIZE;
    }
    const unsigned end = *q;
    *pp = q + 1 + LINK_SIZE;
    if (end == OPC_GROUP_END_REPEAT) return loop(f, false, false);
    if (end == OPC_GROUP_END_REPEAT_LAZY) return loop(f, true, false);
    if (end != OPC_GROUP_END) failed_ = true;
    return f;
  }

  const tavix_code *code_;
  const MemoryFunctions &memory_;
  NfaResult *r_;
  const uint8_t *tables_;
  bool utf_ = false;
  bool ucp_ = false;
  bool reverse_ = false;
  bool failed_ = false;
  bool no_memory_ = false;
  uint32_t max_char_ = 0xFF;
  NfaNode *nodes_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace

int nfa_build(const tavix_code *code, bool anchor_end, const MemoryFunctions &memory,
              NfaResult *result) {
  std::memset(result, 0, sizeof *result);
  {
    Builder b(code, memory, result);
    const int rc = b.build(false, anchor_end, &result->forward, &result->forward_count,
                           &result->forward_start, &result->capacity_nodes[0]);
    if (rc != 0) return rc;
  }
  Builder b(code, memory, result);
  return b.build(true, anchor_end, &result->reverse, &result->reverse_count, &result->reverse_start,
                 &result->capacity_nodes[1]);
}

void nfa_result_free(NfaResult *result, const MemoryFunctions &memory) {
  memory.free(result->forward);
  memory.free(result->reverse);
  memory.free(result->sets);
  std::memset(result, 0, sizeof *result);
}

}  // namespace tavix
