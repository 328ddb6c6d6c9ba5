// SPDX-License-Identifier: BSD-3-Clause
// Character tables: the locale-dependent case and class data that the
// compiler and the matchers use for code points below 256 outside UCP mode.
// The block layout and the built-in set are in frame/builtin_tables.h; here
// are the readers of a block.
#ifndef TAVIX_CHARS_CHAR_TABLES_H
#define TAVIX_CHARS_CHAR_TABLES_H

#include <cstddef>
#include <cstdint>

#include "frame/builtin_tables.h"

namespace tavix {

// Accessors over a tables pointer. c must be below 256.
inline uint8_t table_lower(const uint8_t *tables, uint32_t c) {
  return tables[LOWER_CASE_OFFSET + c];
}
inline uint8_t table_flip(const uint8_t *tables, uint32_t c) {
  return tables[FLIP_CASE_OFFSET + c];
}
inline uint8_t table_ctype(const uint8_t *tables, uint32_t c) {
  return tables[CTYPES_OFFSET + c];
}
inline const uint8_t *table_class_map(const uint8_t *tables, size_t cbit) {
  return tables + CLASS_BITS_OFFSET + cbit;
}
inline bool table_in_class(const uint8_t *tables, size_t cbit, uint32_t c) {
  return (tables[CLASS_BITS_OFFSET + cbit + c / 8] & (1u << (c % 8))) != 0;
}

}  // namespace tavix

#endif  // TAVIX_CHARS_CHAR_TABLES_H
