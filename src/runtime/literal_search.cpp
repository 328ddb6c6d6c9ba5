// SPDX-License-Identifier: BSD-3-Clause
// Literal-set and unit-class searches for the start-of-match layer (see
// literal_search.h). The vector forms and the unit-by-unit forms find the
// same positions; the vector forms only get there sooner.
#include "runtime/literal_search.h"

#include <cstring>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define TAVIX_SSE2 1
#define TAVIX_SSE2_TARGET
#include <emmintrin.h>
#elif defined(__i386__) && defined(__GNUC__)
// The 32-bit build may run on a processor without SSE2: the vector forms are
// compiled for it and chosen when the processor reports it.
#define TAVIX_SSE2 1
#define TAVIX_SSE2_TARGET __attribute__((target("sse2")))
#define TAVIX_SSE2_CHECKED 1
#include <emmintrin.h>
#else
#define TAVIX_SSE2 0
#endif

// The shuffle scans need SSSE3, which neither x86 build assumes: they are
// compiled for it and chosen when the processor reports it.
#if TAVIX_SSE2 && defined(__GNUC__)
#define TAVIX_SSSE3 1
#define TAVIX_SSSE3_TARGET __attribute__((target("ssse3")))
#include <tmmintrin.h>
#else
#define TAVIX_SSSE3 0
#endif

namespace tavix {

namespace {

#if TAVIX_SSE2
inline bool have_sse2() {
#if defined(TAVIX_SSE2_CHECKED)
  return __builtin_cpu_supports("sse2");
#else
  return true;
#endif
}
#endif

#if TAVIX_SSSE3
inline bool have_ssse3() {
  return __builtin_cpu_supports("ssse3");
}
#endif

// Rough frequencies of units in text: English letters by their usual order,
// capitals, digits and punctuation well below, bytes of UTF-8 sequences in
// between (the lead bytes of Cyrillic and Greek letters and of common
// punctuation above the others).
constexpr uint8_t frequency_of(unsigned u) {
  constexpr const char *order = "etaoinshrdlcumwfgypbvkjxqz";
  if (u == ' ') return 255;
  for (unsigned i = 0; order[i] != 0; i++) {
    const unsigned c = static_cast<unsigned char>(order[i]);
    const unsigned f = 210 - 8 * i;
    if (u == c) return static_cast<uint8_t>(f);
    if (u == c - 32) return static_cast<uint8_t>(f / 6 + 4);
  }
  if (u >= '0' && u <= '9') return 50;
  if (u == '\n' || u == '.' || u == ',') return 70;
  if (u == 0xCE || u == 0xCF || u == 0xD0 || u == 0xD1) return 150;
  if (u == 0xE2 || u == 0xE3) return 70;
  if (u >= 0x80 && u < 0xC0) return 60;
  if (u >= 0xC0) return 25;
  if (u > ' ' && u < 0x7F) return 30;
  return 5;
}

struct FrequencyTable {
  uint8_t f[256];
};
constexpr FrequencyTable make_frequencies() {
  FrequencyTable t{};
  for (unsigned u = 0; u < 256; u++) t.f[u] = frequency_of(u);
  return t;
}
constexpr FrequencyTable frequencies = make_frequencies();

// Whether a string of a bucket in `buckets` starts at p (p + min_length <=
// end).
inline bool verify_at(const LiteralSet &set, unsigned buckets, const uint8_t *p,
                      const uint8_t *end) {
  const size_t room = static_cast<size_t>(end - p);
  while (buckets != 0) {
    const unsigned k = static_cast<unsigned>(__builtin_ctz(buckets));
    buckets &= buckets - 1;
    uint32_t strings = set.bucket_strings[k];
    while (strings != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(strings));
      strings &= strings - 1;
      if (set.length[i] <= room && std::memcmp(p, set.bytes[i], set.length[i]) == 0) return true;
    }
  }
  return false;
}

inline unsigned buckets_at(const LiteralSet &set, const uint8_t *p) {
  // A single string has no masks: its probes' units are compared.
  if (set.count == 1)
    return p[set.probe_a] == set.unit_a[0] && p[set.probe_b] == set.unit_b[0] ? 1u : 0u;
  return set.probe_mask_a[p[set.probe_a]] & set.probe_mask_b[p[set.probe_b]];
}

const uint8_t *literal_set_find_scalar(const LiteralSet &set, const uint8_t *p,
                                       const uint8_t *limit, const uint8_t *end) {
  for (; p < limit; p++) {
    const unsigned buckets = buckets_at(set, p);
    if (buckets != 0 && verify_at(set, buckets, p, end)) return p;
  }
  return nullptr;
}

inline bool in_map(const uint8_t *map, uint8_t u) {
  return ((map[u >> 3] >> (u & 7)) & 1u) != 0;
}

#if TAVIX_SSE2
// Lanes of v equal to one of the first N units (N is 1, 2 or 4).
template <unsigned N>
TAVIX_SSE2_TARGET inline __m128i equal_any(__m128i v, const __m128i *units) {
  __m128i hit = _mm_cmpeq_epi8(v, units[0]);
  if constexpr (N >= 2) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, units[1]));
  if constexpr (N == 4) {
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, units[2]));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, units[3]));
  }
  return hit;
}

