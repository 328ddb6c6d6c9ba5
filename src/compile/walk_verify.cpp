// SPDX-License-Identifier: BSD-3-Clause
// The program verifier (see walk_verify.h for the list of invariants).
//
// One forward walk checks every item and the group structure with an
// explicit stack of open groups: each entry holds the opening's offset and
// the offset where the group's next OPC_OR or closing item must be. Because
// items are met in program order, a link that does not land exactly on the
// next OPC_OR/closing item of its own group is caught when that item is
// reached (or when the walk passes the link's target). A second walk checks
// the call targets against the item starts marked by the first.
#include "compile/walk_verify.h"

#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/walk.h"

namespace tavix {
namespace {

// A stack entry for one group whose closing item has not been reached. `opening` lets the closing
// item's backward link be compared with the real distance, and `expected` is replaced each time an
// OPC_OR of the group hands on to its next link.
struct OpenGroup {
  uint16_t opening;
  uint16_t unused;
  uint32_t expected;  // offset of the group's next OPC_OR or closing item
};

bool is_group_opening(unsigned op) {
  return op >= OPC_AHEAD && op <= OPC_CONDITIONAL_EMPTYOK;
}
bool is_assertion_opening(unsigned op) {
  return op >= OPC_AHEAD && op <= OPC_BEHIND_NA;
}
bool is_capture_opening(unsigned op) {
  return op == OPC_CAPTURE || op == OPC_CAPTURE_POSS || op == OPC_CAPTURE_EMPTYOK ||
         op == OPC_CAPTURE_POSS_EMPTYOK;
}
bool is_closing(unsigned op) {
  return op >= OPC_GROUP_END && op <= OPC_GROUP_END_REPEAT_POSS;
}
// Prefixes that must be followed by a group opening.
bool is_group_prefix(unsigned op) {
  return op == OPC_ZERO_GREEDY || op == OPC_ZERO_LAZY || op == OPC_ZERO_POSS ||
         op == OPC_SKIP_GROUP;
}
bool is_class_repeat(unsigned op) {
  return op >= OPC_QUANT_STAR && op <= OPC_QUANT_POSS_RANGE;
}
// Items a class repeat (OPC_QUANT_*) may follow.
bool is_class_or_backref(unsigned op) {
  switch (op) {
    case OPC_BITSET:
    case OPC_BITSET_NEG:
    case OPC_WIDE_SET:
    case OPC_BACKREF:
    case OPC_BACKREF_NC:
    case OPC_BACKREF_DUP:
    case OPC_BACKREF_DUP_NC:
      return true;
    default:
      return false;
  }
}

// Keeps a property value inside the range of its own type. The caseless set index must also be
// nonzero. Types that have no case here pass with any value, provided the type itself is not above
// PROP_POSIX_XDIGIT.
bool property_ok(unsigned type, unsigned value) {
  switch (type) {
    case PROP_GROUP:
      return value < CAT_GROUP_COUNT;
    case PROP_CATEGORY:
      return value < CATEGORY_COUNT;
    case PROP_SCRIPT:
    case PROP_SCRIPT_EXT:
      return value < SCRIPT_COUNT;
    case PROP_BIDI_CLASS:
      return value < BIDI_CLASS_COUNT;
    case PROP_BOOLEAN:
      return value < BOOL_PROPERTY_COUNT;
    case PROP_CASELESS_SET:
      return value >= 1 && value < UCD_CASELESS_TABLE_SIZE;
    default:
      return type <= PROP_POSIX_XDIGIT;
  }
}

// Whether the `length` bytes at p are exactly one well-formed UTF-8 character.
// A surrogate's three-byte form counts: TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES
// lets a UTF pattern name one (it can never match valid UTF-8).
bool one_utf8_char(const uint8_t *p, size_t length) {
  // The length must match the lead byte exactly, so trailing bytes fail as well as missing ones.
  // Testing for zero first keeps p[0] from being read when there is nothing there.
  if (length == 0 || length != 1 + utf8_continuation_count(p[0])) return false;
  // The mask admits second bytes A0 to BF. ED A0 80 (U+D800) is accepted here, while ED 9F BF
  // (U+D7FF) falls through to the ordinary validation.
  if (length == 3 && p[0] == 0xED && (p[1] & 0xE0) == 0xA0 && (p[2] & 0xC0) == 0x80) return true;
  size_t error_offset = 0;
  return utf8_validate(p, length, &error_offset) == 0;
}

// Reads one UTF-8 character of an extended-class item list, which is always
// UTF-8. Returns false if it is malformed or runs past `end`.
bool xclass_char(const uint8_t **p, const uint8_t *end, uint32_t *c) {
  if (*p >= end) return false;
  const size_t n = 1 + utf8_continuation_count(**p);
  // The remaining room is compared before the continuation bytes are looked at, so a lead byte
  // near `end` cannot cause a read past the item. Decoding happens only once the bytes are known
  // to be well formed.
  if (static_cast<size_t>(end - *p) < n || !one_utf8_char(*p, n)) return false;
  *p += utf8_decode(*p, c);
  return true;
}

VerifyError check_xclass(const uint8_t *item, size_t length) {
  const uint8_t flags = item[XCLASS_FLAGS_OFFSET];
  if ((flags & ~(XCLASS_NEGATED | XCLASS_HAS_MAP | XCLASS_HAS_PROPS)) != 0)
    return VerifyError::XCLASS;
  const uint8_t *p = item + XCLASS_FLAGS_OFFSET + 1;
  const uint8_t *end = item + length;
  if (flags & XCLASS_HAS_MAP) {
    if (static_cast<size_t>(end - p) < XCLASS_MAP_SIZE + 1) return VerifyError::XCLASS;
    p += XCLASS_MAP_SIZE;
  }
  for (;;) {
    if (p >= end) return VerifyError::XCLASS;
    const uint8_t code = *p++;
    uint32_t first = 0, last = 0;
    switch (code) {
      case XITEM_END:
        return p == end ? VerifyError::OK : VerifyError::XCLASS;
      case XITEM_SINGLE:
        if (!xclass_char(&p, end, &first)) return VerifyError::UTF8;
        break;
      case XITEM_RANGE:
        if (!xclass_char(&p, end, &first) || !xclass_char(&p, end, &last)) return VerifyError::UTF8;
        if (first > last) return VerifyError::XCLASS;
        break;
      case XITEM_PROP:
      case XITEM_NOTPROP:
        if (end - p < 2) return VerifyError::XCLASS;
        if (!property_ok(p[0], p[1])) return VerifyError::OPERAND;
        p += 2;
        break;
      default:
        return VerifyError::XCLASS;
    }
  }
}

// Checks the operands of one item (whose length the checked walker accepted).
VerifyError check_operands(const tavix_code *code, const uint8_t *item, size_t length, bool utf) {
  const unsigned op = item[0];
  const size_t fixed = opcode_length[op];
  const unsigned groups = code->highest_group;
  switch (opcode_layout[op]) {
    case OperandLayout::PROPERTY:
      return property_ok(item[1], item[2]) ? VerifyError::OK : VerifyError::OPERAND;
    case OperandLayout::CHAR:
    case OperandLayout::COUNT_CHAR:
      if (utf && !one_utf8_char(item + fixed - 1, length - fixed + 1)) return VerifyError::UTF8;
      return VerifyError::OK;
    case OperandLayout::TYPE:
    case OperandLayout::COUNT_TYPE:
      if (!is_type_opcode(item[fixed - 1])) return VerifyError::OPERAND;
      if (length > fixed && !property_ok(item[fixed], item[fixed + 1])) return VerifyError::OPERAND;
      return VerifyError::OK;
    case OperandLayout::MIN_MAX: {
      const unsigned max = get_u16(item + 3);
      return max == 0 || get_u16(item + 1) <= max ? VerifyError::OK : VerifyError::OPERAND;
    }
    case OperandLayout::STEP_BACK_VAR:
      return get_u16(item + 1) <= get_u16(item + 3) ? VerifyError::OK : VerifyError::OPERAND;
    case OperandLayout::XCLASS:
      return check_xclass(item, length);
    case OperandLayout::GROUP_NUMBER: {
      const unsigned n = get_u16(item + 1);
      // A condition may test group 0; references and close items need a real group.
      if (n > groups || (n == 0 && op != OPC_TEST_GROUP_SET)) return VerifyError::GROUP_NUMBER;
      return VerifyError::OK;
    }
    case OperandLayout::RECURSION_NUMBER: {
      const unsigned n = get_u16(item + 1);
      return n == 0xFFFF || n <= groups ? VerifyError::OK : VerifyError::GROUP_NUMBER;
    }
    case OperandLayout::LINK_CAPTURE: {
      const unsigned n = get_u16(item + 3);
      return n >= 1 && n <= groups ? VerifyError::OK : VerifyError::GROUP_NUMBER;
    }
    case OperandLayout::NAME_REF: {
      const unsigned index = get_u16(item + 1), count = get_u16(item + 3);
      return count >= 1 && index + count <= code->name_slots ? VerifyError::OK
                                                             : VerifyError::NAME_INDEX;
    }
    case OperandLayout::CALLOUT_STRING: {
      static const char delimiters[] = "`'\"^%#${";
      bool known = false;
      for (const char *d = delimiters; *d != 0; ++d) known |= item[9] == static_cast<uint8_t>(*d);
      if (!known || item[length - 1] != 0) return VerifyError::OPERAND;
      return VerifyError::OK;
    }
    case OperandLayout::VERB_NAME: {
      if (item[length - 1] != 0) return VerifyError::OPERAND;
      size_t error_offset = 0;
      if (utf && item[1] != 0 && utf8_validate(item + 2, item[1], &error_offset) != 0) {
        return VerifyError::UTF8;
      }
      return VerifyError::OK;
    }
    default:
      return VerifyError::OK;
  }
}

VerifyError check_header(const tavix_code *code, size_t available) {
  // This must come first: no header field may be read until the whole header is known to be
  // present.
  if (available < CODE_HEADER_SIZE) return VerifyError::SIZE;
  if (code->magic != CODE_MAGIC || (code->code_flags & CF_WIDTH_8) == 0) return VerifyError::HEADER;
  if (code->newline < 1 || code->newline > 6 || code->bsr < 1 || code->bsr > 2) {
    return VerifyError::HEADER;
  }
  if ((code->code_flags & CF_FIRST_KNOWN) && code->first_unit > 0xFF) return VerifyError::HEADER;
  if ((code->code_flags & CF_REQ_KNOWN) && code->required_unit > 0xFF) return VerifyError::HEADER;
  if (code->highest_backref > code->highest_group) return VerifyError::HEADER;
  // The size recorded in the block is held against the bytes really available before anything
  // behind the header is read.
  if (code->total_size > available) return VerifyError::SIZE;
  // The smallest program: OPC_GROUP, link, OPC_GROUP_END, link, OPC_STOP.
  const size_t smallest = CODE_HEADER_SIZE + code->name_table_size() + 7;
  // The 7 bytes are 3 + 3 + 1. Requiring them here is what lets structure() read program[0]
  // without a test of its own.
  if (code->total_size < smallest) return VerifyError::SIZE;
  if (code->program_size() > MAX_PROGRAM_SIZE) return VerifyError::SIZE;
  return VerifyError::OK;
}

// Checks slots that hold a two-byte group number, then a name, then zeros up to the slot size.
// Names must be in ascending byte order; equal neighbours are allowed, so one name may belong to
// several groups. With no slots the slot size is not examined.
VerifyError check_name_table(const tavix_code *code) {
  const size_t slot = code->name_slot_size;
  if (code->name_slots == 0) return VerifyError::OK;
  if (slot < NAME_ENTRY_OVERHEAD + 1 || slot > MAX_NAME_LENGTH + NAME_ENTRY_OVERHEAD ||
      code->name_slots > MAX_NAME_COUNT) {
    return VerifyError::NAME_TABLE;
  }
  const uint8_t *previous = nullptr;
  const uint8_t *entry = code->name_table();
  for (unsigned i = 0; i < code->name_slots; ++i, entry += slot) {
    const unsigned number = get_u16(entry);
    if (number == 0 || number > code->highest_group) return VerifyError::NAME_TABLE;
    size_t length = 0;
    while (2 + length < slot && entry[2 + length] != 0) ++length;
    // Refuses an empty name, and a name that fills its slot and so has no terminating zero.
    if (length == 0 || 2 + length == slot) return VerifyError::NAME_TABLE;
    for (size_t k = 2 + length; k < slot; ++k) {
      if (entry[k] != 0) return VerifyError::NAME_TABLE;
    }
    // Zero padding makes a byte-wise comparison of whole names order a
    // prefix first, as the table requires.
    if (previous != nullptr) {
      for (size_t k = 2; k < slot; ++k) {
        if (previous[k] != entry[k]) {
          // The first differing byte decides. For "ab" before "abc" that is k = 4, where 0 is less
          // than 'c', so the order is accepted; the reverse order fails.
          if (previous[k] > entry[k]) return VerifyError::NAME_TABLE;
          break;
        }
      }
    }
    previous = entry;
  }
  return VerifyError::OK;
}

struct Walk {
  const tavix_code *code;
  const uint8_t *program;
  size_t size;
  bool utf;
  uint64_t *starts;  // bit per program offset: an item starts there
  OpenGroup *stack;
  size_t stack_capacity;
  VerifyReport *report;

