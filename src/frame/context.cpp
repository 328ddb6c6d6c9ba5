// SPDX-License-Identifier: BSD-3-Clause
// Creating, copying and freeing the four contexts, and their setters.
//
// A context is one block from its own memory functions. Creation fills it
// with the constant default instance of its kind and then, when a general
// context is given, puts the caller's triple back in front, so the block is
// released through the functions that allocated it.
#include "frame/context.h"

#include <cctype>
#include <cstring>

namespace tavix {

// Allocates a block through the chosen memory functions and writes their triple at its front, so
// that the block can later be released by the functions that made it. The size must cover at least
// the triple; the rest of the block is left uninitialised, and a failed allocation gives null.
void *allocate_with_memory_functions(size_t size, const tavix_general_context *general_context) {
  const MemoryFunctions &mf = memory_functions_of(general_context);
  void *block = mf.alloc(size);
  if (block != nullptr) std::memcpy(block, &mf, sizeof(MemoryFunctions));
  return block;
}

namespace {

// Creation as the three derived kinds share it: default contents, the
// caller's triple first.
template <typename Context>
Context *create_context(const Context &defaults, const tavix_general_context *general_context) {
  auto *ctx =
      static_cast<Context *>(allocate_with_memory_functions(sizeof(Context), general_context));
  if (ctx == nullptr) return nullptr;
  *ctx = defaults;
  // The defaults just assigned include a triple of their own, which overwrote the one stored at
  // allocation. Without this line a block from the caller's allocator would go to the default
  // release function.
  ctx->memctl = memory_functions_of(general_context);
  return ctx;
}

// The copy is allocated through the source's own functions and takes over their triple, so it is
// freed independently of the source. Pointers inside, such as tables or callout data, are shared,
// not duplicated. The source must not be null.
template <typename Context>
Context *copy_context(const Context *source) {
  auto *copy = static_cast<Context *>(source->memctl.alloc(sizeof(Context)));
  if (copy == nullptr) return nullptr;
  *copy = *source;
  return copy;
}

// Accepts null and does nothing. Only the context block is released; whatever its fields point to
// stays with the caller.
template <typename Context>
void free_context(Context *ctx) {
  if (ctx == nullptr) return;
  // Copy the triple out first: releasing the block invalidates it.
  const MemoryFunctions mf = ctx->memctl;
  mf.release(ctx, mf.alloc_data);
}

}  // namespace
}  // namespace tavix

using tavix::copy_context;
using tavix::create_context;
using tavix::free_context;

// ---------------------------------------------------------------------------
// General context
// ---------------------------------------------------------------------------

tavix_general_context *tavix_general_context_create_8(tavix_allocate_function allocate,
                                                      tavix_release_function release,
                                                      void *alloc_data) {
  // Each function is defaulted on its own, so a caller who supplies one should supply its
  // counterpart too; otherwise blocks from one allocator reach the other's release function.
  if (allocate == nullptr) allocate = tavix::default_allocate;
  if (release == nullptr) release = tavix::default_release;
  // There is no context to take the functions from yet, so the allocator is called directly.
  auto *ctx =
      static_cast<tavix_general_context *>(allocate(sizeof(tavix_general_context), alloc_data));
  if (ctx == nullptr) return nullptr;
  // Stored after the defaults are filled in, so later calls through the triple need no null check
  // on its functions.
  ctx->memctl = {allocate, release, alloc_data};
  return ctx;
}

tavix_general_context *tavix_general_context_copy_8(tavix_general_context *gcontext) {
  return copy_context(gcontext);
}

// Contexts created from this one hold their own copy of the triple and stay usable, but alloc_data
// must live until they are freed as well.
void tavix_general_context_free_8(tavix_general_context *gcontext) {
  free_context(gcontext);
}

// ---------------------------------------------------------------------------
// Compile, match and convert contexts
// ---------------------------------------------------------------------------

tavix_compile_context *tavix_compile_context_create_8(tavix_general_context *gcontext) {
  return create_context(tavix::default_compile_context, gcontext);
}
tavix_compile_context *tavix_compile_context_copy_8(tavix_compile_context *ccontext) {
  return copy_context(ccontext);
}
void tavix_compile_context_free_8(tavix_compile_context *ccontext) {
  free_context(ccontext);
}

tavix_match_context *tavix_match_context_create_8(tavix_general_context *gcontext) {
  // The same default instance stands in for a null context in tavix_dfa_match_8, so a new context
  // starts with the limits and callout that passing null would give.
  return create_context(tavix::default_match_context, gcontext);
}
tavix_match_context *tavix_match_context_copy_8(tavix_match_context *mcontext) {
  return copy_context(mcontext);
}
void tavix_match_context_free_8(tavix_match_context *mcontext) {
  free_context(mcontext);
}

tavix_convert_context *tavix_convert_context_create_8(tavix_general_context *gcontext) {
  return create_context(tavix::default_convert_context, gcontext);
}
tavix_convert_context *tavix_convert_context_copy_8(tavix_convert_context *cvcontext) {
  return copy_context(cvcontext);
}
void tavix_convert_context_free_8(tavix_convert_context *cvcontext) {
  free_context(cvcontext);
}

// ---------------------------------------------------------------------------
// Compile context setters
// ---------------------------------------------------------------------------