// Candidates of the 16 positions from p: both probes hit.
template <unsigned NA, unsigned NB>
TAVIX_SSE2_TARGET inline unsigned probe_hits(const LiteralSet &set, const uint8_t *p,
                                             const __m128i *ua, const __m128i *ub) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + set.probe_a));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + set.probe_b));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(equal_any<NA>(a, ua), equal_any<NB>(b, ub))));
}

template <unsigned NA, unsigned NB>
TAVIX_SSE2_TARGET const uint8_t *literal_set_find_vector(const LiteralSet &set, const uint8_t *p,
                                                         const uint8_t *limit, const uint8_t *end) {
  __m128i ua[4], ub[4];
  for (unsigned k = 0; k < 4; k++) {
    ua[k] = _mm_set1_epi8(static_cast<char>(set.unit_a[k]));
    ub[k] = _mm_set1_epi8(static_cast<char>(set.unit_b[k]));
  }
  const size_t reach = size_t{set.probe_b} + 16;  // units read from p by one step
  while (p < limit && static_cast<size_t>(end - p) >= reach) {
    unsigned hits = probe_hits<NA, NB>(set, p, ua, ub);
    size_t step = 16;
    // Two blocks at a time while no candidate turns up.
    if (hits == 0 && static_cast<size_t>(end - p) >= reach + 16 && p + 16 < limit) {
      hits = probe_hits<NA, NB>(set, p + 16, ua, ub) << 16;
      step = 32;
    }
    while (hits != 0) {
      const uint8_t *q = p + __builtin_ctz(hits);
      hits &= hits - 1;
      if (q >= limit) return nullptr;
      if (verify_at(set, buckets_at(set, q), q, end)) return q;
    }
    p += step;
  }
  return literal_set_find_scalar(set, p, limit, end);
}

// Bytes of v inside the class's ranges, as a 16-bit mask.
TAVIX_SSE2_TARGET inline unsigned ranges_mask(const UnitClass &cls, __m128i v) {
  __m128i hit = _mm_setzero_si128();
  for (unsigned k = 0; k < cls.ranges; k++) {
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(cls.low[k])));
    const __m128i width = _mm_set1_epi8(static_cast<char>(cls.high[k] - cls.low[k]));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(shifted, width), shifted));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

TAVIX_SSE2_TARGET const uint8_t *unit_class_find_vector(const UnitClass &cls, const uint8_t *p,
                                                        const uint8_t *end, bool inside) {
  while (end - p >= 16) {
    unsigned hits = ranges_mask(cls, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    if (!inside) hits ^= 0xFFFF;
    if (hits != 0) return p + __builtin_ctz(hits);
    p += 16;
  }
  while (p < end && in_map(cls.map, *p) != inside) p++;
  return p;
}

TAVIX_SSE2_TARGET const uint8_t *find_either_vector(const uint8_t *p, const uint8_t *end, uint8_t a,
                                                    uint8_t b) {
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    if (hits != 0) return p + __builtin_ctz(hits);
    p += 16;
  }
  while (p < end && *p != a && *p != b) p++;
  return p;
}
#endif

