// SPDX-License-Identifier: BSD-3-Clause
// Study over a finished program (see study.h): the start-bitmap builder,
// its post-processing into a first code unit, and the minimum-length scan
// with its back-reference cache.
#include "compile/study.h"

#include <climits>
#include <cstdint>

#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/compile_driver.h"
#include "compile/walk.h"

namespace tavix {
namespace {

// Position just after the whole group that opens at `group`.
const uint8_t *after_group(const uint8_t *group) {
  // Each link leads from the opening or an OPC_OR to the next OPC_OR or the closing item, so the
  // loop hops over whole alternatives. The last step uses the length of OPC_GROUP_END for
  // whichever closing item is found, so all closing items must share that length.
  const uint8_t *p = group;
  do p += get_link(p);
  while (*p == OPC_OR);
  return p + opcode_length[OPC_GROUP_END];
}

// The closing item of the group that opens at `group`.
const uint8_t *group_close(const uint8_t *group) {
  const uint8_t *p = group;
  do p += get_link(p);
  while (*p == OPC_OR);
  return p;
}

// ---------------------------------------------------------------------------
// The start bitmap
// ---------------------------------------------------------------------------
class StartBits {
 public:
  // Bits are only ever ORed into the program's own map, so the map must be all zero before build
  // runs.
  StartBits(tavix_code *code, bool utf, bool ucp)
      : map_(code->start_unit_map), tables_(code->tables), utf_(utf), ucp_(ucp) {}

