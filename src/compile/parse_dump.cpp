// SPDX-License-Identifier: BSD-3-Clause
// A readable rendering of a parsed pattern, for tests and debugging.
//
// Items are separated by ", ". A literal is 'c' for printable ASCII and
// U+XXXX otherwise; a meta code is its name without "PP_", with its data in
// brackets where it has any (always for CAPTURE_OPEN, REF and CALL), then its
// payload words: "CAPTURE_OPEN[1]", "Q_COUNTED 2 65536", "CALLOUT_NUM 0 1
// 255". PP_ESC is written ESC_<letter> ("ESC_d"), with its property as
// type:value ("ESC_p 3:13"); option words are in hex; the characters of a
// verb name follow its length, as literals.
#include <cstdarg>
#include <cstdio>

#include "compile/parsed.h"

namespace tavix {

namespace {

// Letters of the escape codes 1-29 ('?' for codes that have none).
constexpr char escape_letters[] = "?AGKBbDdSsWwN?CPpRHhVvXZzEQgku";

class Writer {
 public:
  Writer(char *out, size_t size) : out_(out), size_(size) {}
  void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[64];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    for (int i = 0; i < n && i < static_cast<int>(sizeof buffer) - 1; i++) {
      if (length_ + 1 < size_) out_[length_] = buffer[i];
      length_++;
    }
  }
  void literal(uint32_t c) {
    if (c >= 0x20 && c < 0x7F) {
      add("'%c'", static_cast<char>(c));
    } else {
      add("U+%04X", static_cast<unsigned>(c));
    }
  }
  size_t finish() {
    if (size_ > 0) out_[length_ < size_ ? length_ : size_ - 1] = 0;
    return length_;
  }

 private:
  char *out_;
  size_t size_;
  size_t length_ = 0;
};

}  // namespace

size_t parsed_dump(const uint32_t *parsed, size_t words, char *out, size_t out_size) {
  Writer w(out, out_size);
  size_t i = 0;
  while (i < words) {
    if (i > 0) w.add(", ");
    const uint32_t word = parsed[i];
    if (!pp_is_meta(word)) {
      w.literal(word);
      i++;
      continue;
    }
    const unsigned number = pp_number(word);
    if (number >= PP_META_COUNT) {
      w.add("META?%08X", static_cast<unsigned>(word));
      i++;
      continue;
    }
    const uint32_t code = pp_code(word);
    const uint32_t data = pp_data(word);
    size_t size = parsed_item_words(parsed + i);
    if (i + size > words) size = words - i;  // a cut-off item: show what is there

    if (code == PP_ESC) {
      w.add("ESC_%c", data < sizeof escape_letters - 1 ? escape_letters[data] : '?');
      if (size > 1) {
        w.add(" %u:%u", pp_property_type(parsed[i + 1]), pp_property_value(parsed[i + 1]));
      }
      i += size;
      continue;
    }
    w.add("%s", pp_meta_name[number]);
    if (code == PP_CAPTURE_OPEN || code == PP_REF || code == PP_CALL || data != 0)
      w.add("[%u]", static_cast<unsigned>(data));
    const bool verb_name = pp_payload_rule[number] == PayloadRule::VERB_NAME;
    for (size_t k = 1; k < size; k++) {
      w.add(" ");
      if (code == PP_OPTION_CHANGE) {
        w.add("0x%X", static_cast<unsigned>(parsed[i + k]));
      } else if (verb_name && k > 1) {
        w.literal(parsed[i + k]);
      } else {
        w.add("%u", static_cast<unsigned>(parsed[i + k]));
      }
    }
    i += size;
  }
  return w.finish();
}

}  // namespace tavix
