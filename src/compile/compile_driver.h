// SPDX-License-Identifier: BSD-3-Clause
// The compile driver's internal pieces: tavix_compile_8 (compile_driver.cpp)
// calls them in order, and tests call them one by one.
//
//   compile_start_items.cpp  the (*UTF), (*LIMIT_MATCH=n), (*CRLF) ... items
//   lookbehind.cpp           lookbehind lengths over the parsed pattern
//   compile_names.cpp        the sorted name table
//   first_unit.cpp           anchoring, start of line, first and required units
//   code_copy.cpp            copying and freeing compiled patterns
//
// The entries of the optimisation passes live with the passes
// (run_auto_possessify in auto_possess.cpp, run_study in study.cpp); the
// JIT's code release is declared here and defined by the JIT, so that the
// compiler calls it without including anything of jit/.
#ifndef TAVIX_COMPILE_COMPILE_DRIVER_H
#define TAVIX_COMPILE_COMPILE_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "compile/codegen.h"
#include "compile/format.h"
#include "compile/parsed.h"
#include "frame/memory.h"

namespace tavix {

// ---------------------------------------------------------------------------
// Pattern-start items
// ---------------------------------------------------------------------------
struct StartItems {
  uint32_t options = 0;     // TAVIX_UTF, TAVIX_UCP, TAVIX_NO_AUTO_POSSESS, ... to add
  uint32_t code_flags = 0;  // CF_NOTEMPTY_SET, CF_NO_JIT, CF_NEWLINE_SET, CF_BSR_SET, ...
  uint32_t heap_limit = LIMIT_UNSET;
  uint32_t match_limit = LIMIT_UNSET;
  uint32_t depth_limit = LIMIT_UNSET;
  uint16_t newline = 0;  // 0: no newline item
  uint16_t bsr = 0;      // 0: no BSR item
  size_t end = 0;        // offset just after the last item read
};

// Reads the items at the start of `pattern`. Returns 0, or error 160 with
// *error_offset set when a limit item's number is malformed.
[[nodiscard]] int read_start_items(const uint8_t *pattern, size_t length, StartItems *items,
                                   size_t *error_offset);

// ---------------------------------------------------------------------------
// Lookbehind check
// ---------------------------------------------------------------------------
// One slot per capturing group: its lengths once measured.
struct GroupLengthSlot {
  uint32_t position;  // word index of the group's PP_CAPTURE_OPEN, once located
  uint16_t min;
  uint16_t max;
  uint8_t flags;  // LENGTH_* below
  uint8_t unused[3];
};
inline constexpr uint8_t LENGTH_KNOWN = 0x01;        // min and max are valid
inline constexpr uint8_t LENGTH_UNKNOWN = 0x02;      // cannot be determined (error 125)
inline constexpr uint8_t LENGTH_IN_PROGRESS = 0x04;  // being measured (a call into itself)
inline constexpr uint8_t LENGTH_LOCATED = 0x08;      // position is valid
// Slots kept in the driver's own storage; more groups use the heap.
inline constexpr size_t GROUP_LENGTH_SLOTS_IN_PLACE = 127;

struct LookbehindCheck {
  uint32_t *parsed = nullptr;         // the parsed pattern (branch lengths are written into it)
  const ParseState *parse = nullptr;  // group count, named groups, first-reference offsets
  uint32_t options = 0;               // compile options after the start items
  uint32_t code_flags = 0;            // the parser's flags (CF_DUP_CAPTURE_USED)
  uint32_t max_varlookbehind = 255;   // the compile context's limit
  GroupLengthSlot *slots = nullptr;   // group_count + 1 cleared slots
  // Results
  uint32_t lookbehind_max = 0;  // longest lookbehind branch
  size_t error_offset = 0;      // valid when an error is returned
  // Working state
  unsigned alternatives_measured = 0;
};

// Computes and stores every lookbehind's branch lengths (see lookbehind.cpp).
// Returns 0 or a compile error with lb->error_offset set.
[[nodiscard]] int check_lookbehinds(LookbehindCheck *lb);

// ---------------------------------------------------------------------------
// Name table
// ---------------------------------------------------------------------------
// Inserts (name, length, number) into the table at `table`, which holds
// `entries` entries of `slot_size` bytes, keeping the order.
void add_name(uint8_t *table, size_t slot_size, unsigned entries, const uint8_t *name,
              size_t length, unsigned number);

// Fills the name table from the parser's named-group list: the entries of
// add_name inserted in list order (sorted rather than inserted one by one
// when there are many). Returns 0 or error 121.
[[nodiscard]] int build_name_table(uint8_t *table, const ParseState &ps, const MemoryFunctions &mf);

// Replaces the group numbers in every OPC_CALL_GROUP by the offset of the
// group's opening from the program start. Returns 0 or error 153.
[[nodiscard]] int resolve_recursions(uint8_t *program, bool utf);

// ---------------------------------------------------------------------------
// Anchoring, start of line, first and required code units
// ---------------------------------------------------------------------------
// Facts from the code generator that the start-of-match tests need.
struct StartFacts {
  uint32_t backref_map = 0;        // bit n: group n referenced (n < 32); bit 0: a higher one
  bool had_prune_or_skip = false;  // (*PRUNE) or (*SKIP) appear
  bool no_dotstar_anchor = false;  // TAVIX_NO_DOTSTAR_ANCHOR
};

// Whether every match must start at the start of the subject (or the start
// offset): the program at `program` is its outer group.
[[nodiscard]] bool program_is_anchored(const uint8_t *program, bool utf, const StartFacts &facts);
// Whether every match must start at the subject start or just after a newline.
[[nodiscard]] bool program_is_startline(const uint8_t *program, bool utf, const StartFacts &facts);
// The first code unit promised by leading lookahead assertions, if any.
[[nodiscard]] CodeUnitFact first_unit_from_lookaheads(const uint8_t *program, bool utf);

// Whether a caseless first or required code unit may stand for a character
// with a caseless set (k for K, k and U+212A): such a unit would exclude a
// set member, so it must not be recorded.
[[nodiscard]] bool unit_has_caseless_set(const CodeUnitFact &unit, uint32_t options,
                                         uint32_t extra_options);

// Steps 22 to 26 of compiling: sets TAVIX_ANCHOR_START, the first and required
// units with their flags, CF_LINE_START and the implied minimum length, runs
// study and settles length_min. Returns 0 or a compile error (131).
[[nodiscard]] int settle_start_of_match(tavix_code *code, const CodegenResult &result,
                                        const StartFacts &facts);

// ---------------------------------------------------------------------------
// Seams: the optimisation passes and the JIT's code release
// ---------------------------------------------------------------------------
// Auto-possessification of the finished program. Returns 0 or error 180.
[[nodiscard]] int run_auto_possessify(tavix_code *code);
// Study: may set CF_START_BITMAP, start_unit_map and length_min. Returns 0 or
// a negative value for failure (reported as error 131).
[[nodiscard]] int run_study(tavix_code *code);
// Releases the pattern's JIT code set (called by tavix_code_free_8 when
// jit_code is set) and clears jit_code. Defined in jit/jit_code_set.cpp.
void release_jit_code(tavix_code *code);

}  // namespace tavix

#endif  // TAVIX_COMPILE_COMPILE_DRIVER_H