  // Adds to the map the first code units of each alternative of the group. SCAN_DONE means that
  // every alternative has a starting item that must consume or test a character; SCAN_CONTINUE
  // means that at least one can be passed without one, so the caller must also examine what
  // follows the group. For (a|b*)c the group sets "a" and "b" and returns SCAN_CONTINUE, and the
  // caller then adds "c". Other results abandon the map; bits set by then stay in it, but no flag
  // makes them count.
  int build(const uint8_t *group) {
    // The count covers all nested calls of one builder, which bounds the work on heavily nested
    // patterns.
    if (++calls_ > STUDY_CALL_BUDGET) return SCAN_TOO_DEEP;
    int result = SCAN_DONE;
    const uint8_t *alt = group;  // the opening, then each OPC_OR
    for (;;) {
      // The inner loop walks one alternative until an item settles its start (`more` becomes
      // false) or the alternative runs out.
      const uint8_t *p = alt + opcode_length[*alt];
      for (bool more = true; more;) {
        const unsigned op = *p;
        if (op >= OPCODE_COUNT) return SCAN_UNKNOWN;
        switch (op) {
          // These items consume nothing, so the first character is decided by the item after them.
          case OPC_NON_BOUNDARY:
          case OPC_AT_BOUNDARY:
          case OPC_NON_BOUNDARY_UCP:
          case OPC_AT_BOUNDARY_UCP:
          case OPC_CARET:
            ++p;
            break;

          case OPC_CTYPE_PLUS:
          case OPC_CTYPE_LAZY_PLUS:
          case OPC_CTYPE_POSS_PLUS:
            ++p;  // the type byte is examined as an item
            break;
          case OPC_CTYPE_COUNT:
            // A count of zero matches nothing, so the item is passed over. Otherwise p moves past
            // the opcode and its two-byte count to the type byte, which the next round of the
            // switch handles like a single type.
            if (get_u16(p + 1) == 0) {
              p = next_item(p, utf_);
              break;
            }
            p += 3;
            break;

          case OPC_ONE_DIGIT:
          case OPC_ONE_SPACE:
          case OPC_ONE_WORD:
          case OPC_NON_DIGIT:
          case OPC_NON_SPACE:
          case OPC_NON_WORD:
          case OPC_ONE_HSPACE:
          case OPC_ONE_VSPACE:
          case OPC_LINE_BREAK:
            set_type(op);
            more = false;
            break;

          case OPC_HAS_PROPERTY:
            // Of the properties, only a caseless set lists its characters, ending with 0xFFFFFFFF,
            // so each can be entered. Any other property gives up the bitmap.
            if (p[1] != PROP_CASELESS_SET) return SCAN_FAIL;
            for (const uint32_t *m = caseless_set_table + p[2]; *m != 0xFFFFFFFF; ++m) {
              set_code_point(*m);
            }
            more = false;
            break;

          case OPC_LIT:
          case OPC_LIT_PLUS:
          case OPC_LIT_LAZY_PLUS:
          case OPC_LIT_POSS_PLUS:
            set_char(p + 1, false);
            more = false;
            break;
          case OPC_LIT_NC:
          case OPC_LIT_NC_PLUS:
          case OPC_LIT_NC_LAZY_PLUS:
          case OPC_LIT_NC_POSS_PLUS:
            set_char(p + 1, true);
            more = false;
            break;
          case OPC_LIT_COUNT:
          case OPC_LIT_NC_COUNT:
            // With {0} the literal cannot start a match, so its bit must not decide the
            // alternative.
            if (get_u16(p + 1) == 0) {
              p = next_item(p, utf_);
              break;
            }
            set_char(p + 3, op == OPC_LIT_NC_COUNT);
            more = false;
            break;

          case OPC_LIT_STAR:
          case OPC_LIT_LAZY_STAR:
          case OPC_LIT_OPT:
          case OPC_LIT_LAZY_OPT:
          case OPC_LIT_POSS_STAR:
          case OPC_LIT_POSS_OPT:
            // The character may be absent, so its bit is set and the scan goes on: for a*b both
            // "a" and "b" are entered.
            set_char(p + 1, false);
            p = next_item(p, utf_);
            break;
          case OPC_LIT_NC_STAR:
          case OPC_LIT_NC_LAZY_STAR:
          case OPC_LIT_NC_OPT:
          case OPC_LIT_NC_LAZY_OPT:
          case OPC_LIT_NC_POSS_STAR:
          case OPC_LIT_NC_POSS_OPT:
            set_char(p + 1, true);
            p = next_item(p, utf_);
            break;
          case OPC_LIT_UPTO:
          case OPC_LIT_LAZY_UPTO:
          case OPC_LIT_POSS_UPTO:
            // The character follows the opcode and a two-byte count, hence the offset of 3.
            set_char(p + 3, false);
            p = next_item(p, utf_);
            break;
          case OPC_LIT_NC_UPTO:
          case OPC_LIT_NC_LAZY_UPTO:
          case OPC_LIT_NC_POSS_UPTO:
            set_char(p + 3, true);
            p = next_item(p, utf_);
            break;

          case OPC_CTYPE_STAR:
          case OPC_CTYPE_LAZY_STAR:
          case OPC_CTYPE_OPT:
          case OPC_CTYPE_LAZY_OPT:
          case OPC_CTYPE_POSS_STAR:
          case OPC_CTYPE_POSS_OPT:
          case OPC_CTYPE_UPTO:
          case OPC_CTYPE_LAZY_UPTO:
          case OPC_CTYPE_POSS_UPTO: {
            // Items with a count are 4 bytes long and keep the type after it, at p[3]; the shorter
            // forms keep it at p[1].
            const unsigned type = opcode_length[op] == 4 ? p[3] : p[1];
            // The type is checked first because set_type treats every value it does not list as
            // vertical space.
            if (!is_bit_type(type)) return SCAN_FAIL;
            set_type(type);
            p = next_item(p, utf_);
            break;
          }

          case OPC_BITSET:
          case OPC_BITSET_NEG:
            // The 32-byte map covers characters up to 255 only. A negated class also matches those
            // above, whose UTF-8 sequences start at 0xC4, the lead byte of U+0100.
            if (op == OPC_BITSET_NEG && utf_) set_range(0xC4, 0xFF);
            merge_map(p + 1);
            p += opcode_length[op];
            more = after_class(&p);
            break;
          case OPC_WIDE_SET: {
            // wide_set reads the class without moving p; the two-byte length at p + 1 covers the
            // whole item and leads to a possible quantifier.
            const int r = wide_set(p);
            if (r != SCAN_DONE) return r;
            p += get_u16(p + 1);
            more = after_class(&p);
            break;
          }

          case OPC_CALLOUT_NUM:
          case OPC_CALLOUT_TEXT:
            p = next_item(p, utf_);
            break;

          // These assertions do not say which character comes next at the current position, so
          // they are stepped over whole and add no bits.
          case OPC_AHEAD_NEG:
          case OPC_BEHIND:
          case OPC_BEHIND_NEG:
          case OPC_BEHIND_NA:
            p = after_group(p);
            break;

          // A positive lookahead is treated like a consuming group: it must match at this same
          // position, so its first characters already limit where a match can start.
          case OPC_AHEAD:
          case OPC_AHEAD_NA:
          case OPC_ATOMIC:
          case OPC_SCRIPT_RUN_GROUP:
          case OPC_GROUP:
          case OPC_GROUP_POSS:
          case OPC_CAPTURE:
          case OPC_CAPTURE_POSS:
          case OPC_GROUP_EMPTYOK:
          case OPC_GROUP_POSS_EMPTYOK:
          case OPC_CAPTURE_EMPTYOK:
          case OPC_CAPTURE_POSS_EMPTYOK: {
            const int r = build(p);
            if (r == SCAN_DONE) {
              more = false;
            } else if (r == SCAN_CONTINUE) {
              p = after_group(p);
            } else {
              return r;
            }
            break;
          }

          case OPC_ZERO_GREEDY:
          case OPC_ZERO_LAZY:
          case OPC_ZERO_POSS: {
            // The group behind the marker can be skipped, so its starts are added and the scan
            // continues after it even when build reports SCAN_DONE.
            const int r = build(p + 1);
            if (r == SCAN_FAIL || r == SCAN_UNKNOWN || r == SCAN_TOO_DEEP) return r;
            p = after_group(p + 1);
            break;
          }
          // The group is passed over without adding bits, unlike the optional groups above.
          case OPC_SKIP_GROUP:
            p = after_group(p + 1);
            break;

          case OPC_OR:
            // Reaching the end of an alternative means it can be empty up to here. The result is
            // remembered rather than returned, because the remaining alternatives still have to
            // add their bits.
            result = SCAN_CONTINUE;
            more = false;
            break;
          case OPC_GROUP_END:
          case OPC_GROUP_END_REPEAT:
          case OPC_GROUP_END_REPEAT_LAZY:
          case OPC_GROUP_END_REPEAT_POSS:
            // Only the last alternative runs into the closing item, so there is nothing left to
            // scan and the group can be passed.
            return SCAN_CONTINUE;

          case OPC_DEFINE_ONLY:
            return SCAN_UNKNOWN;
          default:
            // Quantifiers are consumed together with their class by after_class, so one met as an
            // item of its own is reported as an unknown program rather than as a mere lack of a
            // bitmap.
            if (op >= OPC_QUANT_STAR && op <= OPC_QUANT_POSS_RANGE) return SCAN_UNKNOWN;
            return SCAN_FAIL;
        }
      }
      alt += get_link(alt);
      if (*alt != OPC_OR) return result;
    }
  }

