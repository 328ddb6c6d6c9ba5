// SPDX-License-Identifier: BSD-3-Clause
// The character tables' block format and the built-in set.
//
// A set of tables is one 1088-byte block, always used through a pointer to
// its first byte. Serialized patterns carry the block verbatim, so the layout
// below is a persistent format:
//
//   offset    0  256 bytes  lower-case table: entry c = lower-case form of c
//   offset  256  256 bytes  flip-case table: entry c = the other case of c
//   offset  512  320 bytes  ten 32-byte class bitmaps (CBIT_* offsets below),
//                           bit (c % 8) of byte (c / 8) set when c is in the class
//   offset  832  256 bytes  character-type table: entry c = OR of CTYPE_* bits
//
// The built-in set is what tavix_maketables_8 builds in the "C" locale; it is
// computed here at compile time so it is constant data in the library. It
// lives in the frame because the default compile context points at it; the
// readers of a block and the locale builder are in chars/char_tables.h.
#ifndef TAVIX_FRAME_BUILTIN_TABLES_H
#define TAVIX_FRAME_BUILTIN_TABLES_H

#include <cstddef>
#include <cstdint>

namespace tavix {

// Block layout (persistent).
inline constexpr size_t TABLES_LENGTH = 1088;
inline constexpr size_t LOWER_CASE_OFFSET = 0;
inline constexpr size_t FLIP_CASE_OFFSET = 256;
inline constexpr size_t CLASS_BITS_OFFSET = 512;
inline constexpr size_t CLASS_BITS_LENGTH = 320;
inline constexpr size_t CTYPES_OFFSET = 832;

// Class bitmaps, relative to CLASS_BITS_OFFSET (persistent).
inline constexpr size_t CBIT_SPACE = 0;    // isspace
inline constexpr size_t CBIT_XDIGIT = 32;  // isxdigit
inline constexpr size_t CBIT_DIGIT = 64;   // isdigit
inline constexpr size_t CBIT_UPPER = 96;   // isupper
inline constexpr size_t CBIT_LOWER = 128;  // islower
inline constexpr size_t CBIT_WORD = 160;   // isalnum, plus the underscore
inline constexpr size_t CBIT_GRAPH = 192;  // isgraph
inline constexpr size_t CBIT_PRINT = 224;  // isprint
inline constexpr size_t CBIT_PUNCT = 256;  // ispunct
inline constexpr size_t CBIT_CNTRL = 288;  // iscntrl
inline constexpr size_t CBIT_MAP_LENGTH = 32;

// Character-type bits (persistent).
inline constexpr uint8_t CTYPE_SPACE = 0x01;   // isspace
inline constexpr uint8_t CTYPE_LETTER = 0x02;  // isalpha
inline constexpr uint8_t CTYPE_LOWER = 0x04;   // islower
inline constexpr uint8_t CTYPE_DIGIT = 0x08;   // isdigit
inline constexpr uint8_t CTYPE_WORD = 0x10;    // isalnum or the underscore

struct CharTables {
  uint8_t bytes[TABLES_LENGTH];
};

// What the table builder needs to know about one character c < 256: the
// answers of the C runtime's classification and case functions for it.
struct CharFacts {
  bool space, xdigit, digit, upper, lower, alpha, alnum, graph, print, punct, cntrl;
  uint8_t to_lower, to_upper;
};

// Fills a 1088-byte block from a classifier (c -> CharFacts). Shared by the
// built-in set (the "C" locale's rules, at compile time) and
// tavix_maketables_8 (the current locale, at run time), so both follow one
// recipe.
template <typename Classify>
constexpr void fill_char_tables(uint8_t *t, Classify classify) {
  for (size_t i = 0; i < CLASS_BITS_LENGTH; i++) t[CLASS_BITS_OFFSET + i] = 0;
  for (unsigned c = 0; c < 256; c++) {
    const CharFacts f = classify(c);
    const bool word = f.alnum || c == '_';  // the underscore whatever the locale says
    t[LOWER_CASE_OFFSET + c] = f.to_lower;
    t[FLIP_CASE_OFFSET + c] = f.lower ? f.to_upper : f.to_lower;
    const struct {
      size_t cbit;
      bool in;
    } classes[] = {
        {CBIT_SPACE, f.space}, {CBIT_XDIGIT, f.xdigit}, {CBIT_DIGIT, f.digit},
        {CBIT_UPPER, f.upper}, {CBIT_LOWER, f.lower},   {CBIT_WORD, word},
        {CBIT_GRAPH, f.graph}, {CBIT_PRINT, f.print},   {CBIT_PUNCT, f.punct},
        {CBIT_CNTRL, f.cntrl},
    };
    for (const auto &k : classes) {
      if (k.in) t[CLASS_BITS_OFFSET + k.cbit + c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    }
    uint8_t type = 0;
    if (f.space) type |= CTYPE_SPACE;
    if (f.alpha) type |= CTYPE_LETTER;
    if (f.lower) type |= CTYPE_LOWER;
    if (f.digit) type |= CTYPE_DIGIT;
    if (word) type |= CTYPE_WORD;
    t[CTYPES_OFFSET + c] = type;
  }
}

// The "C" locale's classification, written out.
constexpr CharFacts c_locale_facts(unsigned c) {
  CharFacts f{};
  f.upper = c >= 'A' && c <= 'Z';
  f.lower = c >= 'a' && c <= 'z';
  f.digit = c >= '0' && c <= '9';
  f.alpha = f.upper || f.lower;
  f.alnum = f.alpha || f.digit;
  f.space = (c >= 0x09 && c <= 0x0D) || c == 0x20;
  f.xdigit = f.digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  f.graph = c >= 0x21 && c <= 0x7E;
  f.print = c >= 0x20 && c <= 0x7E;
  f.punct = f.graph && !f.alnum;
  f.cntrl = c <= 0x1F || c == 0x7F;
  f.to_lower = static_cast<uint8_t>(f.upper ? c + 0x20 : c);
  f.to_upper = static_cast<uint8_t>(f.lower ? c - 0x20 : c);
  return f;
}

constexpr CharTables make_c_locale_tables() {
  CharTables t{};
  fill_char_tables(t.bytes, c_locale_facts);
  return t;
}

// The built-in set: the tables of the "C" locale.
inline constexpr CharTables builtin_char_tables = make_c_locale_tables();
inline constexpr const uint8_t *builtin_tables = builtin_char_tables.bytes;

static_assert(builtin_char_tables.bytes[FLIP_CASE_OFFSET + 'a'] == 'A');
static_assert(builtin_char_tables.bytes[CTYPES_OFFSET + 'a'] == 0x16);
static_assert(builtin_char_tables.bytes[CTYPES_OFFSET + '_'] == 0x10);

}  // namespace tavix

#endif  // TAVIX_FRAME_BUILTIN_TABLES_H
