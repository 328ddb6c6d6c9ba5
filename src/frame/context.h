// SPDX-License-Identifier: BSD-3-Clause
// The four caller-owned parameter blocks (contexts) and the constant default
// instances that stand in for a null context.
//
// Every context starts with the MemoryFunctions triple it was created with;
// objects allocated "with" a context copy that triple so they can be released
// without it. Contexts are plain data: nothing here is validated again when
// a context is used, so every setter checks its value when it stores it.
//
// The structs live in the global namespace because the public interface
// names them as opaque C types. The field order is fixed (the 32-bit
// offsets are asserted below).
#ifndef TAVIX_FRAME_CONTEXT_H
#define TAVIX_FRAME_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "frame/builtin_tables.h"
#include "frame/memory.h"
#include "tavix.h"

struct tavix_general_context {
  tavix::MemoryFunctions memctl;
};

struct tavix_compile_context {
  tavix::MemoryFunctions memctl;                   // compiled pattern and compiler buffers
  tavix_recursion_guard_function recursion_guard;  // called at each group start, or null
  void *recursion_guard_data;
  const uint8_t *tables;      // 1088 bytes of character tables; null means the built-in set
  size_t max_pattern_length;  // in code units; all-ones: no limit
  uint16_t bsr;               // TAVIX_BSR_*
  uint16_t newline;           // TAVIX_NL_*
  uint32_t parens_nest_limit;
  uint32_t extra_options;      // TAVIX_EXTRA_* (undefined bits rejected when compiling)
  uint32_t max_varlookbehind;  // longest variable-lookbehind branch, in characters
};

struct tavix_match_context {
  tavix::MemoryFunctions memctl;          // heap frames and other match-time memory
  tavix_jit_callback jit_stack_callback;  // set only by tavix_jit_stack_assign_8
  void *jit_stack_data;
  tavix_callout_function callout;
  void *callout_data;
  tavix_substitute_callout_function substitute_callout;
  void *substitute_callout_data;
  size_t offset_limit;   // furthest start offset (TAVIX_USE_OFFSET_LIMIT); all-ones: unset
  uint32_t heap_limit;   // kibibytes of backtracking frames
  uint32_t match_limit;  // internal match steps
  uint32_t depth_limit;  // backtracking depth
  // Internal match steps of one whole call, summed over its start positions
  // (the match limit counts them per position); all-ones: no limit.
  uint32_t call_match_limit;
};

struct tavix_convert_context {
  tavix::MemoryFunctions memctl;  // the converted pattern
  uint32_t glob_separator;        // '/', '\\' or '.'
  uint32_t glob_escape;           // 0 (none) or a punctuation character
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(tavix_general_context) == 12);
static_assert(offsetof(tavix_compile_context, recursion_guard) == 12);
static_assert(offsetof(tavix_compile_context, recursion_guard_data) == 16);
static_assert(offsetof(tavix_compile_context, tables) == 20);
static_assert(offsetof(tavix_compile_context, max_pattern_length) == 24);
static_assert(offsetof(tavix_compile_context, bsr) == 28);
static_assert(offsetof(tavix_compile_context, newline) == 30);
static_assert(offsetof(tavix_compile_context, parens_nest_limit) == 32);
static_assert(offsetof(tavix_compile_context, extra_options) == 36);
static_assert(offsetof(tavix_compile_context, max_varlookbehind) == 40);
static_assert(sizeof(tavix_compile_context) == 44);
static_assert(offsetof(tavix_match_context, jit_stack_callback) == 12);
static_assert(offsetof(tavix_match_context, jit_stack_data) == 16);
static_assert(offsetof(tavix_match_context, callout) == 20);
static_assert(offsetof(tavix_match_context, callout_data) == 24);
static_assert(offsetof(tavix_match_context, substitute_callout) == 28);
static_assert(offsetof(tavix_match_context, substitute_callout_data) == 32);
static_assert(offsetof(tavix_match_context, offset_limit) == 36);
static_assert(offsetof(tavix_match_context, heap_limit) == 40);
static_assert(offsetof(tavix_match_context, match_limit) == 44);
static_assert(offsetof(tavix_match_context, depth_limit) == 48);
static_assert(offsetof(tavix_match_context, call_match_limit) == 52);
static_assert(sizeof(tavix_match_context) == 56);
static_assert(offsetof(tavix_convert_context, glob_separator) == 12);
static_assert(offsetof(tavix_convert_context, glob_escape) == 16);
static_assert(sizeof(tavix_convert_context) == 20);
#endif

namespace tavix {

// The built-in defaults (also what tavix_config_8 reports).
inline constexpr uint32_t DEFAULT_BSR = TAVIX_BSR_UNICODE;
inline constexpr uint32_t DEFAULT_NEWLINE = TAVIX_NL_LF;
inline constexpr uint32_t DEFAULT_PARENS_NEST_LIMIT = 250;
inline constexpr uint32_t DEFAULT_MAX_VARLOOKBEHIND = 255;
inline constexpr uint32_t DEFAULT_HEAP_LIMIT = 2000000;  // kibibytes
inline constexpr uint32_t DEFAULT_MATCH_LIMIT = 10000000;
inline constexpr uint32_t DEFAULT_DEPTH_LIMIT = 10000000;
inline constexpr uint32_t LIMIT_NONE = 0xFFFFFFFF;  // a limit that is not set
inline constexpr uint32_t DEFAULT_GLOB_SEPARATOR = '\\';
inline constexpr uint32_t DEFAULT_GLOB_ESCAPE = '`';

// The instances an entry point uses when it is given a null context.
inline constexpr tavix_compile_context default_compile_context = {
    default_memory_functions,
    nullptr,
    nullptr,
    builtin_tables,
    TAVIX_UNSET,
    DEFAULT_BSR,
    DEFAULT_NEWLINE,
    DEFAULT_PARENS_NEST_LIMIT,
    0,
    DEFAULT_MAX_VARLOOKBEHIND,
};

inline constexpr tavix_match_context default_match_context = {
    default_memory_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    TAVIX_UNSET,
    DEFAULT_HEAP_LIMIT,
    DEFAULT_MATCH_LIMIT,
    DEFAULT_DEPTH_LIMIT,
    LIMIT_NONE,
};

inline constexpr tavix_convert_context default_convert_context = {
    default_memory_functions,
    DEFAULT_GLOB_SEPARATOR,
    DEFAULT_GLOB_ESCAPE,
};

// Allocates a caller-visible object of `size` bytes (at least the size of a
// MemoryFunctions triple) whose first member is the triple that will release
// it: the general context's, or the defaults (malloc and free) when it is
// null. Returns null when the allocation fails.
[[nodiscard]] void *allocate_with_memory_functions(size_t size,
                                                   const tavix_general_context *general_context);

// The triple of a general context, or the defaults for a null one.
inline const MemoryFunctions &memory_functions_of(const tavix_general_context *general_context) {
  return general_context != nullptr ? general_context->memctl : default_memory_functions;
}

}  // namespace tavix

#endif  // TAVIX_FRAME_CONTEXT_H