 private:
  static bool is_bit_type(unsigned type) {
    switch (type) {
      case OPC_ONE_DIGIT:
      case OPC_NON_DIGIT:
      case OPC_ONE_SPACE:
      case OPC_NON_SPACE:
      case OPC_ONE_WORD:
      case OPC_NON_WORD:
      case OPC_ONE_HSPACE:
      case OPC_ONE_VSPACE:
      case OPC_LINE_BREAK:
        return true;
      default:
        return false;
    }
  }

  void set_bit(unsigned unit) { map_[unit / 8] |= static_cast<uint8_t>(1u << (unit % 8)); }
  void set_range(unsigned from, unsigned to) {
    for (unsigned u = from; u <= to; ++u) set_bit(u);
  }

  // A code point's first code unit (bit 0xFF for one that no byte holds
  // outside UTF mode).
  void set_code_point(uint32_t c) {
    if (utf_) {
      uint8_t buffer[6];
      utf8_encode(c, buffer);
      set_bit(buffer[0]);
    } else {
      set_bit(c > 255 ? 0xFF : c);
    }
  }

  // The character encoded at p, and with `caseless` its other case.
  void set_char(const uint8_t *p, bool caseless) {
    // p[0] is the character itself outside UTF mode and its UTF-8 lead byte in UTF mode, which is
    // the unit the map is indexed by.
    set_bit(p[0]);
    if (!caseless) return;
    uint32_t c;
    read_char(p, utf_, &c);
    // The tables supply the other case for ASCII, and for all bytes when neither Unicode mode is
    // on. In the Unicode modes the block below adds the Unicode other case as well, so both
    // sources can contribute a bit.
    if (c < 128 || (c < 256 && !utf_ && !ucp_)) set_bit(table_flip(tables_, c));
    if (utf_ || ucp_) {
      const uint32_t other = c <= MAX_CODE_POINT ? other_case_of(c) : c;
      if (utf_) {
        // Other cases above 255 can be entered only in UTF mode, through their lead byte; without
        // UTF no subject byte can hold them.
        set_code_point(other);
      } else if (other < 256) {
        set_bit(other);
      }
    }
  }

  void set_class(size_t cbit, bool inverted) {
    const uint8_t *cls = table_class_map(tables_, cbit);
    // In UTF mode only the first 16 bytes, characters 0 to 127, map directly to code units; bits
    // 128 to 255 of the map then stand for bytes of longer sequences.
    const unsigned limit = utf_ ? 16 : 32;
    for (unsigned i = 0; i < limit; ++i) {
      map_[i] |= inverted ? static_cast<uint8_t>(~cls[i]) : cls[i];
    }
    if (!utf_) return;
    if (inverted) {
      // Characters from 128 up may all belong to an inverted type, so every possible lead byte is
      // entered instead of testing them one by one.
      set_range(0xC0, 0xFF);
      return;
    }
    for (unsigned c = 128; c < 256; ++c) {
      // A table character above 127 is entered by its lead byte: 0xE9 is encoded as C3 A9 and sets
      // bit 0xC3.
      if ((cls[c / 8] >> (c % 8)) & 1u) set_code_point(c);
    }
  }

