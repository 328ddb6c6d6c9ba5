// SPDX-License-Identifier: BSD-3-Clause
// The disassembler (see disasm.h for the line format).
#include "compile/disasm.h"

#include <cstring>

#include "compile/walk.h"

namespace tavix {
namespace {

// Small formatting helpers over a sink; no allocation.
class Out {
 public:
  explicit Out(DisasmSink sink) : sink_(sink) {}
  void str(const char *s) { sink_.write(sink_.data, s, std::strlen(s)); }
  void bytes(const char *s, size_t n) { sink_.write(sink_.data, s, n); }
  void ch(char c) { sink_.write(sink_.data, &c, 1); }
  // The digits come out lowest first, so they are gathered in buf and sent in reverse. Padding
  // uses spaces on the left and never cuts: 42 at width 4 gives "  42", while 12345 keeps its five
  // digits.
  void uint(unsigned long v, unsigned width = 0) {
    char buf[24];
    size_t n = 0;
    do {
      buf[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (size_t i = n; i < width; ++i) ch(' ');
    while (n > 0) ch(buf[--n]);
  }
  // Works like uint(), but pads with zeros: 0xA with min_digits 2 gives "0a". The zeros go into
  // buf as well, so min_digits must not exceed 16.
  void hex(unsigned long v, size_t min_digits = 1) {
    static const char digits[] = "0123456789abcdef";
    char buf[16];
    size_t n = 0;
    do {
      buf[n++] = digits[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n < min_digits) buf[n++] = '0';
    while (n > 0) ch(buf[--n]);
  }
  // One character of the pattern's alphabet.
  void character(uint32_t c, bool quoted) {
    // Backslash and the single quote take the \x{} form too, so neither can be mistaken for an
    // escape or for the closing quote.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
      if (quoted) ch('\'');
      ch(static_cast<char>(c));
      if (quoted) ch('\'');
      return;
    }
    str("\\x{");
    hex(c, 2);
    ch('}');
  }

 private:
  DisasmSink sink_;
};

// Decodes the character at p: UTF-8 when utf, else one byte.
uint32_t read_char(const uint8_t *p, bool utf, size_t *length) {
  uint32_t c = p[0];
  // A byte below 0xC0 cannot lead a multibyte sequence, so it is returned as it is, even in UTF
  // mode.
  if (!utf || c < 0xC0) {
    *length = 1;
    return c;
  }
  const unsigned extra = utf8_continuation_count(p[0]);
  // Keeps the payload bits of the lead byte. For C3 A9, extra is 1 and the mask 0x1F, so c becomes
  // 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
  c &= 0x3Fu >> extra;
  for (unsigned i = 1; i <= extra; ++i) c = (c << 6) | (p[i] & 0x3Fu);
  *length = extra + 1;
  return c;
}

// The map is 32 bytes, with code unit c at bit c % 8 of byte c / 8. Each run of set bits is
// printed once, as its two ends.
void bitmap(Out &out, const uint8_t *map) {
  out.ch('[');
  unsigned c = 0;
  while (c < 256) {
    if ((map[c / 8] & (1u << (c % 8))) == 0) {
      ++c;
      continue;
    }
    unsigned last = c;
    while (last + 1 < 256 && (map[(last + 1) / 8] & (1u << ((last + 1) % 8))) != 0) ++last;
    out.character(c, false);
    if (last > c) {
      // Two neighbours are printed side by side as "ab"; the hyphen appears from three on, as
      // "a-c".
      if (last > c + 1) out.ch('-');
      out.character(last, false);
    }
    c = last + 1;
  }
  out.ch(']');
}

void property(Out &out, const uint8_t *p) {
  out.str("prop(");
  out.uint(p[0]);
  out.ch(',');
  out.uint(p[1]);
  out.ch(')');
}

// Prints the flags, the optional bitmap and then the item list. Each read is checked against the
// item's end first, and a truncated item ends the output early.
void xclass(Out &out, const uint8_t *item, size_t length) {
  const uint8_t flags = item[XCLASS_FLAGS_OFFSET];
  const uint8_t *p = item + XCLASS_FLAGS_OFFSET + 1;
  const uint8_t *end = item + length;
  if (flags & XCLASS_NEGATED) out.str(" negated");
  if (flags & XCLASS_HAS_PROPS) out.str(" props");
  if (flags & XCLASS_HAS_MAP) {
    // The cast keeps the comparison signed, to match the pointer difference.
    if (end - p < static_cast<ptrdiff_t>(XCLASS_MAP_SIZE)) return;
    out.ch(' ');
    bitmap(out, p);
    p += XCLASS_MAP_SIZE;
  }
  // Item characters are always UTF-8.
  while (p < end && *p != XITEM_END) {
    const uint8_t code = *p++;
    size_t n = 0;
    out.ch(' ');
    if (code == XITEM_SINGLE || code == XITEM_RANGE) {
      // The lead byte must lie inside the item before it is read, and its last continuation byte
      // before end, because read_char() has no bound of its own.
      if (p >= end || p + utf8_continuation_count(*p) >= end) return;
      out.character(read_char(p, true, &n), false);
      p += n;
      if (code == XITEM_RANGE) {
        if (p >= end || p + utf8_continuation_count(*p) >= end) return;
        out.ch('-');
        out.character(read_char(p, true, &n), false);
        p += n;
      }
    } else if (code == XITEM_PROP || code == XITEM_NOTPROP) {
      if (end - p < 2) return;
      if (code == XITEM_NOTPROP) out.ch('!');
      property(out, p);
      p += 2;
    } else {
      // The size of an unknown entry cannot be told, so the rest of the list cannot be located.
      out.str("<bad xitem>");
      return;
    }
  }
}

// Here length is the item's checked size and offset its place in the program, which turns relative
// links into absolute targets.
void operands(Out &out, const uint8_t *item, size_t length, size_t offset, bool utf) {
  const unsigned op = item[0];
  const size_t fixed = opcode_length[op];
  size_t n = 0;
  switch (opcode_layout[op]) {
    case OperandLayout::NONE:
      break;
    case OperandLayout::PROPERTY:
      out.ch(' ');
      property(out, item + 1);
      break;
    case OperandLayout::COUNT_CHAR:
      out.ch(' ');
      out.uint(get_u16(item + 1));
      [[fallthrough]];
    case OperandLayout::CHAR:
      out.ch(' ');
      // The character starts at the last byte of the fixed length; further UTF-8 bytes lie beyond
      // it. This holds with or without a count in front.
      out.character(read_char(item + fixed - 1, utf, &n), true);
      break;
    case OperandLayout::COUNT_TYPE:
      out.ch(' ');
      out.uint(get_u16(item + 1));
      [[fallthrough]];
    case OperandLayout::TYPE: {
      const unsigned type = item[fixed - 1];
      out.ch(' ');
      // The type byte is itself an opcode and indexes the name table, hence the range test.
      out.str(type < OPCODE_COUNT ? opcode_name[type] : "<bad type>");
      // An item longer than its fixed length carries a property pair after the type.
      if (length > fixed) {
        out.ch(' ');
        property(out, item + fixed);
      }
      break;
    }
    case OperandLayout::MIN_MAX:
    case OperandLayout::STEP_BACK_VAR:
      out.ch(' ');
      out.uint(get_u16(item + 1));
      out.ch(',');
      out.uint(get_u16(item + 3));
      break;
    case OperandLayout::BITMAP:
      out.ch(' ');
      bitmap(out, item + 1);
      break;
    case OperandLayout::XCLASS:
      xclass(out, item, length);
      break;
    case OperandLayout::GROUP_NUMBER:
      out.str(" #");
      out.uint(get_u16(item + 1));
      break;
    case OperandLayout::RECURSION_NUMBER:
      if (get_u16(item + 1) == 0xFFFF) {
        out.str(" any");
      } else {
        out.str(" #");
        out.uint(get_u16(item + 1));
      }
      break;
    case OperandLayout::NAME_REF:
      out.str(" [");
      out.uint(get_u16(item + 1));
      out.ch('+');
      out.uint(get_u16(item + 3));
      out.ch(']');
      break;
    case OperandLayout::CALL:
      out.str(" ->");
      out.uint(get_u16(item + 1));
      break;
    case OperandLayout::CALLOUT_NUMBER:
      out.ch(' ');
      out.uint(item[5]);
      out.str(" next ");
      out.uint(get_u16(item + 1));
      out.ch('+');
      out.uint(get_u16(item + 3));
      break;
    case OperandLayout::CALLOUT_STRING:
      out.str(" ");
      out.ch(static_cast<char>(item[9]));
      // Starts after the byte at 9 and leaves out the item's last byte: with length 14, bytes 10
      // to 12 are printed.
      for (size_t i = 10; i + 1 < length; ++i) out.character(item[i], false);
      out.str(" at ");
      out.uint(get_u16(item + 7));
      out.str(" next ");
      out.uint(get_u16(item + 1));
      out.ch('+');
      out.uint(get_u16(item + 3));
      break;
    case OperandLayout::LINK_FORWARD:
      out.str(" ->");
      out.uint(offset + get_link(item));
      break;
    case OperandLayout::LINK_BACK:
      out.str(" <-");
      // The offsets are unsigned, so a link reaching before the program start would wrap to a huge
      // number; "?" is printed instead.
      if (get_link(item) <= offset) {
        out.uint(offset - get_link(item));
      } else {
        out.str("?");
      }
      break;
    case OperandLayout::LINK_CAPTURE:
      out.str(" ->");
      out.uint(offset + get_link(item));
      out.str(" #");
      out.uint(get_u16(item + 3));
      break;
    case OperandLayout::STEP_BACK:
      out.ch(' ');
      out.uint(get_u16(item + 1));
      break;
    case OperandLayout::VERB_NAME:
      out.str(" '");
      for (size_t i = 0; i < item[1]; ++i) out.character(item[2 + i], false);
      out.ch('\'');
      break;
  }
}

}  // namespace

void disassemble_program(const uint8_t *program, size_t size, bool utf, DisasmSink sink) {
  Out out(sink);
  size_t offset = 0;
  while (offset < size) {
    const uint8_t *item = program + offset;
    const size_t length = item_length_checked(item, size - offset, utf);
    out.uint(offset, 4);
    out.ch(' ');
    // Zero marks a malformed item. Without a length there is no next item to step to, so the
    // listing ends here.
    if (length == 0) {
      out.str("<bad item> ");
      out.uint(item[0]);
      out.ch('\n');
      return;
    }
    out.str(opcode_name[item[0]]);
    operands(out, item, length, offset, utf);
    out.ch('\n');
    // Bytes after OPC_STOP are not listed, even when size covers them.
    if (item[0] == OPC_STOP) return;
    offset += length;
  }
}

void disassemble_code(const tavix_code *code, DisasmSink sink) {
  Out out(sink);
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  out.str("flags 0x");
  out.hex(code->code_flags);
  out.str(" options 0x");
  out.hex(code->effective_options);
  if (code->code_flags & CF_FIRST_KNOWN) {
    out.str(" first ");
    out.character(code->first_unit, true);
    if (code->code_flags & CF_FIRST_NOCASE) out.str("/i");
  }
  if (code->code_flags & CF_REQ_KNOWN) {
    out.str(" required ");
    out.character(code->required_unit, true);
    if (code->code_flags & CF_REQ_NOCASE) out.str("/i");
  }
  out.str(" groups ");
  out.uint(code->highest_group);
  out.str(" minlength ");
  out.uint(code->length_min);
  out.ch('\n');
  const uint8_t *entry = code->name_table();
  // A slot holds a two-byte group number, then the name, which ends at a zero byte or at the
  // slot's end. Names are printed byte by byte, so a multibyte character shows as several \x{}
  // groups.
  for (unsigned i = 0; i < code->name_slots; ++i, entry += code->name_slot_size) {
    out.str("name #");
    out.uint(get_u16(entry));
    out.ch(' ');
    size_t n = 2;
    while (n < code->name_slot_size && entry[n] != 0) out.character(entry[n++], false);
    out.ch('\n');
  }
  // Out buffers nothing between calls, so the second Out made in there continues the same listing
  // in order.
  disassemble_program(code->program(), code->program_size(), utf, sink);
}

namespace {
struct BufferSink {
  char *buffer;
  size_t size;
  size_t used;
};
// Counts each character in used, stored or not, so used ends as the full listing length.
void buffer_write(void *data, const char *text, size_t length) {
  BufferSink *b = static_cast<BufferSink *>(data);
  for (size_t i = 0; i < length; ++i, ++b->used) {
    // One place is kept for the NUL. Adding to used, not subtracting from size, avoids wrapping
    // when size is 0.
    if (b->used + 1 < b->size) b->buffer[b->used] = text[i];
  }
}
}  // namespace

size_t disassemble_code_to_buffer(const tavix_code *code, char *buffer, size_t buffer_size) {
  BufferSink b{buffer, buffer_size, 0};
  disassemble_code(code, DisasmSink{buffer_write, &b});
  // With a buffer of 10 and a listing of 25, nine characters are stored, the NUL goes to index 9
  // and 25 is returned. A result of buffer_size or more thus means truncation.
  if (buffer_size > 0) buffer[b.used < buffer_size ? b.used : buffer_size - 1] = '\0';
  return b.used;
}

}  // namespace tavix