#if TAVIX_SSSE3
// Bits of the nibble tables `low` and `high` (indexed by a unit's low
// nibble) for each lane of v: which of the lane's possible buckets or
// classes its two nibbles both allow.
TAVIX_SSSE3_TARGET inline __m128i nibble_lookup(__m128i v, __m128i low, __m128i high) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i lo = _mm_and_si128(v, nibble);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
  return _mm_and_si128(_mm_shuffle_epi8(low, lo), _mm_shuffle_epi8(high, hi));
}

// Candidates of the 16 positions from p: the nibbles of both probed units
// allow a common bucket.
TAVIX_SSSE3_TARGET inline unsigned nibble_hits(const LiteralSet &set, const uint8_t *p,
                                               const __m128i *tables) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + set.probe_a));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + set.probe_b));
  const __m128i m =
      _mm_and_si128(nibble_lookup(a, tables[0], tables[1]), nibble_lookup(b, tables[2], tables[3]));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128()))) ^ 0xFFFFu;
}

TAVIX_SSSE3_TARGET const uint8_t *literal_set_find_nibbles(const LiteralSet &set, const uint8_t *p,
                                                           const uint8_t *limit,
                                                           const uint8_t *end) {
  const __m128i tables[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(set.nibble_low_a)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(set.nibble_high_a)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(set.nibble_low_b)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(set.nibble_high_b))};
  const size_t reach = size_t{set.probe_b} + 16;  // units read from p by one step
  while (p < limit && static_cast<size_t>(end - p) >= reach) {
    unsigned hits = nibble_hits(set, p, tables);
    while (hits != 0) {
      const uint8_t *q = p + __builtin_ctz(hits);
      hits &= hits - 1;
      if (q >= limit) return nullptr;
      const unsigned buckets = buckets_at(set, q);
      if (buckets != 0 && verify_at(set, buckets, q, end)) return q;
    }
    p += 16;
  }
  return literal_set_find_scalar(set, p, limit, end);
}

// The first position from p whose unit is (inside), respectively is not, in
// the class: a unit is in it when the class's row for the unit's low nibble
// (among the rows of units below 128 or from 128, by its top bit) has the
// bit of its high nibble set.
TAVIX_SSSE3_TARGET const uint8_t *unit_class_find_shuffle(const UnitClass &cls, const uint8_t *p,
                                                          const uint8_t *end, bool inside) {
  const __m128i rows_low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cls.nibbles_low));
  const __m128i rows_high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cls.nibbles_high));
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  const unsigned flip = inside ? 0xFFFFu : 0;
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i lo = _mm_and_si128(v, nibble);
    const __m128i top = _mm_cmplt_epi8(v, zero);
    const __m128i row = _mm_or_si128(_mm_andnot_si128(top, _mm_shuffle_epi8(rows_low, lo)),
                                     _mm_and_si128(top, _mm_shuffle_epi8(rows_high, lo)));
    const __m128i bit = _mm_shuffle_epi8(bits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    // Lanes outside the class, flipped for a search for lanes inside it.
    const unsigned hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(row, bit), zero))) ^
        flip;
    if (hits != 0) return p + __builtin_ctz(hits);
    p += 16;
  }
  while (p < end && in_map(cls.map, *p) != inside) p++;
  return p;
}
#endif

}  // namespace

uint8_t unit_frequency(uint8_t unit) {
  return frequencies.f[unit];
}