  void set_type(unsigned type) {
    switch (type) {
      case OPC_ONE_DIGIT:
        set_class(CBIT_DIGIT, false);
        break;
      case OPC_NON_DIGIT:
        set_class(CBIT_DIGIT, true);
        break;
      case OPC_ONE_SPACE:
        set_class(CBIT_SPACE, false);
        break;
      case OPC_NON_SPACE:
        set_class(CBIT_SPACE, true);
        break;
      case OPC_ONE_WORD:
        set_class(CBIT_WORD, false);
        break;
      case OPC_NON_WORD:
        set_class(CBIT_WORD, true);
        break;
      case OPC_ONE_HSPACE:
        set_bit(0x09);
        set_bit(0x20);
        if (utf_) {
          // 0xC2 starts U+00A0, and 0xE1 to 0xE3 start the wider horizontal spaces such as U+1680,
          // U+2000 and U+3000.
          set_bit(0xC2);
          set_range(0xE1, 0xE3);
        } else {
          set_bit(0xA0);
        }
        break;
      default:  // \v, \R
        set_range(0x0A, 0x0D);
        if (utf_) {
          // 0xC2 starts U+0085 and 0xE2 starts U+2028 and U+2029.
          set_bit(0xC2);
          set_bit(0xE2);
        } else {
          set_bit(0x85);
        }
        break;
    }
  }

  void merge_map(const uint8_t *cls) {
    if (!utf_) {
      for (unsigned i = 0; i < 32; ++i) map_[i] |= cls[i];
      return;
    }
    for (unsigned i = 0; i < 16; ++i) map_[i] |= cls[i];
    // Characters 128-191 start with 0xC2, 192-255 with 0xC3.
    for (unsigned c = 128; c < 256; ++c) {
      if ((cls[c / 8] >> (c % 8)) & 1u) {
        set_bit(c < 192 ? 0xC2 : 0xC3);
        // One member is enough to enter a lead byte, so c jumps to the end of its block of 64; the
        // loop increment then moves to 192 or ends the loop.
        c = c < 192 ? 191 : 255;
      }
    }
  }

  // Adds the starts of an extended class: flags at p[3], then an optional 32-byte map, then a list
  // of items ended by XITEM_END. Properties, and negation without a map, give no usable list of
  // starts and return SCAN_FAIL.
  int wide_set(const uint8_t *p) {
    const uint8_t flags = p[3];
    const bool has_map = (flags & XCLASS_HAS_MAP) != 0;
    const bool negated = (flags & XCLASS_NEGATED) != 0;
    if ((flags & XCLASS_HAS_PROPS) || (negated && !has_map)) return SCAN_FAIL;
    const uint8_t *map = p + 4;
    // Outside UTF mode a subject character fits in one byte, so the map alone describes what can
    // match and the item list is not read.
    if (!utf_) {
      if (has_map) merge_map(map);
      return SCAN_DONE;
    }
    if (negated) {
      // Every lead byte from 0xC4 is entered whatever the list excludes. The bitmap may admit too
      // many starts, but it must not miss one.
      set_range(0xC4, 0xFF);
      merge_map(map);
      return SCAN_DONE;
    }
    const uint8_t *item = has_map ? map + 32 : map;
    for (;;) {
      const uint8_t code = *item++;
      if (code == XITEM_END) break;
      if (code == XITEM_SINGLE) {
        // Items hold UTF-8 characters; the lead byte goes into the map and the continuation count
        // gives the distance to the next item.
        set_bit(item[0]);
        item += 1 + utf8_continuation_count(item[0]);
      } else if (code == XITEM_RANGE) {
        const unsigned first = item[0];
        item += 1 + utf8_continuation_count(item[0]);
        const unsigned last = item[0];
        item += 1 + utf8_continuation_count(item[0]);
        // Lead bytes rise with code points, so the range U+0100 to U+017F, C4 80 to C5 BF, sets
        // bits 0xC4 and 0xC5.
        if (last >= first) set_range(first, last);
      } else {
        return SCAN_UNKNOWN;
      }
    }
    if (has_map) merge_map(map);
    return SCAN_DONE;
  }

  // Steps over a class's quantifier; returns whether the alternative goes on
  // (the class may be absent).
  static bool after_class(const uint8_t **p) {
    unsigned minimum;
    const unsigned length = quantifier_span(*p, &minimum);
    // No quantifier, or one with a minimum above zero, means the class must match a character
    // here, so the alternative is settled.
    if (length == 0 || minimum != 0) return false;
    *p += length;
    return true;
  }