  VerifyError fail(VerifyError e, size_t offset) {
    report->error = e;
    report->offset = offset;
    return e;
  }

  VerifyError structure() {
    size_t depth = 0;
    size_t offset = 0;
    unsigned previous = OPC_STOP;
    // What the item after a conditional's opening must be: 0 anything,
    // 1 a condition, 2 an assertion (after a callout in a condition).
    int condition_state = 0;
    bool outer_closed = false;
    if (program[0] != OPC_GROUP) return fail(VerifyError::STRUCTURE, 0);
    while (offset < size) {
      const uint8_t *item = program + offset;
      const size_t length = item_length_checked(item, size - offset, utf);
      if (length == 0) return fail(VerifyError::BAD_ITEM, offset);
      const unsigned op = item[0];
      starts[offset / 64] |= uint64_t{1} << (offset % 64);
      if (outer_closed && op != OPC_STOP) return fail(VerifyError::STRUCTURE, offset);
      if (depth > 0 && offset > stack[depth - 1].expected)
        return fail(VerifyError::STRUCTURE, offset);

      const VerifyError e = check_operands(code, item, length, utf);
      if (e != VerifyError::OK) return fail(e, offset);

      if (condition_state == 1) {
        // (?(?!)...) has the always-failing OPC_VERB_FAIL as its condition.
        const bool ok = (op >= OPC_TEST_GROUP_SET && op <= OPC_TEST_TRUE) ||
                        op == OPC_CALLOUT_NUM || op == OPC_CALLOUT_TEXT ||
                        is_assertion_opening(op) || op == OPC_VERB_FAIL;
        if (!ok) return fail(VerifyError::STRUCTURE, offset);
        condition_state = (op == OPC_CALLOUT_NUM || op == OPC_CALLOUT_TEXT) ? 2 : 0;
      } else if (condition_state == 2) {
        if (!is_assertion_opening(op) && op != OPC_VERB_FAIL) {
          return fail(VerifyError::STRUCTURE, offset);
        }
        condition_state = 0;
      }
      if (is_group_prefix(previous) && !is_group_opening(op)) {
        return fail(VerifyError::STRUCTURE, offset);
      }
      if (is_class_repeat(op) && !is_class_or_backref(previous)) {
        return fail(VerifyError::STRUCTURE, offset);
      }

      if (op == OPC_DEFINE_ONLY) return fail(VerifyError::STRUCTURE, offset);
      if (is_group_opening(op)) {
        const size_t target = offset + get_link(item);
        if (target < offset + length || target >= size || depth == stack_capacity) {
          return fail(VerifyError::STRUCTURE, offset);
        }
        stack[depth++] = OpenGroup{static_cast<uint16_t>(offset), 0, static_cast<uint32_t>(target)};
        if (op == OPC_CONDITIONAL || op == OPC_CONDITIONAL_EMPTYOK) condition_state = 1;
      } else if (op == OPC_OR) {
        if (depth == 0 || stack[depth - 1].expected != offset) {
          return fail(VerifyError::STRUCTURE, offset);
        }
        const size_t target = offset + get_link(item);
        if (target < offset + length || target >= size) return fail(VerifyError::STRUCTURE, offset);
        stack[depth - 1].expected = static_cast<uint32_t>(target);
      } else if (is_closing(op)) {
        if (depth == 0 || stack[depth - 1].expected != offset ||
            get_link(item) != offset - stack[depth - 1].opening) {
          return fail(VerifyError::STRUCTURE, offset);
        }
        if (--depth == 0) outer_closed = true;
      } else if (op == OPC_STOP) {
        if (!outer_closed || offset + 1 != size) return fail(VerifyError::STRUCTURE, offset);
        return VerifyError::OK;
      }
      previous = op;
      offset += length;
    }
    return fail(VerifyError::STRUCTURE, size);
  }

