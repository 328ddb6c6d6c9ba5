// SPDX-License-Identifier: BSD-3-Clause
// Pattern-start items: "(*" items at the very start of a pattern that set
// options, code flags, limits and the newline and BSR conventions. They are
// not passed to the parser; an unknown "(*" ends the list and is left for the
// parser, which treats it as a verb.
#include <cstring>

#include "compile/compile_driver.h"
#include "tavix.h"

namespace tavix {
namespace {

enum class StartKind : uint8_t { OPTION, FLAG, HEAP, MATCH, DEPTH, NEWLINE, BSR };

struct StartItem {
  const char *text;  // the text after "(*"
  StartKind kind;
  uint32_t value;  // option bit, code flag, newline or BSR code
};

// Compared in this order; the first whose full text matches wins.
constexpr StartItem start_items[] = {
    {"UTF8)", StartKind::OPTION, TAVIX_UTF},
    {"UTF)", StartKind::OPTION, TAVIX_UTF},
    {"UCP)", StartKind::OPTION, TAVIX_UCP},
    {"NOTEMPTY)", StartKind::FLAG, CF_NOTEMPTY_SET},
    {"NOTEMPTY_ATSTART)", StartKind::FLAG, CF_NOTEMPTY_ATSTART_SET},
    {"NO_AUTO_POSSESS)", StartKind::OPTION, TAVIX_NO_AUTO_POSSESS},
    {"NO_DOTSTAR_ANCHOR)", StartKind::OPTION, TAVIX_NO_DOTSTAR_ANCHOR},
    {"NO_JIT)", StartKind::FLAG, CF_NO_JIT},
    {"NO_START_OPT)", StartKind::OPTION, TAVIX_NO_START_OPT},
    {"LIMIT_HEAP=", StartKind::HEAP, 0},
    {"LIMIT_MATCH=", StartKind::MATCH, 0},
    {"LIMIT_DEPTH=", StartKind::DEPTH, 0},
    {"LIMIT_RECURSION=", StartKind::DEPTH, 0},
    {"CR)", StartKind::NEWLINE, TAVIX_NL_CR},
    {"LF)", StartKind::NEWLINE, TAVIX_NL_LF},
    {"CRLF)", StartKind::NEWLINE, TAVIX_NL_CRLF},
    {"ANY)", StartKind::NEWLINE, TAVIX_NL_ANY},
    {"NUL)", StartKind::NEWLINE, TAVIX_NL_NUL},
    {"ANYCRLF)", StartKind::NEWLINE, TAVIX_NL_ANYCRLF},
    {"BSR_ANYCRLF)", StartKind::BSR, TAVIX_BSR_ANYCRLF},
    {"BSR_UNICODE)", StartKind::BSR, TAVIX_BSR_UNICODE},
};

// The largest value to which another digit may still be appended.
constexpr uint32_t LIMIT_DIGITS_MAX = 429496728;

}  // namespace

int read_start_items(const uint8_t *pattern, size_t length, StartItems *items,
                     size_t *error_offset) {
  size_t pos = 0;
  while (length - pos >= 2 && pattern[pos] == '(' && pattern[pos + 1] == '*') {
    const size_t text = pos + 2;
    const StartItem *found = nullptr;
    size_t text_length = 0;
    for (const StartItem &item : start_items) {
      text_length = std::strlen(item.text);
      if (text_length <= length - text &&
          std::memcmp(pattern + text, item.text, text_length) == 0) {
        found = &item;
        break;
      }
    }
    if (found == nullptr) break;
    pos = text + text_length;
    switch (found->kind) {
      case StartKind::OPTION:
        items->options |= found->value;
        break;
      case StartKind::FLAG:
        items->code_flags |= found->value;
        break;
      case StartKind::NEWLINE:
        items->newline = static_cast<uint16_t>(found->value);
        items->code_flags |= CF_NEWLINE_SET;
        break;
      case StartKind::BSR:
        items->bsr = static_cast<uint16_t>(found->value);
        items->code_flags |= CF_BSR_SET;
        break;
      case StartKind::HEAP:
      case StartKind::MATCH:
      case StartKind::DEPTH: {
        if (pos >= length || pattern[pos] < '0' || pattern[pos] > '9') {
          *error_offset = pos;
          return TAVIX_CERR_BAD_VERB;
        }
        uint32_t value = 0;
        while (pos < length && pattern[pos] >= '0' && pattern[pos] <= '9' &&
               value <= LIMIT_DIGITS_MAX) {
          value = value * 10 + (pattern[pos++] - '0');
        }
        if (pos >= length) {
          *error_offset = length;
          return TAVIX_CERR_BAD_VERB;
        }
        if (pattern[pos++] != ')') {
          *error_offset = pos;
          return TAVIX_CERR_BAD_VERB;
        }
        if (found->kind == StartKind::HEAP) {
          items->heap_limit = value;
        } else if (found->kind == StartKind::MATCH) {
          items->match_limit = value;
        } else {
          items->depth_limit = value;
        }
        break;
      }
    }
  }
  items->end = pos;
  return 0;
}

}  // namespace tavix