  uint8_t *map_;
  const uint8_t *tables_;
  bool utf_;
  bool ucp_;
  int calls_ = 0;
};

// Turns a built bitmap into a first code unit when it holds one character
// in one or two cases; otherwise flags the bitmap.
void settle_bitmap(tavix_code *code, bool utf, bool ucp) {
  // Bits are visited in ascending order, so a is the lower unit and b, if present, the higher: for
  // a caseless "k" that would be 0x4B, then 0x6B.
  const bool unicode = utf || ucp;
  int a = -1, b = -1;
  bool give_up = false;
  for (unsigned i = 0; i < 32 && !give_up; ++i) {
    const unsigned byte = code->start_unit_map[i];
    if (byte == 0) continue;
    // byte & (byte - 1) is non-zero when more than one bit is set. Two units in the same map byte
    // are not accepted as a case pair; ASCII cases differ by 32 and so lie four bytes apart.
    if ((byte & (byte - 1)) != 0) {
      give_up = true;
      break;
    }
    unsigned bit_number = 0;
    while (((byte >> bit_number) & 1u) == 0) ++bit_number;
    const unsigned c = 8 * i + bit_number;
    // In UTF mode a unit above 127 is a lead byte shared by many characters, so it cannot stand
    // for one character.
    if (utf && c > 127) {
      give_up = true;
    } else if (a < 0) {
      a = static_cast<int>(c);
    } else if (b < 0) {
      const uint32_t other = unicode && c > 127 ? other_case_of(c) : table_flip(code->tables, c);
      // The second unit must be the other case of the first, and in the Unicode modes it must not
      // belong to a larger caseless set. "k" is refused there because U+212A, the Kelvin sign, is
      // a third case.
      if (other != static_cast<uint32_t>(a) || (unicode && unicode_caseless_set(c) != 0)) {
        give_up = true;
      } else {
        b = static_cast<int>(c);
      }
    } else {
      give_up = true;
    }
  }
  // An empty map names no first unit.
  if (!give_up && a < 0) give_up = true;
  // If the unit would equal the required unit already recorded, the bitmap is used and no first
  // unit is recorded.
  if (!give_up && (code->code_flags & CF_REQ_KNOWN) &&
      (code->required_unit == static_cast<uint32_t>(a) ||
       code->required_unit == static_cast<uint32_t>(b))) {
    give_up = true;
  }
  if (give_up) {
    code->code_flags |= CF_START_BITMAP;
    return;
  }
  code->first_unit = static_cast<uint32_t>(a);
  code->code_flags |= CF_FIRST_KNOWN;
  if (b >= 0) code->code_flags |= CF_FIRST_NOCASE;
}

// ---------------------------------------------------------------------------
// The minimum length
// ---------------------------------------------------------------------------
constexpr int LENGTH_GIVE_UP = -1;
constexpr int LENGTH_MISSING_GROUP = -2;
constexpr int LENGTH_UNKNOWN_OPCODE = -3;

// Groups being expanded through back references and calls, linked through
// the callers' frames.
struct Chain {
  const Chain *outer;
  const uint8_t *group;
};

// Finds groups already being expanded further out, which ends mutual recursion such as group 1
// calling group 2 and group 2 calling group 1.
bool in_chain(const Chain *chain, const uint8_t *group) {
  for (; chain != nullptr; chain = chain->outer) {
    if (chain->group == group) return true;
  }
  return false;
}

class MinLength {
 public:
  MinLength(const tavix_code *code, bool utf)
      : program_(code->program()),
        names_(code->name_table()),
        name_slot_size_(code->name_slot_size),
        utf_(utf),
        unset_ref_empty_((code->effective_options & TAVIX_UNSET_REF_EMPTY) != 0),
        dup_capture_((code->code_flags & CF_DUP_CAPTURE_USED) != 0) {
    // cache_[0] is the highest group number stored so far; the entries above it are uninitialised
    // and must not be read.
    cache_[0] = 0;
  }

