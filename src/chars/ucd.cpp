// SPDX-License-Identifier: BSD-3-Clause
// The property test and the property-name lookup over the generated Unicode
// tables (ucd_data.cpp). has_property is the single definition of what each
// property type matches; the interpreter, the DFA matcher, extended classes
// and auto-possessification all come here.
#include "chars/ucd.h"

#include "chars/space_lists.h"

namespace tavix {

namespace {

// White space beyond group Z for PROP_SPACE and PROP_POSIX_SPACE: exactly
// the \h and \v lists.
bool is_unicode_space_extra(uint32_t c) {
  return is_hspace(c) || is_vspace(c);
}

// Cf characters that [:graph:] leaves out ([:print:] keeps U+180E).
bool is_invisible_format(uint32_t c) {
  return c == 0x061C || (c >= 0x2066 && c <= 0x2069);
}

bool is_graphic_group(unsigned group) {
  return group == CAT_GROUP_L || group == CAT_GROUP_M || group == CAT_GROUP_N ||
         group == CAT_GROUP_P || group == CAT_GROUP_S;
}

}  // namespace

bool has_property(uint32_t c, unsigned type, unsigned value) {
  switch (type) {
    case PROP_ANY:
      return true;
    case PROP_CASED_LETTER: {
      unsigned cat = unicode_category(c);
      return cat == CAT_LU || cat == CAT_LL || cat == CAT_LT;
    }
    case PROP_GROUP:
      return unicode_group(c) == value;
    case PROP_CATEGORY:
      return unicode_category(c) == value;
    case PROP_SCRIPT:
      return unicode_script(c) == value;
    case PROP_SCRIPT_EXT: {
      const code_point_record &r = unicode_record_of(c);
      if (r.script_id == value) return true;
      // A set holds SCRIPT_EXT_SET_WORDS words; a larger value is in none.
      return value < SCRIPT_EXT_SET_WORDS * 32 &&
             ucd_bit_test(script_ext_sets, r.scx_bidi & SCX_SET_MASK, value);
    }
    case PROP_ALNUM: {
      unsigned group = unicode_group(c);
      return group == CAT_GROUP_L || group == CAT_GROUP_N;
    }
    case PROP_SPACE:
    case PROP_POSIX_SPACE:
      return unicode_group(c) == CAT_GROUP_Z || is_unicode_space_extra(c);
    case PROP_WORD:
      return is_unicode_word_char(c);
    case PROP_CASELESS_SET: {
      if (value >= UCD_CASELESS_TABLE_SIZE) return false;
      // Sets are ascending and end with 0xFFFFFFFF, above every code point.
      for (const uint32_t *p = caseless_set_table + value; *p <= c; p++) {
        if (*p == c) return true;
      }
      return false;
    }
    case PROP_UCN:
      return c == 0x24 || c == 0x40 || c == 0x60 || (c >= 0xA0 && (c < 0xD800 || c > 0xDFFF));
    case PROP_BIDI_CLASS:
      return unicode_bidi_class(c) == value;
    case PROP_BOOLEAN:
      return value < BOOL_PROP_SET_WORDS * 32 &&
             ucd_bit_test(bool_prop_sets, unicode_bool_set(c), value);
    case PROP_POSIX_GRAPH: {
      unsigned cat = unicode_category(c);
      return is_graphic_group(category_group[cat]) ||
             (cat == CAT_CF && !is_invisible_format(c) && c != 0x180E);
    }
    case PROP_POSIX_PRINT: {
      unsigned cat = unicode_category(c);
      return is_graphic_group(category_group[cat]) || cat == CAT_ZS ||
             (cat == CAT_CF && !is_invisible_format(c));
    }
    case PROP_POSIX_PUNCT: {
      unsigned group = unicode_group(c);
      return group == CAT_GROUP_P || (group == CAT_GROUP_S && c < 128);
    }
    case PROP_POSIX_XDIGIT:
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') ||
             (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) ||
             (c >= 0xFF41 && c <= 0xFF46);
    default:
      return false;
  }
}

bool lookup_property_name(const uint8_t *name, size_t length, unsigned *type, unsigned *value) {
  size_t lo = 0;
  size_t hi = UCD_PROPERTY_NAME_COUNT;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const property_name_entry &e = property_name_table[mid];
    const uint8_t *entry = reinterpret_cast<const uint8_t *>(property_name_pool + e.name_offset);
    // Compare byte-wise; the entry's NUL makes a shorter entry sort first.
    int cmp = 0;
    size_t i = 0;
    for (; i < length; i++) {
      if (entry[i] == 0 || entry[i] < name[i]) {
        cmp = 1;  // the name sorts after the entry
        break;
      }
      if (entry[i] > name[i]) {
        cmp = -1;
        break;
      }
    }
    if (cmp == 0 && entry[i] != 0) cmp = -1;  // the name is a proper prefix of the entry
    if (cmp == 0) {
      *type = e.type;
      *value = e.value;
      return true;
    }
    if (cmp < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

}  // namespace tavix
