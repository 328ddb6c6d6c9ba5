// SPDX-License-Identifier: BSD-3-Clause
// The parser's working state, shared by its units: parse.cpp (set-up, main
// loop, end of pattern, escapes, quantifiers), parse_group.cpp (everything
// that starts with "(": groups, option settings, conditions, callouts,
// verbs, alpha assertions, calls) and parse_class.cpp (character classes).
//
// Invariants:
//   - `out` never passes `out_end`: every write is preceded by need(), which
//     fails with 163 when the item does not fit.
//   - `nest_top` points one past the top nest record; records belong to a
//     parenthesis depth and are popped at the ")" of that depth.
//   - The per-item facts (`quantifiable`, `last_quantifier`, `accept_start`)
//     describe the item written last and are reset when the next item that
//     is not a quantifier starts.
#ifndef TAVIX_COMPILE_PARSE_INTERNAL_H
#define TAVIX_COMPILE_PARSE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "compile/parsed.h"
#include "compile/read_items.h"
#include "tavix.h"

namespace tavix {

// One nest-stack record (16 bytes: the 6000-byte workspace holds 375).
struct NestRecord {
  uint32_t depth;        // parenthesis depth the record belongs to
  uint16_t reset_start;  // (?| group: group count at its start
  uint16_t reset_max;    // (?| group: highest count any alternative reached
  uint32_t options;      // compile options to restore (inline-settable bits only)
  uint16_t extra;        // extra options to restore (inline-settable bits only)
  uint16_t flags;        // NEST_*
};
static_assert(sizeof(NestRecord) == 16);

inline constexpr uint16_t NEST_RESET = 0x1;        // a (?| group
inline constexpr uint16_t NEST_COND_ASSERT = 0x2;  // the assertion of a condition
inline constexpr uint16_t NEST_ATOMIC_SR = 0x4;    // (*asr: two PP_CLOSE at its ")"

// The option bits inline settings can change, and so restore at ")".
inline constexpr uint32_t INLINE_OPTIONS_MASK = 0x010424E8;
inline constexpr uint32_t INLINE_EXTRA_MASK = 0x1F80;

struct Parser {
  ParseState *ps = nullptr;
  const uint8_t *pattern = nullptr;
  const uint8_t *ptr = nullptr;
  const uint8_t *end = nullptr;
  const uint8_t *tables = nullptr;
  uint32_t options = 0;
  uint32_t extra = 0;
  bool utf = false;
  bool ucp = false;

  uint32_t *out = nullptr;
  uint32_t *out_end = nullptr;

  NestRecord *nest_base = nullptr;
  NestRecord *nest_top = nullptr;
  NestRecord *nest_end = nullptr;
  uint32_t depth = 0;

  // Facts about the last item written.
  bool quantifiable = false;
  uint32_t *last_quantifier = nullptr;  // its meta word, when it was a quantifier
  uint32_t *accept_start = nullptr;     // its first word, when it was (*ACCEPT)

  // Callouts.
  uint32_t *previous_callout = nullptr;  // last callout whose next-item length is open
  bool after_explicit_callout = false;
  int expect_cond_assert = 0;  // 1 right after (?(? or (?(*, 2 after a callout there

  bool in_quote = false;  // inside \Q...\E

  // Verb names.
  bool in_verb_name = false;
  uint32_t *verb_length_word = nullptr;
  const uint8_t *verb_name_start = nullptr;
  uint32_t verb_after_name = 0;  // ACCEPT / FAIL meta to write after the name, or 0
  bool verb_name_required = false;

  // ---- helpers ------------------------------------------------------------
  size_t offset(const uint8_t *p) const { return static_cast<size_t>(p - pattern); }
  uint32_t off32(const uint8_t *p) const { return static_cast<uint32_t>(p - pattern); }

  int fail(int code, const uint8_t *at) {
    ps->error_offset = offset(at);
    return code;
  }
  // Room for n more words, else 163 at `at`.
  int need(size_t n, const uint8_t *at) {
    if (static_cast<size_t>(out_end - out) < n) return fail(TAVIX_CERR_PARSED_OVERFLOW, at);
    return 0;
  }
  void put(uint32_t w) { *out++ = w; }

  bool has(uint32_t option) const { return (options & option) != 0; }
  bool has_extra(uint32_t option) const { return (extra & option) != 0; }

  // Callouts (parse.cpp).
  void complete_callout(size_t at_offset);
  [[nodiscard]] int auto_callout(const uint8_t *at);

  // Items shared by the main loop and classes (parse.cpp).
  [[nodiscard]] int write_literal(uint32_t c, const uint8_t *at);
  [[nodiscard]] int write_type_escape(unsigned code, const uint8_t *at);
  [[nodiscard]] int write_property(unsigned code, const uint8_t *at);
  [[nodiscard]] int push_nest(uint16_t flags, const uint8_t *at);

  // Units.
  [[nodiscard]] int run(const uint8_t *text);
  [[nodiscard]] int parse_escape(const uint8_t *at);
  [[nodiscard]] int parse_quantifier(uint32_t meta, uint32_t min, uint32_t max, const uint8_t *at);
  [[nodiscard]] int parse_close(const uint8_t *at);
  [[nodiscard]] int parse_verb_name_char(uint32_t c, const uint8_t *at);
  [[nodiscard]] int parse_open(const uint8_t *at);   // parse_group.cpp
  [[nodiscard]] int parse_class(const uint8_t *at);  // parse_class.cpp
  [[nodiscard]] int end_of_pattern();

  // parse_group.cpp / parse_class.cpp
  [[nodiscard]] int parse_question(const uint8_t *at);
  [[nodiscard]] int parse_star(const uint8_t *at);
  [[nodiscard]] int parse_verb(const uint8_t *at);
  [[nodiscard]] int parse_alpha_assertion(const uint8_t *at);
  [[nodiscard]] int parse_options(const uint8_t *at);
  [[nodiscard]] int parse_condition(const uint8_t *at);
  [[nodiscard]] int parse_callout(const uint8_t *at);
  [[nodiscard]] int parse_named_group(const uint8_t *name_opener, uint32_t terminator,
                                      const uint8_t *at);
  [[nodiscard]] int call_by_name(const uint8_t *name_opener, uint32_t terminator,
                                 const uint8_t *at);
  [[nodiscard]] int add_named_group(size_t name_offset, uint32_t length, uint32_t number,
                                    const uint8_t *at);
  [[nodiscard]] int open_assertion(uint32_t meta, const uint8_t *at);
  [[nodiscard]] int posix_item(unsigned index, bool negated, const uint8_t *at);
};

}  // namespace tavix

#endif  // TAVIX_COMPILE_PARSE_INTERNAL_H
