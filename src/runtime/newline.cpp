// SPDX-License-Identifier: BSD-3-Clause
// The newline rule of a pattern's newline code (see newline.h).
#include "runtime/newline.h"

#include "tavix.h"

namespace tavix {

bool newline_rule_for(uint16_t newline_code, NewlineRule *rule) {
  rule->kind = NEWLINE_FIXED;
  rule->length = 1;
  rule->units[1] = 0;
  switch (newline_code) {
    case TAVIX_NL_CR:
      rule->units[0] = '\r';
      return true;
    case TAVIX_NL_LF:
      rule->units[0] = '\n';
      return true;
    case TAVIX_NL_NUL:
      rule->units[0] = 0;
      return true;
    case TAVIX_NL_CRLF:
      rule->length = 2;
      rule->units[0] = '\r';
      rule->units[1] = '\n';
      return true;
    case TAVIX_NL_ANY:
      rule->kind = NEWLINE_ANY;
      return true;
    case TAVIX_NL_ANYCRLF:
      rule->kind = NEWLINE_ANYCRLF;
      return true;
    default:
      return false;
  }
}

}  // namespace tavix