  // Returns the smallest number of characters, not bytes, that the group can match, or a negative
  // LENGTH_ code that callers pass straight up. Each level keeps its own running length, best
  // alternative and recursion flag, while the call budget and reference cache are shared by all
  // levels.
  int scan(const uint8_t *group, const Chain *chain) {
    const unsigned open = *group;
    if (open >= OPC_GROUP_EMPTYOK && open <= OPC_CONDITIONAL_EMPTYOK) return 0;
    if (calls_++ > STUDY_CALL_BUDGET) return LENGTH_GIVE_UP;

    int length = 0, best = -1;
    bool recursed = false;
    int last_capture = -1, last_capture_length = 0;
    int last_call = -1, last_call_length = 0;
    unsigned skip = 0;
    const uint8_t *alt = group;
    const uint8_t *p = group + opcode_length[open];
    for (;;) {
      // Once an alternative reaches the cap its exact length no longer matters, so p jumps to the
      // end of the alternative. This also keeps the sum from growing without limit.
      if (length >= static_cast<int>(STUDY_LENGTH_CAP)) {
        length = STUDY_LENGTH_CAP;
        p = alt + get_link(alt);
      }
      const unsigned op = *p;
      if (op >= OPCODE_COUNT) return LENGTH_UNKNOWN_OPCODE;
      switch (op) {
        case OPC_OR:
        case OPC_GROUP_END:
        case OPC_GROUP_END_REPEAT:
        case OPC_GROUP_END_REPEAT_LAZY:
        case OPC_GROUP_END_REPEAT_POSS:
        case OPC_STOP:
          // An alternative that recursed was counted with zero for the recursive part, so it does
          // not lower an existing best. In (abc|x(?1)) the second alternative counts 1, but the
          // result stays 3. A first alternative is always taken, as there is nothing to compare
          // with.
          if (best < 0 || (!recursed && length < best)) best = length;
          // Nothing can be shorter than zero, so the remaining alternatives are not scanned.
          if (op != OPC_OR || best == 0) return best;
          length = 0;
          recursed = false;
          alt = p;
          p += opcode_length[OPC_OR];
          continue;

        case OPC_LIT:
        case OPC_LIT_NC:
        case OPC_NOT_LIT:
        case OPC_NOT_LIT_NC:
        case OPC_LIT_PLUS:
        case OPC_LIT_LAZY_PLUS:
        case OPC_LIT_POSS_PLUS:
        case OPC_LIT_NC_PLUS:
        case OPC_LIT_NC_LAZY_PLUS:
        case OPC_LIT_NC_POSS_PLUS:
        case OPC_NOT_LIT_PLUS:
        case OPC_NOT_LIT_LAZY_PLUS:
        case OPC_NOT_LIT_POSS_PLUS:
        case OPC_NOT_LIT_NC_PLUS:
        case OPC_NOT_LIT_NC_LAZY_PLUS:
        case OPC_NOT_LIT_NC_POSS_PLUS:
        case OPC_CTYPE_PLUS:
        case OPC_CTYPE_LAZY_PLUS:
        case OPC_CTYPE_POSS_PLUS:
          ++length;
          p = next_item(p, utf_);
          continue;

        case OPC_LIT_COUNT:
        case OPC_LIT_NC_COUNT:
        case OPC_NOT_LIT_COUNT:
        case OPC_NOT_LIT_NC_COUNT:
        case OPC_CTYPE_COUNT:
          length += static_cast<int>(get_u16(p + 1));
          p = next_item(p, utf_);
          continue;

        case OPC_ONE_BYTE:
          // One byte may be only part of a character in UTF mode, so a length in characters cannot
          // be given.
          if (utf_) return LENGTH_GIVE_UP;
          ++length;
          ++p;
          continue;

        case OPC_BITSET:
        case OPC_BITSET_NEG:
        case OPC_WIDE_SET: {
          p += op == OPC_WIDE_SET ? get_u16(p + 1) : opcode_length[op];
          length += quantifier_minimum(&p);
          continue;
        }

        case OPC_BACKREF:
        case OPC_BACKREF_NC:
        case OPC_BACKREF_DUP:
        case OPC_BACKREF_DUP_NC: {
          const uint8_t *ref = p;
          p += opcode_length[op];
          const int m = quantifier_minimum(&p);
          // A reference that may be repeated zero times adds nothing, and
          // its branch is not one that recursed.
          bool refers_inside = false;
          int d;
          if (op == OPC_BACKREF || op == OPC_BACKREF_NC) {
            d = reference_length(get_u16(ref + 1), ref, chain, &refers_inside);
          } else {
            d = duplicate_reference_length(get_u16(ref + 1), get_u16(ref + 3), ref, chain,
                                           &refers_inside);
          }
          if (d < 0) return d;
          if (m > 0 && refers_inside) recursed = true;
          // The product is formed in 64 bits first, so the int product in the second test is
          // computed only once it is known to fit. The loop head keeps length below the cap, so
          // the difference is positive.
          if (d != 0 && m != 0 &&
              (static_cast<int64_t>(d) * m > INT_MAX ||
               d * m > static_cast<int>(STUDY_LENGTH_CAP) - length)) {
            length = STUDY_LENGTH_CAP;
          } else {
            length += d * m;
          }
          continue;
        }

        case OPC_CALL_GROUP: {
          const uint8_t *target = program_ + get_u16(p + 1);
          const int number = is_capture(*target) ? static_cast<int>(get_u16(target + 3)) : 0;
          // A repeated call to the group called last at this level reuses its length. Targets that
          // are not captures share the number 0, which differs from the initial -1.
          if (number == last_call) {
            length += last_call_length;
          } else if ((p > target && p < group_close(target)) || in_chain(chain, target)) {
            recursed = true;
          } else {
            // The link lives in this frame, which outlasts the nested scan that uses it, so no
            // allocation is needed.
            const Chain link{chain, target};
            const int d = scan(target, &link);
            if (d < 0) return d;
            last_call = number;
            last_call_length = d;
            length += d;
          }
          p += opcode_length[OPC_CALL_GROUP] + skip;
          skip = 0;
          continue;
        }

        case OPC_GROUP:
          // The offsets describe a group holding just one call: its opening at 0, the call at 3
          // and the end at 6. Handling it here keeps the recursion flag at this level, since a
          // nested scan would keep the flag to itself.
          if (get_link(p) == 6 && p[3] == OPC_CALL_GROUP && p[6] == OPC_GROUP_END) {
            // A wrapped call: counted at this level, then the wrapper's end
            // is stepped over with it.
            skip = opcode_length[OPC_GROUP_END];
            p += opcode_length[OPC_GROUP];
            continue;
          }
          [[fallthrough]];
        case OPC_ATOMIC:
        case OPC_SCRIPT_RUN_GROUP:
        case OPC_GROUP_POSS:
        case OPC_GROUP_EMPTYOK:
        case OPC_GROUP_POSS_EMPTYOK: {
          const int d = scan(p, chain);
          if (d < 0) return d;
          length += d;
          p = after_group(p);
          continue;
        }

        case OPC_CAPTURE:
        case OPC_CAPTURE_POSS:
        case OPC_CAPTURE_EMPTYOK:
        case OPC_CAPTURE_POSS_EMPTYOK: {
          const int number = static_cast<int>(get_u16(p + 3));
          // A capture with the same number as the last one scanned at this level reuses its
          // length. If numbers can be duplicated, groups sharing one may differ, so each is
          // scanned.
          if (number != last_capture || dup_capture_) {
            const int d = scan(p, chain);
            if (d < 0) return d;
            last_capture = number;
            last_capture_length = d;
          }
          length += last_capture_length;
          p = after_group(p);
          continue;
        }

        case OPC_CONDITIONAL:
        case OPC_CONDITIONAL_EMPTYOK: {
          // Without a second branch, a failed condition matches the empty string, so the group
          // adds nothing.
          if (p[get_link(p)] == OPC_OR) {
            const int d = scan(p, chain);
            if (d < 0) return d;
            length += d;
          }
          p = after_group(p);
          continue;
        }

        case OPC_AHEAD:
        case OPC_AHEAD_NEG:
        case OPC_BEHIND:
        case OPC_BEHIND_NEG:
        case OPC_AHEAD_NA:
        case OPC_BEHIND_NA:
          p = after_group(p);
          continue;

        case OPC_ZERO_GREEDY:
        case OPC_ZERO_LAZY:
        case OPC_ZERO_POSS:
        case OPC_SKIP_GROUP:
          p = after_group(p + 1);
          continue;

        case OPC_VERB_ACCEPT:
        case OPC_VERB_ACCEPT_ASSERT:
          // An accept verb can end the match before the items after it, so the summed length would
          // not be a lower bound.
          return LENGTH_GIVE_UP;

        case OPC_DEFINE_ONLY:
          return LENGTH_UNKNOWN_OPCODE;

        default:
          // Quantifiers are consumed by quantifier_minimum along with the class or reference
          // before them, so one met alone is an error.
          if (op >= OPC_QUANT_STAR && op <= OPC_QUANT_POSS_RANGE) return LENGTH_UNKNOWN_OPCODE;
          if ((op >= OPC_NON_DIGIT && op <= OPC_DOT_ALL) ||
              (op >= OPC_NON_PROPERTY && op <= OPC_GRAPHEME)) {
            ++length;
          }
          // Everything else (anchors, boundaries, zero-minimum repeats,
          // lookbehind steps, condition tests, callouts, \K, verbs, closing
          // captures) adds nothing.
          p = next_item(p, utf_);
          continue;
      }
    }
  }

