// SPDX-License-Identifier: BSD-3-Clause
// Captured substrings of a finished match, by group number or by name: as a
// length, as a copy into the caller's buffer, as an allocated string, or all
// at once as an allocated list; and the name-table lookups.
//
// An allocated string is one block: the match data's MemoryFunctions triple,
// the code units and a zero. An allocated list is one block: the triple,
// count + 1 pointers (the last null), optionally count lengths, then the
// strings, each followed by a zero. The caller gets a pointer just past the
// triple, and the free calls find the triple in front of it.
#include "util/substring.h"

#include <cstring>

#include "frame/context.h"
#include "tavix.h"

namespace tavix {
namespace {

const size_t *ovector_of(const tavix_match_data *md) {
  return match_data_ovector(const_cast<tavix_match_data *>(md));
}

bool pair_is_set(const tavix_match_data *md, uint32_t number) {
  return ovector_of(md)[2 * size_t{number}] != TAVIX_UNSET;
}

// Compares `length` units at `name` with the zero-terminated name of a table
// entry (at most `room` units, the rest of the slot), as unsigned units, a
// prefix sorting first.
int compare_name(const uint8_t *name, size_t length, const uint8_t *entry_name, size_t room) {
  for (size_t i = 0;; ++i) {
    const unsigned e = i < room ? entry_name[i] : 0;
    if (i == length) return e == 0 ? 0 : -1;
    if (e == 0) return 1;
    if (name[i] != e) return name[i] < e ? -1 : 1;
  }
}

// Allocates `size` bytes after a copy of the match data's memory functions
// and returns the address just past the copy, or null.
uint8_t *allocate_after_triple(const tavix_match_data *md, size_t size) {
  size_t total = 0;
  if (!size_add(size, sizeof(MemoryFunctions), &total)) return nullptr;
  const tavix_general_context general{md->memory};
  void *block = allocate_with_memory_functions(total, &general);
  return block == nullptr ? nullptr : static_cast<uint8_t *>(block) + sizeof(MemoryFunctions);
}

void release_after_triple(void *after_triple) {
  if (after_triple == nullptr) return;
  void *block = static_cast<uint8_t *>(after_triple) - sizeof(MemoryFunctions);
  MemoryFunctions mf;
  std::memcpy(&mf, block, sizeof mf);
  mf.release(block, mf.alloc_data);
}

size_t pair_length(const size_t *pair) {
  return pair[1] > pair[0] ? pair[1] - pair[0] : 0;
}

}  // namespace

int substring_length(const tavix_match_data *md, uint32_t number, size_t *length) {
  int r = md->last_result;
  if (r == TAVIX_RC_PARTIAL) {
    if (number != 0) return TAVIX_RC_PARTIAL;
    r = 0;
  } else if (r < 0) {
    return r;
  }
  if (md->filled_by != MATCHER_DFA) {
    if (number > md->matched_pattern->highest_group) return TAVIX_RC_UNKNOWN_SUBSTRING;
    if (number >= md->ovector_count) return TAVIX_RC_UNAVAILABLE;
    if (!pair_is_set(md, number)) return TAVIX_RC_UNSET;
  } else {
    if (number >= md->ovector_count) return TAVIX_RC_UNAVAILABLE;
    if (r != 0 && number >= static_cast<uint32_t>(r)) return TAVIX_RC_UNSET;
  }
  if (length != nullptr) *length = pair_length(ovector_of(md) + 2 * size_t{number});
  return 0;
}

int nametable_find(const tavix_code *code, const uint8_t *name, size_t length,
                   const uint8_t **first, const uint8_t **last) {
  const size_t slot = code->name_slot_size;
  const uint8_t *table = code->name_table();
  const size_t room = slot >= 2 ? slot - 2 : 0;
  uint16_t bottom = 0;
  uint16_t top = code->name_slots;
  while (top > bottom) {
    const uint16_t middle = static_cast<uint16_t>((top + bottom) / 2);
    const uint8_t *entry = table + size_t{middle} * slot;
    const int c = compare_name(name, length, entry + 2, room);
    if (c == 0) {
      const uint8_t *lo = entry;
      const uint8_t *hi = entry;
      while (lo > table && compare_name(name, length, lo - slot + 2, room) == 0) lo -= slot;
      const uint8_t *table_end = table + size_t{code->name_slots} * slot;
      while (hi + slot < table_end && compare_name(name, length, hi + slot + 2, room) == 0) {
        hi += slot;
      }
      *first = lo;
      *last = hi;
      return 0;
    }
    if (c > 0) {
      bottom = static_cast<uint16_t>(middle + 1);
    } else {
      top = middle;
    }
  }
  return TAVIX_RC_UNKNOWN_SUBSTRING;
}

}  // namespace tavix