  VerifyError calls() {
    for (size_t offset = 0; program[offset] != OPC_STOP;
         offset += item_length(program + offset, utf)) {
      if (program[offset] != OPC_CALL_GROUP) continue;
      const size_t target = get_u16(program + offset + 1);
      if (target == 0) continue;
      if (target >= size || (starts[target / 64] & (uint64_t{1} << (target % 64))) == 0 ||
          !is_capture_opening(program[target])) {
        return fail(VerifyError::CALL_TARGET, offset);
      }
    }
    return VerifyError::OK;
  }
};

}  // namespace

VerifyError verify_code_block(const tavix_code *code, size_t available, const MemoryFunctions &mf,
                              VerifyReport *report) {
  VerifyReport local;
  if (report == nullptr) report = &local;
  *report = VerifyReport{};
  VerifyError e = check_header(code, available);
  if (e == VerifyError::OK) e = check_name_table(code);
  if (e != VerifyError::OK) {
    report->error = e;
    return e;
  }
  const size_t size = code->program_size();
  // Every open group has an opening and a closing item of 3 bytes or more.
  const size_t stack_capacity = size / 6 + 1;
  const size_t words = (size + 63) / 64;
  MemoryBlock scratch(mf, words * sizeof(uint64_t) + stack_capacity * sizeof(OpenGroup));
  if (!scratch) {
    report->error = VerifyError::NO_MEMORY;
    return VerifyError::NO_MEMORY;
  }
  uint64_t *starts = scratch.as<uint64_t>();
  for (size_t i = 0; i < words; ++i) starts[i] = 0;
  Walk walk{code,           code->program(),
            size,           (code->effective_options & TAVIX_UTF) != 0,
            starts,         reinterpret_cast<OpenGroup *>(starts + words),
            stack_capacity, report};
  e = walk.structure();
  if (e == VerifyError::OK) e = walk.calls();
  return e;
}

// Returns string literals, so the caller has nothing to free. A value that matches no case yields
// "?".
const char *verify_error_text(VerifyError error) {
  switch (error) {
    case VerifyError::OK:
      return "ok";
    case VerifyError::NO_MEMORY:
      return "no memory for the verifier";
    case VerifyError::HEADER:
      return "header field out of range";
    case VerifyError::SIZE:
      return "sizes inconsistent";
    case VerifyError::NAME_TABLE:
      return "bad name table";
    case VerifyError::BAD_ITEM:
      return "bad opcode or truncated item";
    case VerifyError::OPERAND:
      return "bad operand";
    case VerifyError::UTF8:
      return "malformed UTF-8 operand";
    case VerifyError::XCLASS:
      return "bad extended class";
    case VerifyError::STRUCTURE:
      return "bad group structure or links";
    case VerifyError::GROUP_NUMBER:
      return "group number out of range";
    case VerifyError::NAME_INDEX:
      return "name-table index out of range";
    case VerifyError::CALL_TARGET:
      return "call does not target a group";
  }
  return "?";
}

}  // namespace tavix