 private:
  static bool is_capture(unsigned op) {
    return op == OPC_CAPTURE || op == OPC_CAPTURE_POSS || op == OPC_CAPTURE_EMPTYOK ||
           op == OPC_CAPTURE_POSS_EMPTYOK;
  }

  // The minimum repeat count of the quantifier at *p (1 when there is none),
  // stepping over it.
  static int quantifier_minimum(const uint8_t **p) {
    unsigned minimum;
    *p += quantifier_span(*p, &minimum);
    return static_cast<int>(minimum);
  }

  // Minimum length of what a reference to group n at `ref` matches.
  int reference_length(unsigned n, const uint8_t *ref, const Chain *chain, bool *recursed) {
    // With this option a reference to an unset group matches the empty string, whatever the
    // group's own length.
    if (unset_ref_empty_) return 0;
    const bool cacheable = n >= 1 && n <= STUDY_CACHED_GROUPS;
    // The comparison with cache_[0] must come first, as higher entries are uninitialised; -1 marks
    // a lower entry that was never computed.
    if (cacheable && static_cast<int>(n) <= cache_[0] && cache_[n] >= 0) return cache_[n];
    const uint8_t *group = find_capture_group(program_, utf_, static_cast<int>(n));
    if (group == nullptr) return LENGTH_MISSING_GROUP;
    // A second group with this number means the reference may be to either, so zero is the length
    // that holds for both.
    if (dup_capture_ && find_capture_group(next_item(group, utf_), utf_, static_cast<int>(n))) {
      return 0;
    }
    // A reference inside its own group, or to one being expanded, returns zero without being
    // cached, since that result depends on where the reference stands.
    if ((ref > group && ref < group_close(group)) || in_chain(chain, group)) {
      *recursed = true;
      return 0;
    }
    const Chain link{chain, group};
    const int d = scan(group, &link);
    if (d < 0) return d;
    if (cacheable) {
      // The gap is filled before the mark is raised: if the highest stored number is 2 and group 5
      // is added, entries 3 and 4 become -1. The mark is read after the scan, which may itself
      // have raised it.
      for (int i = cache_[0] + 1; i < static_cast<int>(n); ++i) cache_[i] = -1;
      if (static_cast<int>(n) > cache_[0]) cache_[0] = static_cast<int>(n);
      cache_[n] = d;
    }
    return d;
  }

