// SPDX-License-Identifier: BSD-3-Clause
// Auto-possessification over a finished program (see auto_possess.h).
//
// Each candidate repeat (the left item) is described, then everything that
// can follow it is walked: alternatives of groups entered on the way are
// compared one by one, groups that may be skipped are compared both ways,
// and each item that can follow (a right item) must be unable to match any
// character the left item matches. One budget of comparisons bounds the
// whole pass.
#include "compile/auto_possess.h"

#include "chars/char_tables.h"
#include "chars/space_lists.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "chars/xclass.h"
#include "compile/compile_driver.h"
#include "compile/study.h"

namespace tavix {
namespace {

constexpr uint32_t LIST_END = 0xFFFFFFFF;
constexpr unsigned LIST_MAX = 6;  // characters a list can hold
constexpr unsigned FAMILY_SIZE = 13;

// A described item. `kind` is OPC_LIT (one of `list`), OPC_NOT_LIT (none of
// `list`), a type opcode, OPC_HAS_PROPERTY / OPC_NON_PROPERTY, or a class.
struct Item {
  unsigned kind = 0;
  bool zero_ok = false;  // right items: may match zero times; left item: greedy
  uint32_t list[LIST_MAX + 1] = {LIST_END};
  unsigned prop_type = 0;
  unsigned prop_value = 0;
  const uint8_t *cls = nullptr;  // the class's opcode
};

// ---------------------------------------------------------------------------
// Type pairs: for a left type 6..22, the right items 6..26 that cannot match
// what the left type matches. Bit (op - OPC_NON_DIGIT).
// ---------------------------------------------------------------------------
constexpr uint32_t tb(unsigned op) {
  return 1u << (op - OPC_NON_DIGIT);
}

uint32_t type_pair_row(unsigned left, unsigned newline) {
  // Dot and \R are disjoint only when dot excludes every \R character, that
  // is under the ANY newline convention.
  const uint32_t dot_r = newline == TAVIX_NL_ANY ? 1u : 0u;
  switch (left) {
    case OPC_NON_DIGIT:
      return tb(OPC_ONE_DIGIT) | tb(OPC_AT_SUBJECT_END);
    case OPC_ONE_DIGIT:
      return tb(OPC_NON_DIGIT) | tb(OPC_ONE_SPACE) | tb(OPC_NON_WORD) | tb(OPC_LINE_BREAK) |
             tb(OPC_ONE_HSPACE) | tb(OPC_ONE_VSPACE) | tb(OPC_AT_END_OR_NL) |
             tb(OPC_AT_SUBJECT_END) | tb(OPC_DOLLAR) | tb(OPC_DOLLAR_ML);
    case OPC_NON_SPACE:
      // \S matches U+0085, U+00A0 and the other non-ASCII spaces, which \R,
      // \h and \v match too.
      return tb(OPC_ONE_SPACE) | tb(OPC_AT_END_OR_NL) | tb(OPC_AT_SUBJECT_END) | tb(OPC_DOLLAR) |
             tb(OPC_DOLLAR_ML);
    case OPC_ONE_SPACE:
      return tb(OPC_ONE_DIGIT) | tb(OPC_NON_SPACE) | tb(OPC_ONE_WORD) | tb(OPC_AT_SUBJECT_END);
    case OPC_NON_WORD:
      return tb(OPC_ONE_DIGIT) | tb(OPC_ONE_WORD) | tb(OPC_AT_SUBJECT_END);
    case OPC_ONE_WORD:
      return tb(OPC_ONE_SPACE) | tb(OPC_NON_WORD) | tb(OPC_LINE_BREAK) | tb(OPC_ONE_HSPACE) |
             tb(OPC_ONE_VSPACE) | tb(OPC_AT_END_OR_NL) | tb(OPC_AT_SUBJECT_END) | tb(OPC_DOLLAR) |
             tb(OPC_DOLLAR_ML);
    case OPC_DOT:
      return (dot_r * tb(OPC_LINE_BREAK)) | tb(OPC_AT_SUBJECT_END);
    case OPC_DOT_ALL:
    case OPC_ONE_BYTE:
    case OPC_GRAPHEME:
      return tb(OPC_AT_SUBJECT_END);
    case OPC_LINE_BREAK:
      // \R matches LF and CR, which \s matches too.
      return tb(OPC_ONE_DIGIT) | tb(OPC_ONE_WORD) | (dot_r * tb(OPC_DOT)) | tb(OPC_ONE_HSPACE) |
             tb(OPC_AT_SUBJECT_END);
    case OPC_NON_HSPACE:
      return tb(OPC_ONE_HSPACE) | tb(OPC_AT_SUBJECT_END);
    case OPC_ONE_HSPACE:
      return tb(OPC_ONE_DIGIT) | tb(OPC_ONE_WORD) | tb(OPC_LINE_BREAK) | tb(OPC_NON_HSPACE) |
             tb(OPC_ONE_VSPACE) | tb(OPC_AT_SUBJECT_END);
    case OPC_NON_VSPACE:
      return tb(OPC_LINE_BREAK) | tb(OPC_ONE_VSPACE) | tb(OPC_AT_SUBJECT_END);
    case OPC_ONE_VSPACE:
      return tb(OPC_ONE_DIGIT) | tb(OPC_ONE_WORD) | tb(OPC_ONE_HSPACE) | tb(OPC_NON_VSPACE) |
             tb(OPC_AT_SUBJECT_END);
    default:  // \p and \P follow the property rules
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Property pairs
// ---------------------------------------------------------------------------
// Rule codes; 1 to 17 as the table below uses them, plus three for pairs of
// types where one set contains the other or sets may overlap.
enum PropRule : uint8_t {
  NEVER = 0,
  BOTH_POSITIVE = 1,
  VALUES_VS_SIGN = 2,  // (lv == rv) differs from same-sign
  SIGNS_DIFFER = 3,
  GROUP_CATEGORY = 4,
  CATEGORY_GROUP = 5,
  LEFT_SPECIAL_GROUP = 6,       // 6, 7, 8: rows 0, 1, 2
  RIGHT_SPECIAL_GROUP = 9,      // 9, 10, 11
  LEFT_SPECIAL_CATEGORY = 12,   // 12, 13, 14
  RIGHT_SPECIAL_CATEGORY = 15,  // 15, 16, 17
  LEFT_SUBSET = 18,             // left positive, right negated
  RIGHT_SUBSET = 19,            // left negated, right positive
  SAME_VALUE_SIGNS_DIFFER = 20,
};

constexpr unsigned PROP_RULE_TYPES = 14;

// clang-format off
constexpr uint8_t prop_rules[PROP_RULE_TYPES][PROP_RULE_TYPES] = {
  //        ANY L& GRP CAT SC SCX ALN SPC PSP WRD CSET UCN BIDI BOOL
  /* ANY */ {0, 0,  0,  0, 0, 0,  0,  0,  0,  0,  0,   0,  0,   0},
  /* L&  */ {0, 3,  0,  0, 0, 0, 18,  1,  1,  0,  0,   0,  0,   0},
  /* GRP */ {0, 0,  2,  4, 0, 0,  9, 10, 10, 11,  0,   0,  0,   0},
  /* CAT */ {0, 0,  5,  2, 0, 0, 15, 16, 16, 17,  0,   0,  0,   0},
  /* SC  */ {0, 0,  0,  0, 2, 0,  0,  0,  0,  0,  0,   0,  0,   0},
  /* SCX */ {0, 0,  0,  0, 0, 20, 0,  0,  0,  0,  0,   0,  0,   0},
  /* ALN */ {0, 19, 6, 12, 0, 0,  3,  1,  1,  0,  0,   0,  0,   0},
  /* SPC */ {0, 1,  7, 13, 0, 0,  1,  3,  3,  1,  0,   0,  0,   0},
  /* PSP */ {0, 1,  7, 13, 0, 0,  1,  3,  3,  1,  0,   0,  0,   0},
  /* WRD */ {0, 0,  8, 14, 0, 0,  0,  1,  1,  3,  0,   0,  0,   0},
  /* CSET*/ {0, 0,  0,  0, 0, 0,  0,  0,  0,  0,  0,   0,  0,   0},
  /* UCN */ {0, 0,  0,  0, 0, 0,  0,  0,  0,  0,  0,   3,  0,   0},
  /* BIDI*/ {0, 0,  0,  0, 0, 0,  0,  0,  0,  0,  0,   0,  0,   0},
  /* BOOL*/ {0, 0,  0,  0, 0, 0,  0,  0,  0,  0,  0,   0,  0,   0},
};
// clang-format on

// The special rows for \p{Xan}, \p{Xsp} / \p{Xps} and \p{Xwd}: two groups
// whose characters all have the property, the groups that hold some
// characters with it, and the categories that hold some characters with it.
struct SpecialRow {
  uint8_t all_first;
  uint8_t all_second;
  uint32_t partial_groups;      // bit per group
  uint32_t partial_categories;  // bit per category
};
constexpr uint32_t bit(unsigned n) {
  return 1u << n;
}
constexpr SpecialRow special_rows[3] = {
    // letters and numbers
    {CAT_GROUP_L, CAT_GROUP_N, bit(CAT_GROUP_N), bit(CAT_NL)},
    // separators, some controls, and U+180E (Cf)
    {CAT_GROUP_Z, CAT_GROUP_Z, bit(CAT_GROUP_C), bit(CAT_CC) | bit(CAT_CF)},
    // letters, numbers, nonspacing marks and connector punctuation
    {CAT_GROUP_L, CAT_GROUP_N, bit(CAT_GROUP_M) | bit(CAT_GROUP_P), bit(CAT_MN) | bit(CAT_PC)},
};

// Whether group g lies outside both of the row's whole groups and (unless
// `negated`) holds none of its characters.
bool group_clear_of(const SpecialRow &row, unsigned g, bool negated) {
  return g != row.all_first && g != row.all_second &&
         ((row.partial_groups & bit(g)) == 0 || negated);
}
bool category_clear_of(const SpecialRow &row, unsigned cat, bool negated) {
  const unsigned g = category_group[cat];
  return g != row.all_first && g != row.all_second &&
         ((row.partial_categories & bit(cat)) == 0 || negated);
}

bool property_pair_safe(const Item &left, const Item &right) {
  const unsigned lt = left.prop_type, rt = right.prop_type;
  if (lt >= PROP_RULE_TYPES || rt >= PROP_RULE_TYPES) return false;
  const unsigned code = prop_rules[lt][rt];
  const bool lpos = left.kind == OPC_HAS_PROPERTY, rpos = right.kind == OPC_HAS_PROPERTY;
  const bool same = lpos == rpos;
  const unsigned lv = left.prop_value, rv = right.prop_value;
  const bool lv_group = lv < CAT_GROUP_COUNT, rv_group = rv < CAT_GROUP_COUNT;
  const bool lv_cat = lv < CATEGORY_COUNT, rv_cat = rv < CATEGORY_COUNT;
  switch (code) {
    case BOTH_POSITIVE:
      return lpos && rpos;
    case VALUES_VS_SIGN:
      return (lv == rv) != same;
    case SIGNS_DIFFER:
      return lpos != rpos;
    case GROUP_CATEGORY:
      return rv_cat && rpos && ((category_group[rv] != lv) == same);
    case CATEGORY_GROUP:
      return lv_cat && lpos && ((category_group[lv] != rv) == same);
    case LEFT_SPECIAL_GROUP:
    case LEFT_SPECIAL_GROUP + 1:
    case LEFT_SPECIAL_GROUP + 2:
      return rv_group && rpos &&
             lpos == group_clear_of(special_rows[code - LEFT_SPECIAL_GROUP], rv, !lpos);
    case RIGHT_SPECIAL_GROUP:
    case RIGHT_SPECIAL_GROUP + 1:
    case RIGHT_SPECIAL_GROUP + 2:
      return lv_group && lpos &&
             rpos == group_clear_of(special_rows[code - RIGHT_SPECIAL_GROUP], lv, !rpos);
    case LEFT_SPECIAL_CATEGORY:
    case LEFT_SPECIAL_CATEGORY + 1:
    case LEFT_SPECIAL_CATEGORY + 2:
      return rv_cat && rpos &&
             lpos == category_clear_of(special_rows[code - LEFT_SPECIAL_CATEGORY], rv, !lpos);
    case RIGHT_SPECIAL_CATEGORY:
    case RIGHT_SPECIAL_CATEGORY + 1:
    case RIGHT_SPECIAL_CATEGORY + 2:
      return lv_cat && lpos &&
             rpos == category_clear_of(special_rows[code - RIGHT_SPECIAL_CATEGORY], lv, !rpos);
    case LEFT_SUBSET:
      return lpos && !rpos;
    case RIGHT_SUBSET:
      return !lpos && rpos;
    case SAME_VALUE_SIGNS_DIFFER:
      return lv == rv && lpos != rpos;
    default:
      return false;
  }
}

// Whether character c cannot satisfy the property item.
bool property_excludes(uint32_t c, const Item &prop) {
  switch (prop.prop_type) {
    case PROP_CASED_LETTER:
    case PROP_GROUP:
    case PROP_CATEGORY:
    case PROP_SCRIPT:
    case PROP_SCRIPT_EXT:
    case PROP_ALNUM:
    case PROP_SPACE:
    case PROP_POSIX_SPACE:
    case PROP_WORD:
    case PROP_CASELESS_SET: {
      if (c > MAX_CODE_POINT) return false;
      const bool has = has_property(c, prop.prop_type, prop.prop_value);
      return prop.kind == OPC_HAS_PROPERTY ? !has : has;
    }
    default:
      return false;
  }
}

bool map_bit(const uint8_t *map, uint32_t c) {
  return (map[c / 8] >> (c % 8)) & 1u;
}

// Whether any branch of the lookbehind that opens at `open` has a variable
// length. Decided for the whole assertion: the walk may reach its end from
// any branch, through groups nested in it.
bool has_variable_branch(const uint8_t *open) {
  const uint8_t *alt = open;
  do {
    if (alt[opcode_length[*alt]] == OPC_STEP_BACK_VAR) return true;
    alt += get_link(alt);
  } while (*alt == OPC_OR);
  return false;
}

class Possessifier {
 public:
  Possessifier(uint8_t *program, const AutoPossessInput &input) : program_(program), in_(input) {}

  int run() {
    uint8_t *code = program_;
    for (;;) {
      const unsigned op = *code;
      if (op >= OPCODE_COUNT) return -1;
      if (op == OPC_STOP) return 0;
      if (op >= OPC_LIT_STAR && op <= OPC_CTYPE_POSS_UPTO) {
        const unsigned member = (op - OPC_LIT_STAR) % FAMILY_SIZE;
        const unsigned base = op - member;
        Item left;
        const uint8_t *end = nullptr;
        if (member < 8 && describe(code, &left, &end)) {
          left.zero_ok = member % 2 == 0;
          if (compare(end, left, false)) code[0] = static_cast<uint8_t>(base + 9 + member / 2);
        }
      } else if (op == OPC_BITSET || op == OPC_BITSET_NEG || op == OPC_WIDE_SET) {
        uint8_t *quant = code + (op == OPC_WIDE_SET ? get_u16(code + 1) : opcode_length[op]);
        const unsigned q = *quant;
        Item left;
        const uint8_t *end = nullptr;
        if (q >= OPC_QUANT_STAR && q <= OPC_QUANT_LAZY_RANGE && describe(code, &left, &end)) {
          left.zero_ok = q % 2 == 0;
          if (compare(end, left, false)) {
            *quant = static_cast<uint8_t>(OPC_QUANT_POSS_STAR + (q - OPC_QUANT_STAR) / 2);
          }
        }
      }
      code = next_item(code, in_.utf);
    }
  }

 private:
  // Fills *item for the item at p and sets *end just after it (after a
  // class's quantifier). Returns false when the item cannot be described.
  bool describe(const uint8_t *p, Item *item, const uint8_t **end) const {
    const unsigned op = *p;
    *item = Item{};
    item->kind = op;
    const uint8_t *operand = p + 1;
    bool repeat = false;
    if (op >= OPC_LIT_STAR && op <= OPC_CTYPE_POSS_UPTO) {
      repeat = true;
      const unsigned member = (op - OPC_LIT_STAR) % FAMILY_SIZE;
      const unsigned base = op - member;
      if (member == 6 || member == 7 || member == 8 || member == 12) operand += 2;
      item->zero_ok = !(member == 2 || member == 3 || member == 8 || member == 10);
      switch (base) {
        case OPC_LIT_STAR:
          item->kind = OPC_LIT;
          break;
        case OPC_LIT_NC_STAR:
          item->kind = OPC_LIT_NC;
          break;
        case OPC_NOT_LIT_STAR:
          item->kind = OPC_NOT_LIT;
          break;
        case OPC_NOT_LIT_NC_STAR:
          item->kind = OPC_NOT_LIT_NC;
          break;
        default:
          item->kind = *operand;
          break;
      }
    }
    *end = next_item(p, in_.utf);

    const unsigned kind = item->kind;
    if ((kind >= OPC_NON_DIGIT && kind <= OPC_DOT_ALL) ||
        (kind >= OPC_LINE_BREAK && kind <= OPC_DOLLAR_ML)) {
      return true;
    }
    switch (kind) {
      case OPC_HAS_PROPERTY:
      case OPC_NON_PROPERTY: {
        const uint8_t *prop = repeat ? operand + 1 : operand;
        item->prop_type = prop[0];
        item->prop_value = prop[1];
        if (item->prop_type == PROP_CASELESS_SET) {
          const uint32_t *member = caseless_set_table + item->prop_value;
          unsigned n = 0;
          while (n < LIST_MAX && member[n] != LIST_END) {
            item->list[n] = member[n];
            ++n;
          }
          if (member[n] == LIST_END) {  // longer sets stay a property
            item->list[n] = LIST_END;
            item->kind = kind == OPC_HAS_PROPERTY ? OPC_LIT : OPC_NOT_LIT;
          }
        }
        return true;
      }
      case OPC_LIT:
      case OPC_NOT_LIT: {
        uint32_t c;
        read_char(operand, in_.utf, &c);
        item->list[0] = c;
        item->list[1] = LIST_END;
        return true;
      }
      case OPC_LIT_NC:
      case OPC_NOT_LIT_NC: {
        uint32_t c;
        read_char(operand, in_.utf, &c);
        uint32_t other;
        if (c < 128 || (c < 256 && !in_.utf && !in_.ucp)) {
          other = table_flip(in_.tables, c);
        } else {
          other = c <= MAX_CODE_POINT ? other_case_of(c) : c;
        }
        item->kind = kind == OPC_LIT_NC ? OPC_LIT : OPC_NOT_LIT;
        item->list[0] = c;
        unsigned n = 1;
        if (other != c) item->list[n++] = other;
        item->list[n] = LIST_END;
        return true;
      }
      case OPC_BITSET:
      case OPC_BITSET_NEG:
      case OPC_WIDE_SET: {
        if (repeat) return false;
        item->cls = p;
        const uint8_t *quant = p + (kind == OPC_WIDE_SET ? get_u16(p + 1) : opcode_length[kind]);
        unsigned minimum;
        const unsigned length = quantifier_span(quant, &minimum);
        item->zero_ok = minimum == 0;
        *end = quant + length;
        return true;
      }
      default:
        return false;
    }
  }

  // Whether c, one character of a list, can also be matched by `other`.
  bool char_conflicts(uint32_t c, const Item &other) const {
    const auto ctype = [&](uint8_t bit_mask) {
      return c < 256 && (table_ctype(in_.tables, c) & bit_mask) != 0;
    };
    switch (other.kind) {
      case OPC_LIT:
      case OPC_NOT_LIT: {
        bool found = false;
        for (const uint32_t *m = other.list; *m != LIST_END; ++m) found = found || *m == c;
        return other.kind == OPC_LIT ? found : !found;
      }
      case OPC_ONE_DIGIT:
        return ctype(CTYPE_DIGIT);
      case OPC_NON_DIGIT:
        return !ctype(CTYPE_DIGIT);
      case OPC_ONE_SPACE:
        return ctype(CTYPE_SPACE);
      case OPC_NON_SPACE:
        return !ctype(CTYPE_SPACE);
      case OPC_ONE_WORD:
        return ctype(CTYPE_WORD);
      case OPC_NON_WORD:
        return !ctype(CTYPE_WORD);
      case OPC_ONE_HSPACE:
        return is_hspace(c);
      case OPC_NON_HSPACE:
        return !is_hspace(c);
      case OPC_ONE_VSPACE:
      case OPC_LINE_BREAK:
      case OPC_AT_END_OR_NL:
      case OPC_DOLLAR:
        return is_vspace(c);
      case OPC_NON_VSPACE:
        return !is_vspace(c);
      case OPC_AT_SUBJECT_END:
        return false;
      case OPC_HAS_PROPERTY:
      case OPC_NON_PROPERTY:
        return !property_excludes(c, other);
      case OPC_BITSET:
        return c < 256 && map_bit(other.cls + 1, c);
      case OPC_BITSET_NEG:
        return c > 255 || map_bit(other.cls + 1, c);
      case OPC_WIDE_SET:
        return c > MAX_CODE_POINT || xclass_match(c, other.cls + 3);
      default:
        return true;
    }
  }

  // `bs` is a bitmap class; whether `other` can match none of its members.
  bool bitmap_disjoint(const Item &bs, const Item &other) const {
    const uint8_t *set1 = bs.cls + 1;
    const uint8_t *set2 = nullptr;
    bool invert = false;
    switch (other.kind) {
      case OPC_BITSET:
      case OPC_BITSET_NEG:
        set2 = other.cls + 1;
        break;
      case OPC_WIDE_SET: {
        const uint8_t flags = other.cls[3];
        if (flags & XCLASS_HAS_PROPS) return false;
        if ((flags & XCLASS_HAS_MAP) == 0) return (flags & XCLASS_NEGATED) == 0;
        set2 = other.cls + 4;
        break;
      }
      case OPC_NON_DIGIT:
        invert = true;
        [[fallthrough]];
      case OPC_ONE_DIGIT:
        set2 = table_class_map(in_.tables, CBIT_DIGIT);
        break;
      case OPC_NON_SPACE:
        invert = true;
        [[fallthrough]];
      case OPC_ONE_SPACE:
        set2 = table_class_map(in_.tables, CBIT_SPACE);
        break;
      case OPC_NON_WORD:
        invert = true;
        [[fallthrough]];
      case OPC_ONE_WORD:
        set2 = table_class_map(in_.tables, CBIT_WORD);
        break;
      default:
        return false;
    }
    for (unsigned i = 0; i < 32; ++i) {
      const uint8_t b = invert ? static_cast<uint8_t>(~set2[i]) : set2[i];
      if (set1[i] & b) return false;
    }
    return true;
  }

  bool is_bitmap_class(unsigned kind) const {
    return kind == OPC_BITSET || (!in_.utf && kind == OPC_BITSET_NEG);
  }

  bool pair_safe(const Item &left, const Item &right) const {
    if (left.kind == OPC_LIT || right.kind == OPC_LIT) {
      const bool left_list = left.kind == OPC_LIT;
      const Item &list = left_list ? left : right;
      const Item &other = left_list ? right : left;
      for (const uint32_t *c = list.list; *c != LIST_END; ++c) {
        if (char_conflicts(*c, other)) return false;
      }
      return true;
    }
    if (is_bitmap_class(left.kind)) return bitmap_disjoint(left, right);
    if (is_bitmap_class(right.kind)) return bitmap_disjoint(right, left);
    if (left.kind == OPC_HAS_PROPERTY || left.kind == OPC_NON_PROPERTY) {
      if (right.kind == OPC_AT_SUBJECT_END) return true;
      if (right.kind == OPC_HAS_PROPERTY || right.kind == OPC_NON_PROPERTY) {
        return property_pair_safe(left, right);
      }
      return false;
    }
    if (left.kind >= OPC_NON_DIGIT && left.kind <= OPC_GRAPHEME && right.kind >= OPC_NON_DIGIT &&
        right.kind <= OPC_DOLLAR_ML) {
      return (type_pair_row(left.kind, in_.newline) & tb(right.kind)) != 0;
    }
    return false;
  }

  // Whether nothing from `code` on can match a character that `left`
  // matches, so that the repeat may be possessive. `entered`: the walk is
  // inside a group it entered after the repeat.
  bool compare(const uint8_t *code, const Item &left, bool entered) {
    if (budget_ <= 0) return false;
    --budget_;
    for (;;) {
      const unsigned op = *code;
      if (op >= OPCODE_COUNT) return false;
      switch (op) {
        case OPC_CALLOUT_NUM:
        case OPC_CALLOUT_TEXT:
          code = next_item(code, in_.utf);
          continue;
        case OPC_OR:
          do code += get_link(code);
          while (*code == OPC_OR);
          continue;
        case OPC_STOP:
          return left.zero_ok;
        case OPC_GROUP_END:
        case OPC_GROUP_END_REPEAT_POSS: {
          if (!left.zero_ok) return false;
          const uint8_t *open = code - get_link(code);
          switch (*open) {
            case OPC_BEHIND:
            case OPC_BEHIND_NEG:
              // A variable-length branch must end where the assertion
              // started, and giving characters back may be the only way to
              // get there.
              if (has_variable_branch(open)) return false;
              return !entered;
            case OPC_AHEAD:
            case OPC_AHEAD_NEG:
            case OPC_ATOMIC:
              return !entered;
            case OPC_AHEAD_NA:
            case OPC_BEHIND_NA:
              return false;
            case OPC_SCRIPT_RUN_GROUP:
              if (left.kind != OPC_LIT) return false;
              break;
            case OPC_CAPTURE:
            case OPC_CAPTURE_POSS:
            case OPC_CAPTURE_EMPTYOK:
            case OPC_CAPTURE_POSS_EMPTYOK:
              // A called group returns to its caller, where anything may follow.
              if (in_.has_recursion) return false;
              break;
            default:
              // (?R) calls the whole pattern, whose end then returns too.
              if (open == program_ && in_.has_recursion) return false;
              break;
          }
          code += opcode_length[op];
          continue;
        }
        case OPC_GROUP_END_REPEAT:
        case OPC_GROUP_END_REPEAT_LAZY:
          return false;
        case OPC_ATOMIC:
        case OPC_GROUP:
        case OPC_CAPTURE: {
          const uint8_t *alt = code + opcode_length[op];
          const uint8_t *link = code + get_link(code);
          while (*link == OPC_OR) {
            if (!compare(alt, left, true)) return false;
            alt = link + opcode_length[OPC_OR];
            link += get_link(link);
          }
          code = alt;
          entered = true;
          continue;
        }
        case OPC_ZERO_GREEDY:
        case OPC_ZERO_LAZY: {
          const uint8_t *group = code + 1;
          if (*group != OPC_GROUP && *group != OPC_CAPTURE && *group != OPC_ATOMIC) return false;
          const uint8_t *close = group;
          do close += get_link(close);
          while (*close == OPC_OR);
          if (!compare(close + opcode_length[OPC_GROUP_END], left, entered)) return false;
          code = group;
          continue;
        }
        default:
          break;
      }
      Item right;
      const uint8_t *next = nullptr;
      if (!describe(code, &right, &next)) return false;
      if (!pair_safe(left, right)) return false;
      if (!right.zero_ok) return true;
      code = next;
    }
  }

  uint8_t *program_;
  const AutoPossessInput &in_;
  int budget_ = AUTO_POSSESS_BUDGET;
};

// Whether the program holds a recursion or subroutine call; -1 for an
// opcode outside the set.
int find_call(const uint8_t *code, bool utf) {
  for (;;) {
    const unsigned op = *code;
    if (op >= OPCODE_COUNT) return -1;
    if (op == OPC_STOP) return 0;
    if (op == OPC_CALL_GROUP) return 1;
    code = next_item(code, utf);
  }
}

}  // namespace

int auto_possessify(uint8_t *program, const AutoPossessInput &input) {
  return Possessifier(program, input).run();
}

int run_auto_possessify(tavix_code *code) {
  AutoPossessInput input;
  input.utf = (code->effective_options & TAVIX_UTF) != 0;
  input.ucp = (code->effective_options & TAVIX_UCP) != 0;
  input.newline = code->newline;
  input.tables = code->tables;
  const int calls = find_call(code->program(), input.utf);
  if (calls < 0) return TAVIX_CERR_BAD_OPCODE_IN_AUTO_POSSESS;
  input.has_recursion = calls > 0;
  return auto_possessify(code->program(), input) == 0 ? 0 : TAVIX_CERR_BAD_OPCODE_IN_AUTO_POSSESS;
}

}  // namespace tavix
