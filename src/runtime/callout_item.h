// SPDX-License-Identifier: BSD-3-Clause
// The callout record and the callout items of the compiled program
// (OPC_CALLOUT_NUM or OPC_CALLOUT_TEXT): the interpreter, the DFA matcher and
// the callout enumeration all take the same fields from an item, and the
// matchers prepare their record the same way.
#ifndef TAVIX_RUNTIME_CALLOUT_ITEM_H
#define TAVIX_RUNTIME_CALLOUT_ITEM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compile/format.h"

namespace tavix {

struct CalloutItem {
  size_t length;          // the whole item, in bytes
  size_t pattern_offset;  // pattern offset of the item after the callout
  size_t next_item_len;   // pattern length of that item
  uint32_t number;        // a numbered callout's number, else 0
  size_t string_offset;   // a string callout's pattern offset, else 0
  size_t string_length;   // its length without delimiters, else 0
  const uint8_t *string;  // the string, zero-terminated, or null
};

inline CalloutItem read_callout_item(const uint8_t *item) {
  CalloutItem c;
  c.pattern_offset = get_u16(item + 1);
  c.next_item_len = get_u16(item + 3);
  if (*item == OPC_CALLOUT_NUM) {
    c.length = opcode_length[OPC_CALLOUT_NUM];
    c.number = item[5];
    c.string_offset = 0;
    c.string_length = 0;
    c.string = nullptr;
  } else {
    c.length = get_u16(item + 5);
    c.number = 0;
    c.string_offset = get_u16(item + 7);
    c.string_length = c.length - opcode_length[OPC_CALLOUT_TEXT];
    c.string = item + 10;
  }
  return c;
}

// Prepares the callout record of one match call: the subject, and every
// field a callout fills left zero (one capture pair in use).
inline void callout_record_start(tavix_callout_info *cb, const uint8_t *subject, size_t length) {
  std::memset(cb, 0, sizeof *cb);
  cb->record_version = 2;
  cb->subject_text = subject;
  cb->subject_len = length;
  cb->captures_used = 1;
}

// Fills the fields of a callout record that come from the item alone.
inline void put_callout_item(tavix_callout_info *cb, const CalloutItem &c) {
  cb->callout_id = c.number;
  cb->pattern_offset = c.pattern_offset;
  cb->next_item_len = c.next_item_len;
  cb->text_offset = c.string_offset;
  cb->text_length = c.string_length;
  cb->text = c.string;
}

}  // namespace tavix

#endif  // TAVIX_RUNTIME_CALLOUT_ITEM_H
