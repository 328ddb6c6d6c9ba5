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