bool literal_set_build(LiteralSet *set, const uint8_t *const *strings, const uint8_t *lengths,
                       size_t count) {
  set->count = 0;
  if (count == 0 || count > LITERAL_MAX_STRINGS) return false;
  size_t min_length = LITERAL_MAX_LENGTH;
  for (size_t i = 0; i < count; i++) {
    if (lengths[i] < 2 || lengths[i] > LITERAL_MAX_LENGTH) return false;
    if (lengths[i] < min_length) min_length = lengths[i];
  }

  // The distinct units at each offset every string has, and what they cost
  // (how often a position passes the probe).
  uint8_t distinct[LITERAL_MAX_LENGTH];
  uint32_t cost[LITERAL_MAX_LENGTH];
  for (size_t o = 0; o < min_length; o++) {
    uint8_t seen[32] = {};
    distinct[o] = 0;
    cost[o] = 0;
    for (size_t i = 0; i < count; i++) {
      const uint8_t u = strings[i][o];
      if (in_map(seen, u)) continue;
      seen[u >> 3] = static_cast<uint8_t>(seen[u >> 3] | (1u << (u & 7)));
      distinct[o]++;
      cost[o] += 1u + frequencies.f[u];
    }
  }
  // The cheapest pair of offsets, pairs the vector scan can take first.
  uint64_t best = ~uint64_t{0};
  bool best_vector = false;
  for (size_t a = 0; a < min_length; a++) {
    for (size_t b = a + 1; b < min_length; b++) {
      const bool vector = distinct[a] <= 4 && distinct[b] <= 4;
      const uint64_t c = uint64_t{cost[a]} * cost[b];
      if ((vector && !best_vector) || (vector == best_vector && c < best)) {
        best = c;
        best_vector = vector;
        set->probe_a = static_cast<uint8_t>(a);
        set->probe_b = static_cast<uint8_t>(b);
      }
    }
  }

  if (count == 1) {
    // One string, searched for often (a required string is worked out on
    // every call that fails a few attempts): no masks to clear.
    set->units_a = set->units_b = 1;
    std::memset(set->unit_a, strings[0][set->probe_a], sizeof set->unit_a);
    std::memset(set->unit_b, strings[0][set->probe_b], sizeof set->unit_b);
    set->bucket_strings[0] = 1;
    set->length[0] = lengths[0];
    std::memcpy(set->bytes[0], strings[0], lengths[0]);
    set->min_length = static_cast<uint8_t>(min_length);
    set->count = 1;
    return true;
  }
  std::memset(set->probe_mask_a, 0, sizeof set->probe_mask_a);
  std::memset(set->probe_mask_b, 0, sizeof set->probe_mask_b);
  std::memset(set->bucket_strings, 0, sizeof set->bucket_strings);
  std::memset(set->nibble_low_a, 0, sizeof set->nibble_low_a);
  std::memset(set->nibble_high_a, 0, sizeof set->nibble_high_a);
  std::memset(set->nibble_low_b, 0, sizeof set->nibble_low_b);
  std::memset(set->nibble_high_b, 0, sizeof set->nibble_high_b);
  set->units_a = set->units_b = 0;
  for (size_t i = 0; i < count; i++) {
    const unsigned bucket = static_cast<unsigned>(i % LITERAL_BUCKETS);
    const uint8_t ua = strings[i][set->probe_a];
    const uint8_t ub = strings[i][set->probe_b];
    // The probes' distinct units, for the vector scan.
    if (set->probe_mask_a[ua] == 0 && set->units_a++ < 4) set->unit_a[set->units_a - 1] = ua;
    if (set->probe_mask_b[ub] == 0 && set->units_b++ < 4) set->unit_b[set->units_b - 1] = ub;
    set->probe_mask_a[ua] = static_cast<uint8_t>(set->probe_mask_a[ua] | (1u << bucket));
    set->probe_mask_b[ub] = static_cast<uint8_t>(set->probe_mask_b[ub] | (1u << bucket));
    const auto mark = [bucket](uint8_t *table, unsigned index) {
      table[index] = static_cast<uint8_t>(table[index] | (1u << bucket));
    };
    mark(set->nibble_low_a, ua & 15u);
    mark(set->nibble_high_a, ua >> 4);
    mark(set->nibble_low_b, ub & 15u);
    mark(set->nibble_high_b, ub >> 4);
    set->bucket_strings[bucket] |= uint32_t{1} << i;
    set->length[i] = lengths[i];
    std::memcpy(set->bytes[i], strings[i], lengths[i]);
  }
  // Fewer than four distinct units: the first one fills the rest.
  for (unsigned k = set->units_a; k < 4; k++) set->unit_a[k] = set->unit_a[0];
  for (unsigned k = set->units_b; k < 4; k++) set->unit_b[k] = set->unit_b[0];
  set->min_length = static_cast<uint8_t>(min_length);
  set->count = static_cast<uint8_t>(count);
  return true;
}