using namespace tavix;

namespace {

// The group a name stands for in a finished match: the first of its
// entries, in table order, whose group is set; or the by-name failure code.
int group_of_name(tavix_match_data *md, const uint8_t *name, uint32_t *number) {
  if (md == nullptr || name == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  if (md->filled_by == MATCHER_DFA) return TAVIX_RC_DFA_UNSUPPORTED_FUNCTION;
  // A block that no match got past its checks (a new one, or one whose
  // only call failed the UTF-8 check) has no pattern to look the name up in.
  if (md->matched_pattern == nullptr)
    return md->last_result < 0 ? md->last_result : TAVIX_RC_NO_MATCH;
  const uint8_t *first = nullptr;
  const uint8_t *last = nullptr;
  const int rc = nametable_find(md->matched_pattern, name,
                                std::strlen(reinterpret_cast<const char *>(name)), &first, &last);
  if (rc != 0) return rc;
  // After a failed match the offsets are stale: report the failure itself,
  // which is what the by-number call for any named group would return.
  if (md->last_result < 0) return md->last_result;
  int failure = TAVIX_RC_UNAVAILABLE;
  const size_t slot = md->matched_pattern->name_slot_size;
  for (const uint8_t *entry = first; entry <= last; entry += slot) {
    const uint32_t n = get_u16(entry);
    if (n >= md->ovector_count) continue;
    if (pair_is_set(md, n)) {
      *number = n;
      return 0;
    }
    failure = TAVIX_RC_UNSET;
  }
  return failure;
}

}  // namespace

extern "C" {

TAVIX_EXPORT int tavix_substring_length_bynumber_8(tavix_match_data *match_data, uint32_t number,
                                                   size_t *length) {
  if (match_data == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  return substring_length(match_data, number, length);
}

TAVIX_EXPORT int tavix_substring_copy_bynumber_8(tavix_match_data *match_data, uint32_t number,
                                                 uint8_t *buffer, size_t *size) {
  if (match_data == nullptr || buffer == nullptr || size == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  size_t length = 0;
  const int rc = substring_length(match_data, number, &length);
  if (rc < 0) return rc;
  if (*size < length + 1) return TAVIX_RC_NO_MEMORY;
  if (length > 0) {
    std::memcpy(buffer, match_data->matched_subject + ovector_of(match_data)[2 * size_t{number}],
                length);
  }
  buffer[length] = 0;
  *size = length;
  return 0;
}

TAVIX_EXPORT int tavix_substring_get_bynumber_8(tavix_match_data *match_data, uint32_t number,
                                                uint8_t **string, size_t *length) {
  if (match_data == nullptr || string == nullptr || length == nullptr) {
    return TAVIX_RC_NULL_ARGUMENT;
  }
  size_t n = 0;
  const int rc = substring_length(match_data, number, &n);
  if (rc < 0) return rc;
  uint8_t *copy = allocate_after_triple(match_data, n + 1);
  if (copy == nullptr) return TAVIX_RC_NO_MEMORY;
  if (n > 0) {
    std::memcpy(copy, match_data->matched_subject + ovector_of(match_data)[2 * size_t{number}], n);
  }
  copy[n] = 0;
  *string = copy;
  *length = n;
  return 0;
}

TAVIX_EXPORT int tavix_substring_length_byname_8(tavix_match_data *match_data, const uint8_t *name,
                                                 size_t *length) {
  uint32_t number = 0;
  const int rc = group_of_name(match_data, name, &number);
  return rc != 0 ? rc : tavix_substring_length_bynumber_8(match_data, number, length);
}

TAVIX_EXPORT int tavix_substring_copy_byname_8(tavix_match_data *match_data, const uint8_t *name,
                                               uint8_t *buffer, size_t *size) {
  if (buffer == nullptr || size == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  uint32_t number = 0;
  const int rc = group_of_name(match_data, name, &number);
  return rc != 0 ? rc : tavix_substring_copy_bynumber_8(match_data, number, buffer, size);
}

TAVIX_EXPORT int tavix_substring_get_byname_8(tavix_match_data *match_data, const uint8_t *name,
                                              uint8_t **string, size_t *length) {
  if (string == nullptr || length == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  uint32_t number = 0;
  const int rc = group_of_name(match_data, name, &number);
  return rc != 0 ? rc : tavix_substring_get_bynumber_8(match_data, number, string, length);
}

TAVIX_EXPORT void tavix_substring_free_8(uint8_t *string) {
  release_after_triple(string);
}

TAVIX_EXPORT int tavix_substring_list_get_8(tavix_match_data *match_data, uint8_t ***list,
                                            size_t **lengths) {
  if (match_data == nullptr || list == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  const int r = match_data->last_result;
  if (r < 0) return r;
  const size_t count = r == 0 ? match_data->ovector_count : static_cast<size_t>(r);
  const size_t *ovector = ovector_of(match_data);
  // Pointers (count + 1), lengths (count, when asked for), then the strings.
  size_t size = (count + 1) * sizeof(uint8_t *);
  if (lengths != nullptr) size += count * sizeof(size_t);
  for (size_t i = 0; i < count; ++i) {
    if (!size_add(size, pair_length(ovector + 2 * i) + 1, &size)) return TAVIX_RC_NO_MEMORY;
  }
  uint8_t *block = allocate_after_triple(match_data, size);
  if (block == nullptr) return TAVIX_RC_NO_MEMORY;
  auto **pointers = reinterpret_cast<uint8_t **>(block);
  size_t *length_array = lengths != nullptr
                             ? reinterpret_cast<size_t *>(block + (count + 1) * sizeof(uint8_t *))
                             : nullptr;
  uint8_t *text = block + (count + 1) * sizeof(uint8_t *) +
                  (length_array != nullptr ? count * sizeof(size_t) : 0);
  for (size_t i = 0; i < count; ++i) {
    const size_t n = pair_length(ovector + 2 * i);
    pointers[i] = text;
    if (n > 0) std::memcpy(text, match_data->matched_subject + ovector[2 * i], n);
    text[n] = 0;
    text += n + 1;
    if (length_array != nullptr) length_array[i] = n;
  }
  pointers[count] = nullptr;
  *list = pointers;
  if (lengths != nullptr) *lengths = length_array;
  return 0;
}

TAVIX_EXPORT void tavix_substring_list_free_8(uint8_t **list) {
  release_after_triple(list);
}

TAVIX_EXPORT int tavix_substring_nametable_scan_8(const tavix_code *code, const uint8_t *name,
                                                  const uint8_t **first, const uint8_t **last) {
  if (code == nullptr || name == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  const uint8_t *lo = nullptr;
  const uint8_t *hi = nullptr;
  const int rc =
      nametable_find(code, name, std::strlen(reinterpret_cast<const char *>(name)), &lo, &hi);
  if (rc != 0) return rc;
  if (first == nullptr || last == nullptr) {
    return lo == hi ? static_cast<int>(get_u16(lo)) : TAVIX_RC_AMBIGUOUS_NAME;
  }
  *first = lo;
  *last = hi;
  return code->name_slot_size;
}

TAVIX_EXPORT int tavix_substring_number_from_name_8(const tavix_code *code, const uint8_t *name) {
  return tavix_substring_nametable_scan_8(code, name, nullptr, nullptr);
}

}  // extern "C"
