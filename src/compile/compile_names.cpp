// SPDX-License-Identifier: BSD-3-Clause
// The name table and the recursion targets: the two pieces of the compiled
// block that the driver fills in around the code generator's real pass.
#include <cstring>

#include "compile/compile_driver.h"
#include "compile/walk.h"
#include "tavix.h"

namespace tavix {

void add_name(uint8_t *table, size_t slot_size, unsigned entries, const uint8_t *name,
              size_t length, unsigned number) {
  unsigned i = 0;
  for (; i < entries; ++i) {
    const uint8_t *entry = table + i * slot_size + 2;
    const int c = std::memcmp(name, entry, length);
    // Equal over the new name's length: the existing entry sorts greater
    // only when it is longer (its byte after the common part is not zero).
    if (c < 0 || (c == 0 && length + 2 < slot_size && entry[length] != 0)) break;
  }
  uint8_t *slot = table + i * slot_size;
  std::memmove(slot + slot_size, slot, (entries - i) * slot_size);
  put_u16(slot, number);
  std::memcpy(slot + 2, name, length);
  std::memset(slot + 2 + length, 0, slot_size - 2 - length);
}

namespace {

// Lexicographic order of unsigned bytes, a prefix first.
int compare_names(const ParseState &ps, uint32_t a, uint32_t b) {
  const size_t la = ps.named_groups[a].length, lb = ps.named_groups[b].length;
  const int c = std::memcmp(ps.name_text(a), ps.name_text(b), la < lb ? la : lb);
  if (c != 0) return c;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

// Up to this many names are inserted one by one; more are sorted.
constexpr uint32_t NAMES_INSERTED = 32;

}  // namespace

int build_name_table(uint8_t *table, const ParseState &ps, const MemoryFunctions &mf) {
  const size_t slot = ps.name_slot_size;
  const uint32_t n = ps.name_count;
  if (n <= NAMES_INSERTED) {
    for (uint32_t i = 0; i < n; ++i) {
      add_name(table, slot, i, ps.name_text(i), ps.named_groups[i].length,
               ps.named_groups[i].number);
    }
    return 0;
  }
  // A stable bottom-up merge sort of list positions: equal names keep the
  // list order, which is where one-by-one insertion would put them.
  MemoryBlock scratch(mf, size_t{n} * 2 * sizeof(uint32_t));
  if (!scratch) return TAVIX_CERR_NO_MEMORY;
  uint32_t *from = scratch.as<uint32_t>(), *to = from + n;
  for (uint32_t i = 0; i < n; ++i) from[i] = i;
  for (uint32_t width = 1; width < n; width *= 2) {
    for (uint32_t lo = 0; lo < n; lo += 2 * width) {
      const uint32_t mid = lo + width < n ? lo + width : n;
      const uint32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      uint32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        to[k++] = compare_names(ps, from[j], from[i]) < 0 ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    uint32_t *t = from;
    from = to;
    to = t;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const NamedGroup &g = ps.named_groups[from[k]];
    uint8_t *entry = table + k * slot;
    put_u16(entry, g.number);
    std::memcpy(entry + 2, ps.name_text(from[k]), g.length);
    std::memset(entry + 2 + g.length, 0, slot - 2 - g.length);
  }
  return 0;
}

namespace {
// The most recently located capturing groups.
constexpr unsigned RECURSION_CACHE_SIZE = 8;
struct CachedGroup {
  unsigned number;
  const uint8_t *position;
};
}  // namespace

int resolve_recursions(uint8_t *program, bool utf) {
  CachedGroup cache[RECURSION_CACHE_SIZE];
  unsigned used = 0, newest = 0;
  for (uint8_t *item = program; *item != OPC_STOP; item = next_item(item, utf)) {
    if (*item != OPC_CALL_GROUP) continue;
    const unsigned n = get_u16(item + 1);
    if (n == 0) continue;  // the whole pattern: the distance stays 0
    const uint8_t *found = nullptr;
    const uint8_t *start = program;
    unsigned start_number = 0;
    // Most recent entry first; a group numbered below n opens before it, so
    // the search can start there.
    for (unsigned k = 0; k < used && found == nullptr; ++k) {
      const CachedGroup &c = cache[(newest + RECURSION_CACHE_SIZE - k) % RECURSION_CACHE_SIZE];
      if (c.number == n) {
        found = c.position;
      } else if (c.number < n && c.number > start_number) {
        start = c.position;
        start_number = c.number;
      }
    }
    if (found == nullptr) {
      found = find_capture_group(start, utf, static_cast<int>(n));
      if (found == nullptr) return TAVIX_CERR_GROUP_NOT_FOUND;
      newest = used == 0 ? 0 : (newest + 1) % RECURSION_CACHE_SIZE;
      cache[newest] = CachedGroup{n, found};
      if (used < RECURSION_CACHE_SIZE) ++used;
    }
    put_u16(item + 1, static_cast<unsigned>(found - program));
  }
  return 0;
}

}  // namespace tavix