int tavix_set_character_tables_8(tavix_compile_context *ccontext, const uint8_t *tables) {
  // Keeps the pointer without copying the tables, so they must stay valid for as long as they are
  // used.
  ccontext->tables = tables;
  return 0;
}

int tavix_set_bsr_8(tavix_compile_context *ccontext, uint32_t value) {
  // Checked before storing, so a refused value leaves the earlier setting in place.
  if (value != TAVIX_BSR_UNICODE && value != TAVIX_BSR_ANYCRLF) return TAVIX_RC_BAD_DATA;
  ccontext->bsr = static_cast<uint16_t>(value);
  return 0;
}

int tavix_set_newline_8(tavix_compile_context *ccontext, uint32_t value) {
  // Both ends are valid values. The test relies on the newline constants forming one unbroken run
  // between them.
  if (value < TAVIX_NL_CR || value > TAVIX_NL_NUL) return TAVIX_RC_BAD_DATA;
  ccontext->newline = static_cast<uint16_t>(value);
  return 0;
}

int tavix_set_max_pattern_length_8(tavix_compile_context *ccontext, size_t length) {
  ccontext->max_pattern_length = length;
  return 0;
}

int tavix_set_parens_nest_limit_8(tavix_compile_context *ccontext, uint32_t limit) {
  ccontext->parens_nest_limit = limit;
  return 0;
}

int tavix_set_compile_extra_options_8(tavix_compile_context *ccontext, uint32_t extra_options) {
  // Replaces the whole set instead of adding to it: setting 1 and then 4 leaves 4, not 5.
  ccontext->extra_options = extra_options;
  return 0;
}

int tavix_set_max_varlookbehind_8(tavix_compile_context *ccontext, uint32_t limit) {
  ccontext->max_varlookbehind = limit;
  return 0;
}

int tavix_set_compile_recursion_guard_8(tavix_compile_context *ccontext,
                                        tavix_recursion_guard_function guard, void *user_data) {
  // The guard and its data are replaced together, so a new guard is not left with the old one's
  // data.
  ccontext->recursion_guard = guard;
  ccontext->recursion_guard_data = user_data;
  return 0;
}

// ---------------------------------------------------------------------------
// Match context setters
// ---------------------------------------------------------------------------

int tavix_set_callout_8(tavix_match_context *mcontext, tavix_callout_function callout,
                        void *callout_data) {
  // A null function turns callouts off: dfa_callout then returns 0 and the match goes on.
  mcontext->callout = callout;
  mcontext->callout_data = callout_data;
  return 0;
}

int tavix_set_substitute_callout_8(tavix_match_context *mcontext,
                                   tavix_substitute_callout_function callout, void *callout_data) {
  mcontext->substitute_callout = callout;
  mcontext->substitute_callout_data = callout_data;
  return 0;
}

int tavix_set_offset_limit_8(tavix_match_context *mcontext, size_t limit) {
  // Any value is taken here, but tavix_dfa_match_8 refuses a set limit if the pattern was compiled
  // without TAVIX_USE_OFFSET_LIMIT. TAVIX_UNSET removes the limit.
  mcontext->offset_limit = limit;
  return 0;
}

int tavix_set_heap_limit_8(tavix_match_context *mcontext, uint32_t limit) {
  // Counted in KiB by the DFA engine when it adds scratch blocks. A lower limit in the pattern
  // still wins.
  mcontext->heap_limit = limit;
  return 0;
}

int tavix_set_match_limit_8(tavix_match_context *mcontext, uint32_t limit) {
  mcontext->match_limit = limit;
  return 0;
}

int tavix_set_depth_limit_8(tavix_match_context *mcontext, uint32_t limit) {
  mcontext->depth_limit = limit;
  return 0;
}

int tavix_set_call_match_limit_8(tavix_match_context *mcontext, uint32_t limit) {
  mcontext->call_match_limit = limit;
  return 0;
}

int tavix_set_recursion_limit_8(tavix_match_context *mcontext, uint32_t limit) {
  // Another name for the depth limit: both setters write the same field, so the later call wins.
  return tavix_set_depth_limit_8(mcontext, limit);
}

int tavix_set_recursion_memory_management_8(tavix_match_context * /*mcontext*/,
                                            tavix_allocate_function /*allocate*/,
                                            tavix_release_function /*release*/,
                                            void * /*alloc_data*/) {
  // Reports success although the arguments are ignored, so callers that still make this call carry
  // on.
  return 0;
}

// ---------------------------------------------------------------------------
// Convert context setters
// ---------------------------------------------------------------------------

int tavix_set_glob_separator_8(tavix_convert_context *cvcontext, uint32_t separator) {
  if (separator != '/' && separator != '\\' && separator != '.') return TAVIX_RC_BAD_DATA;
  cvcontext->glob_separator = separator;
  return 0;
}

int tavix_set_glob_escape_8(tavix_convert_context *cvcontext, uint32_t escape) {
  // Zero is accepted without the punctuation test. The range test must come first, since ispunct
  // is defined only for unsigned char values and EOF: 300 is refused before reaching it, '%'
  // passes and 'a' fails. The answer follows the current C locale.
  if (escape > 255 || (escape != 0 && !std::ispunct(static_cast<int>(escape)))) {
    return TAVIX_RC_BAD_DATA;
  }
  cvcontext->glob_escape = escape;
  return 0;
}