const uint8_t *literal_set_find(const LiteralSet &set, const uint8_t *from,
                                const uint8_t *start_limit, const uint8_t *end) {
  if (from >= start_limit || static_cast<size_t>(end - from) < set.min_length) return nullptr;
  const uint8_t *limit = end - set.min_length + 1;
  if (start_limit < limit) limit = start_limit;
#if TAVIX_SSE2
  if (set.units_a <= 4 && set.units_b <= 4 && have_sse2()) {
    if (set.units_a == 1 && set.units_b == 1)
      return literal_set_find_vector<1, 1>(set, from, limit, end);
    if (set.units_a <= 2 && set.units_b <= 2)
      return literal_set_find_vector<2, 2>(set, from, limit, end);
    return literal_set_find_vector<4, 4>(set, from, limit, end);
  }
#endif
#if TAVIX_SSSE3
  if (have_ssse3()) return literal_set_find_nibbles(set, from, limit, end);
#endif
  return literal_set_find_scalar(set, from, limit, end);
}

void unit_class_build(UnitClass *cls, const uint8_t *map) {
  std::memcpy(cls->map, map, sizeof cls->map);
  std::memset(cls->nibbles_low, 0, sizeof cls->nibbles_low);
  std::memset(cls->nibbles_high, 0, sizeof cls->nibbles_high);
  for (unsigned i = 0; i < 32; i++) {
    for (unsigned bits = map[i]; bits != 0; bits &= bits - 1) {
      const unsigned u = 8 * i + static_cast<unsigned>(__builtin_ctz(bits));
      uint8_t *rows = u < 128 ? cls->nibbles_low : cls->nibbles_high;
      rows[u & 15u] = static_cast<uint8_t>(rows[u & 15u] | (1u << ((u >> 4) & 7u)));
    }
  }
  // The map as four 64-bit words, unit u at bit u % 64 of word u / 64; a
  // range starts at each set bit whose lower neighbour is clear.
  uint64_t w[4];
  for (unsigned i = 0; i < 4; i++) {
    w[i] = 0;
    for (unsigned k = 0; k < 8; k++) w[i] |= uint64_t{map[8 * i + k]} << (8 * k);
  }
  cls->ranges = 0;
  unsigned ranges = 0;
  uint64_t carry = 0;  // the bit below word i's lowest
  for (unsigned i = 0; i < 4; i++) {
    uint64_t starts = w[i] & ~((w[i] << 1) | carry);
    carry = w[i] >> 63;
    while (starts != 0) {
      if (ranges == 4) {
        cls->ranges = 0;
        return;
      }
      const unsigned low = 64 * i + static_cast<unsigned>(__builtin_ctzll(starts));
      starts &= starts - 1;
      // The range ends before the first clear bit at or above low.
      unsigned high = 255;
      for (unsigned j = i, from = low % 64; j < 4; j++, from = 0) {
        const uint64_t clear = ~w[j] >> from << from;
        if (clear != 0) {
          high = 64 * j + static_cast<unsigned>(__builtin_ctzll(clear)) - 1;
          break;
        }
      }
      cls->low[ranges] = static_cast<uint8_t>(low);
      cls->high[ranges] = static_cast<uint8_t>(high);
      ranges++;
    }
  }
  cls->ranges = static_cast<uint8_t>(ranges);
}

const uint8_t *unit_class_find(const UnitClass &cls, const uint8_t *from, const uint8_t *end,
                               bool inside) {
#if TAVIX_SSE2
  if (cls.ranges != 0 && have_sse2()) return unit_class_find_vector(cls, from, end, inside);
#endif
#if TAVIX_SSSE3
  if (have_ssse3()) return unit_class_find_shuffle(cls, from, end, inside);
#endif
  while (from < end && in_map(cls.map, *from) != inside) from++;
  return from;
}

const uint8_t *find_either_unit(const uint8_t *from, const uint8_t *end, uint8_t a, uint8_t b) {
#if TAVIX_SSE2
  if (have_sse2()) return find_either_vector(from, end, a, b);
#endif
  while (from < end && *from != a && *from != b) from++;
  return from;
}

}  // namespace tavix
