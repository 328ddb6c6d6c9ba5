// SPDX-License-Identifier: BSD-3-Clause
// Read-only services on a compiled pattern: tavix_pattern_info_8 answers one
// question about the header per call, and tavix_callout_enumerate_8 walks the
// opcode program and hands every callout point to the application.
#include <cstring>

#include "compile/format.h"
#include "jit/jit_dispatch.h"
#include "match/engine.h"
#include "runtime/callout_item.h"
#include "tavix.h"

namespace tavix {
namespace {

constexpr uint32_t LAST_INFO_CODE = TAVIX_INFO_HAS_AUTOMATON;

// The order matters: null is ruled out before the first read, and the magic is matched before
// code_flags is believed.
int check_pattern(const tavix_code *code) {
  if (code == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  if (code->magic != CODE_MAGIC) return TAVIX_RC_BAD_MAGIC;
  if ((code->code_flags & CF_WIDTH_8) == 0) return TAVIX_RC_WRONG_MODE;
  return 0;
}

// Reduces the masked bit to 0 or 1, so a caller never sees the flag's position in the word.
uint32_t flag_value(const tavix_code *code, uint32_t flag) {
  return (code->code_flags & flag) != 0 ? 1 : 0;
}

// Size of the item a query writes: a 32-bit integer, a size or a pointer
// (all 32 bits wide in the 32-bit build).
int item_size(uint32_t what) {
  // These groups must agree with the types tavix_pattern_info_8 writes, because a caller may size
  // its buffer from this answer.
  switch (what) {
    case TAVIX_INFO_JIT_CODE_SIZE:
    case TAVIX_INFO_CODE_SIZE:
    case TAVIX_INFO_FRAME_SIZE:
      return sizeof(size_t);
    case TAVIX_INFO_START_BITMAP:
    case TAVIX_INFO_NAME_TABLE:
      return sizeof(void *);
    default:
      return sizeof(uint32_t);
  }
}

template <typename T>
void write_item(void *where, T value) {
  // Copying bytes means `where` needs no particular alignment. Call sites name T explicitly where
  // the expression's own type might not have the promised width.
  static_assert(sizeof(T) == sizeof(uint32_t) || sizeof(T) == sizeof(void *));
  std::memcpy(where, &value, sizeof value);
}

}  // namespace
}  // namespace tavix

using namespace tavix;

extern "C" {

TAVIX_EXPORT int tavix_pattern_info_8(const tavix_code *code, uint32_t what, void *where) {
  if (where == nullptr && what <= LAST_INFO_CODE) return item_size(what);
  const int rc = check_pattern(code);
  if (rc != 0) return rc;
  if (what > LAST_INFO_CODE) return TAVIX_RC_BAD_OPTION;
  uint32_t value = 0;
  switch (what) {
    case TAVIX_INFO_EFFECTIVE_OPTIONS:
      value = code->effective_options;
      break;
    case TAVIX_INFO_PASSED_OPTIONS:
      value = code->options_given;
      break;
    case TAVIX_INFO_HIGHEST_BACKREF:
      value = code->highest_backref;
      break;
    case TAVIX_INFO_BSR_CONVENTION:
      value = code->bsr;
      break;
    case TAVIX_INFO_GROUP_COUNT:
      value = code->highest_group;
      break;
    case TAVIX_INFO_FIRST_UNIT:
      value = (code->code_flags & CF_FIRST_KNOWN) != 0 ? code->first_unit : 0;
      break;
    case TAVIX_INFO_FIRST_UNIT_KIND:
      value = (code->code_flags & CF_FIRST_KNOWN) != 0  ? 1
              : (code->code_flags & CF_LINE_START) != 0 ? 2
                                                        : 0;
      break;
    case TAVIX_INFO_START_BITMAP:
      write_item<const uint8_t *>(
          where, (code->code_flags & CF_START_BITMAP) != 0 ? code->start_unit_map : nullptr);
      return 0;
    case TAVIX_INFO_HAS_CR_OR_LF:
      value = flag_value(code, CF_HAS_CR_OR_LF);
      break;
    case TAVIX_INFO_INLINE_DUPNAMES:
      value = flag_value(code, CF_DUPNAMES_CHANGED);
      break;
    case TAVIX_INFO_JIT_CODE_SIZE:
      write_item<size_t>(where, jit_code_size_of(code));
      return 0;
    case TAVIX_INFO_REQUIRED_UNIT:
      value = (code->code_flags & CF_REQ_KNOWN) != 0 ? code->required_unit : 0;
      break;
    case TAVIX_INFO_REQUIRED_UNIT_KIND:
      value = flag_value(code, CF_REQ_KNOWN);
      break;
    case TAVIX_INFO_CAN_MATCH_EMPTY:
      value = flag_value(code, CF_MATCHES_EMPTY);
      break;
    case TAVIX_INFO_PATTERN_MATCH_LIMIT:
      write_item(where, code->pattern_match_limit);
      return code->pattern_match_limit == LIMIT_UNSET ? TAVIX_RC_UNSET : 0;
    case TAVIX_INFO_LONGEST_LOOKBEHIND:
      value = code->lookbehind_max;
      break;
    case TAVIX_INFO_MIN_SUBJECT_LENGTH:
      value = code->length_min;
      break;
    case TAVIX_INFO_NAME_COUNT:
      value = code->name_slots;
      break;
    case TAVIX_INFO_NAME_ENTRY_SIZE:
      value = code->name_slot_size;
      break;
    case TAVIX_INFO_NAME_TABLE:
      write_item<const uint8_t *>(where, code->name_table());
      return 0;
    case TAVIX_INFO_NEWLINE_CONVENTION:
      value = code->newline;
      break;
    case TAVIX_INFO_PATTERN_DEPTH_LIMIT:
      write_item(where, code->pattern_depth_limit);
      return code->pattern_depth_limit == LIMIT_UNSET ? TAVIX_RC_UNSET : 0;
    case TAVIX_INFO_CODE_SIZE:
      write_item<size_t>(where, code->total_size);
      return 0;
    case TAVIX_INFO_HAS_SINGLE_UNIT_ESCAPE:
      value = flag_value(code, CF_HAS_BACKSLASH_C);
      break;
    case TAVIX_INFO_FRAME_SIZE:
      write_item<size_t>(where, engine_frame_size(code->highest_group));
      return 0;
    case TAVIX_INFO_PATTERN_HEAP_LIMIT:
      write_item(where, code->pattern_heap_limit);
      return code->pattern_heap_limit == LIMIT_UNSET ? TAVIX_RC_UNSET : 0;
    case TAVIX_INFO_EXTRA_OPTIONS:
      value = code->extra_options;
      break;
    case TAVIX_INFO_HAS_AUTOMATON:
      value = flag_value(code, CF_AUTOMATON);
      break;
    default:
      break;
  }
  write_item(where, value);
  return 0;
}

TAVIX_EXPORT int tavix_callout_enumerate_8(const tavix_code *code,
                                           tavix_callout_enumerate_function callback,
                                           void *user_data) {
  const int rc = check_pattern(code);
  if (rc != 0) return rc;
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  // One record serves the whole walk, so its contents are overwritten at the next callout and a
  // callback must copy what it wants to keep.
  tavix_callout_enumerate_info info{};
  // The walk has no length bound and relies on OPC_STOP ending the program.
  for (const uint8_t *item = code->program(); *item != OPC_STOP; item = next_item(item, utf)) {
    if (*item != OPC_CALLOUT_NUM && *item != OPC_CALLOUT_TEXT) continue;
    const CalloutItem c = read_callout_item(item);
    info.version = 0;
    info.pattern_position = c.pattern_offset;
    info.next_item_length = c.next_item_len;
    info.callout_number = c.number;
    info.callout_string_offset = c.string_offset;
    info.callout_string_length = c.string_length;
    info.callout_string = c.string;
    if (callback != nullptr) {
      const int result = callback(&info, user_data);
      // A nonzero result ends the walk and is returned unchanged: if the second of three callouts
      // yields 5, the third is not visited and the caller gets 5.
      if (result != 0) return result;
    }
  }
  return 0;
}

}  // extern "C"