  int duplicate_reference_length(unsigned index, unsigned count, const uint8_t *ref,
                                 const Chain *chain, bool *recursed) {
    if (dup_capture_ || unset_ref_empty_) return 0;
    int best = -1;
    for (unsigned i = 0; i < count; ++i) {
      // Each name slot begins with a two-byte group number. The reference may resolve to any of
      // the `count` groups, so the shortest one decides.
      const unsigned n = get_u16(names_ + size_t{index + i} * name_slot_size_);
      const int d = reference_length(n, ref, chain, recursed);
      if (d < 0) return d;
      if (best < 0 || d < best) best = d;
      if (best == 0) break;
    }
    return best < 0 ? 0 : best;
  }

  const uint8_t *program_;
  const uint8_t *names_;
  size_t name_slot_size_;
  bool utf_;
  bool unset_ref_empty_;
  bool dup_capture_;
  int calls_ = 0;
  int cache_[STUDY_CACHED_GROUPS + 1];
};

}  // namespace

int tavix_study(tavix_code *code) {
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  const bool ucp = (code->effective_options & TAVIX_UCP) != 0;
  const uint8_t *program = code->program();

  // The bitmap is worth building only when no first unit and no line-start rule is known already.
  // SCAN_FAIL and SCAN_TOO_DEEP are not errors; they leave the program without a bitmap flag.
  if ((code->code_flags & (CF_FIRST_KNOWN | CF_LINE_START)) == 0) {
    StartBits bits(code, utf, ucp);
    const int r = bits.build(program);
    if (r == SCAN_UNKNOWN) return 1;
    if (r == SCAN_DONE) settle_bitmap(code, utf, ucp);
  }

  // Programs that can match empty or contain an accept verb are skipped, as are those whose back
  // references exceed the cache.
  if ((code->code_flags & (CF_MATCHES_EMPTY | CF_HAS_ACCEPT)) == 0 &&
      code->highest_backref <= STUDY_CACHED_GROUPS) {
    MinLength scan(code, utf);
    const int length = scan.scan(program, nullptr);
    if (length == LENGTH_UNKNOWN_OPCODE) return 3;
    if (length == LENGTH_MISSING_GROUP) return 2;
    // LENGTH_GIVE_UP also falls through here, leaving length_min as it was and still returning
    // success.
    if (length >= 0) {
      code->length_min = static_cast<uint16_t>(
          length > static_cast<int>(STUDY_LENGTH_CAP) ? STUDY_LENGTH_CAP : length);
    }
  }
  return 0;
}

int run_study(tavix_code *code) {
  // The separate codes for an unknown item and a missing group are merged into one failure value.
  return tavix_study(code) == 0 ? 0 : -1;
}

}  // namespace tavix
