// SPDX-License-Identifier: BSD-3-Clause
// Contexts: creation with and without a general context, copying, freeing,
// and the checks of every setter.
#include "frame/context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/failing_allocator.h"

namespace tavix {
namespace {

using testing::FailingAllocator;
using testing::for_each_allocation_failure;

// Checks that every context carries its own triple of allocate, release and data pointer, and that
// creation, copying and setters respect it. The triple comes from a general context or, when that
// is null, from the defaults; a context is later freed through the triple stored in it, so it can
// outlive its source. FailingAllocator counts live blocks, which shows leaks, and makes chosen
// allocations fail. The setter tests read the context fields directly to see what was stored and
// what a refused value left alone.
bool same_triple(const MemoryFunctions &a, const MemoryFunctions &b) {
  return a.allocate == b.allocate && a.release == b.release && a.alloc_data == b.alloc_data;
}

// Each null function is replaced by its default on its own, and the data pointer is kept even when
// both functions are defaults.
TEST(GeneralContext, NullFunctionsAreReplacedIndependently) {
  int data = 0;
  tavix_general_context *g = tavix_general_context_create_8(nullptr, nullptr, &data);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->memctl.allocate, &default_allocate);
  EXPECT_EQ(g->memctl.release, &default_release);
  EXPECT_EQ(g->memctl.alloc_data, &data);
  tavix_general_context_free_8(g);

  // Only allocate given: release still falls back to the default.
  g = tavix_general_context_create_8(&default_allocate, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->memctl.release, &default_release);
  tavix_general_context_free_8(g);
}

TEST(GeneralContext, OwnBlockComesFromTheGivenFunctions) {
  FailingAllocator fa;
  tavix_general_context *g =
      tavix_general_context_create_8(FailingAllocator::allocate, FailingAllocator::release, &fa);
  ASSERT_NE(g, nullptr);
  // The context's own block is the one live allocation, so it too came from the caller's
  // functions.
  EXPECT_EQ(fa.live(), 1u);
  tavix_general_context_free_8(g);
  EXPECT_EQ(fa.live(), 0u);

  // Makes the next allocation fail; creation then returns null.
  fa.fail_at(1);
  EXPECT_EQ(
      tavix_general_context_create_8(FailingAllocator::allocate, FailingAllocator::release, &fa),
      nullptr);
}

// Only the memory functions come from the general context; every other field checked here starts
// at a fixed default.
TEST(CompileContext, CarriesTheCallersFunctionsAndOtherwiseTheDefaults) {
  FailingAllocator fa;
  tavix_compile_context *c = tavix_compile_context_create_8(fa.general_context());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(same_triple(c->memctl, fa.general_context()->memctl));
  EXPECT_EQ(c->recursion_guard, nullptr);
  EXPECT_EQ(c->recursion_guard_data, nullptr);
  EXPECT_EQ(c->tables, builtin_tables);
  EXPECT_EQ(c->max_pattern_length, TAVIX_UNSET);
  EXPECT_EQ(c->bsr, TAVIX_BSR_UNICODE);
  EXPECT_EQ(c->newline, TAVIX_NL_LF);
  EXPECT_EQ(c->parens_nest_limit, 250u);
  EXPECT_EQ(c->extra_options, 0u);
  EXPECT_EQ(c->max_varlookbehind, 255u);
  // The general context lent by the allocator is not counted, only the new compile context.
  EXPECT_EQ(fa.live(), 1u);
  tavix_compile_context_free_8(c);
}

TEST(MatchContext, DefaultsWithoutGeneralContext) {
  tavix_match_context *m = tavix_match_context_create_8(nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(same_triple(m->memctl, default_memory_functions));
  EXPECT_EQ(m->heap_limit, 2000000u);
  EXPECT_EQ(m->match_limit, 10000000u);
  EXPECT_EQ(m->depth_limit, 10000000u);
  EXPECT_EQ(m->offset_limit, TAVIX_UNSET);
  EXPECT_EQ(m->callout, nullptr);
  EXPECT_EQ(m->substitute_callout, nullptr);
  EXPECT_EQ(m->jit_stack_callback, nullptr);
  EXPECT_EQ(m->jit_stack_data, nullptr);
  tavix_match_context_free_8(m);
}

TEST(ConvertContext, Defaults) {
  tavix_convert_context *v = tavix_convert_context_create_8(nullptr);
  ASSERT_NE(v, nullptr);
  // The defaults are a backslash as separator and a backtick as escape.
  EXPECT_EQ(v->glob_separator, 0x5Cu);
  EXPECT_EQ(v->glob_escape, 0x60u);
  tavix_convert_context_free_8(v);
}

// Each free function gives its block back through the context's own
// functions, once; a null pointer releases nothing.
TEST(Contexts, FreeReleasesThroughTheContextsFunctionsAndNullDoesNothing) {
  FailingAllocator fa;
  tavix_general_context *g =
      tavix_general_context_create_8(FailingAllocator::allocate, FailingAllocator::release, &fa);
  tavix_compile_context *c = tavix_compile_context_create_8(g);
  tavix_match_context *m = tavix_match_context_create_8(g);
  tavix_convert_context *v = tavix_convert_context_create_8(g);
  ASSERT_TRUE(g != nullptr && c != nullptr && m != nullptr && v != nullptr);
  ASSERT_EQ(fa.live(), 4u);
  tavix_general_context_free_8(nullptr);
  tavix_compile_context_free_8(nullptr);
  tavix_match_context_free_8(nullptr);
  tavix_convert_context_free_8(nullptr);
  EXPECT_EQ(fa.live(), 4u);
  tavix_compile_context_free_8(c);
  EXPECT_EQ(fa.live(), 3u);
  tavix_match_context_free_8(m);
  EXPECT_EQ(fa.live(), 2u);
  tavix_convert_context_free_8(v);
  EXPECT_EQ(fa.live(), 1u);
  tavix_general_context_free_8(g);
  EXPECT_EQ(fa.live(), 0u);
  EXPECT_EQ(fa.allocations(), 4u);
}

// Each creation runs only if the one before it succeeded, so v is null exactly when a failure was
// injected at some step. The frees need no branches, because freeing null does nothing; whatever
// was created before the failure is released here.
TEST(Contexts, CreationFailsCleanly) {
  FailingAllocator fa;
  for_each_allocation_failure(fa, [&] {
    tavix_compile_context *c = tavix_compile_context_create_8(fa.general_context());
    tavix_match_context *m = c ? tavix_match_context_create_8(fa.general_context()) : nullptr;
    tavix_convert_context *v = m ? tavix_convert_context_create_8(fa.general_context()) : nullptr;
    EXPECT_EQ(v == nullptr, fa.injected());
    tavix_convert_context_free_8(v);
    tavix_match_context_free_8(m);
    tavix_compile_context_free_8(c);
  });
}

// A copy is allocated through the source's functions, holds every field, and
// is released through its own stored triple, after the source is gone.
TEST(Contexts, CopyIsIndependentOfItsSource) {
  FailingAllocator fa;
  tavix_match_context *m = tavix_match_context_create_8(fa.general_context());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(tavix_set_match_limit_8(m, 77), 0);
  ASSERT_EQ(tavix_set_offset_limit_8(m, 12345), 0);
  // Only its address is used, so it needs no value.
  int data;
  ASSERT_EQ(tavix_set_callout_8(
                m, [](tavix_callout_info *, void *) { return 0; }, &data),
            0);

  tavix_match_context *copy = tavix_match_context_copy_8(m);
  ASSERT_NE(copy, nullptr);
  // Source and copy are two separate blocks from the same allocator.
  EXPECT_EQ(fa.live(), 2u);
  // Compares the whole block, so a field added to the context later is covered as well.
  EXPECT_EQ(std::memcmp(copy, m, sizeof *m), 0);
  // The source goes first, so the reads below and the release of the copy cannot depend on it.
  tavix_match_context_free_8(m);
  EXPECT_EQ(copy->match_limit, 77u);
  EXPECT_EQ(copy->callout_data, &data);
  tavix_match_context_free_8(copy);
  EXPECT_EQ(fa.live(), 0u);

  // The same chain for the other context types, with a copy after each creation. If any of the
  // five steps fails, the later ones are skipped and g ends up null.
  for_each_allocation_failure(fa, [&] {
    tavix_compile_context *c = tavix_compile_context_create_8(fa.general_context());
    tavix_compile_context *cc = c ? tavix_compile_context_copy_8(c) : nullptr;
    tavix_convert_context *v = cc ? tavix_convert_context_create_8(fa.general_context()) : nullptr;
    tavix_convert_context *vc = v ? tavix_convert_context_copy_8(v) : nullptr;
    tavix_general_context *g = vc ? tavix_general_context_copy_8(fa.general_context()) : nullptr;
    EXPECT_EQ(g == nullptr, fa.injected());
    if (g != nullptr) {
      EXPECT_TRUE(same_triple(g->memctl, fa.general_context()->memctl));
    }
    tavix_general_context_free_8(g);
    tavix_convert_context_free_8(vc);
    tavix_convert_context_free_8(v);
    tavix_compile_context_free_8(cc);
    tavix_compile_context_free_8(c);
  });
}

// One row for a setter that can refuse its value. The context is passed as void pointer so that
// setters of compile and convert contexts fit in one table.
struct CheckedSetterCase {
  const char *name;
  int (*set)(void *ctx, uint32_t value);
  uint32_t (*get)(const void *ctx);
  uint32_t value;
  // Decides both the return code and whether the field must hold the new value or its earlier one.
  bool accepted;
};

// The small wrappers below cast the context back to its real type. The newline and bsr pairs need
// a compile context, the separator and escape pairs a convert context.
int set_newline(void *c, uint32_t v) {
  return tavix_set_newline_8(static_cast<tavix_compile_context *>(c), v);
}
uint32_t get_newline(const void *c) {
  return static_cast<const tavix_compile_context *>(c)->newline;
}
int set_bsr(void *c, uint32_t v) {
  return tavix_set_bsr_8(static_cast<tavix_compile_context *>(c), v);
}
uint32_t get_bsr(const void *c) {
  return static_cast<const tavix_compile_context *>(c)->bsr;
}
int set_separator(void *c, uint32_t v) {
  return tavix_set_glob_separator_8(static_cast<tavix_convert_context *>(c), v);
}
uint32_t get_separator(const void *c) {
  return static_cast<const tavix_convert_context *>(c)->glob_separator;
}
int set_escape(void *c, uint32_t v) {
  return tavix_set_glob_escape_8(static_cast<tavix_convert_context *>(c), v);
}
uint32_t get_escape(const void *c) {
  return static_cast<const tavix_convert_context *>(c)->glob_escape;
}

// The values probe both sides of each range: newline takes 1 and 6 but not 0 or 7. Others are too
// large yet have an acceptable low part: 0x10002 ends in 2, 0x12F in '/' (0x2F) and 0x121 in '!'
// (0x21). They must be refused, so the check has to see the full 32 bits and not a value already
// cut down to the field's width.
TEST(Setters, CheckedValues) {
  const CheckedSetterCase cases[] = {
      {"newline", set_newline, get_newline, 0, false},
      {"newline", set_newline, get_newline, 1, true},
      {"newline", set_newline, get_newline, 3, true},
      {"newline", set_newline, get_newline, 6, true},
      {"newline", set_newline, get_newline, 7, false},
      {"newline", set_newline, get_newline, 0x10002, false},
      {"bsr", set_bsr, get_bsr, 0, false},
      {"bsr", set_bsr, get_bsr, 1, true},
      {"bsr", set_bsr, get_bsr, 2, true},
      {"bsr", set_bsr, get_bsr, 3, false},
      {"glob separator", set_separator, get_separator, '/', true},
      {"glob separator", set_separator, get_separator, '\\', true},
      {"glob separator", set_separator, get_separator, '.', true},
      {"glob separator", set_separator, get_separator, ':', false},
      {"glob separator", set_separator, get_separator, 'a', false},
      {"glob separator", set_separator, get_separator, 0, false},
      {"glob separator", set_separator, get_separator, 0x12F, false},
      {"glob escape", set_escape, get_escape, 0, true},
      {"glob escape", set_escape, get_escape, '!', true},
      {"glob escape", set_escape, get_escape, '~', true},
      {"glob escape", set_escape, get_escape, '\\', true},
      {"glob escape", set_escape, get_escape, 'a', false},
      {"glob escape", set_escape, get_escape, '7', false},
      {"glob escape", set_escape, get_escape, ' ', false},
      {"glob escape", set_escape, get_escape, 0x7F, false},
      {"glob escape", set_escape, get_escape, 256, false},
      {"glob escape", set_escape, get_escape, 0x121, false},  // '!' + 256
  };
  for (const auto &c : cases) {
    // New contexts for each row, so a value stored by an earlier row cannot pass for this one's
    // result.
    tavix_compile_context *cc = tavix_compile_context_create_8(nullptr);
    tavix_convert_context *vc = tavix_convert_context_create_8(nullptr);
    ASSERT_TRUE(cc != nullptr && vc != nullptr);
    // Picks the context that fits the wrapper's cast. A further compile-context setter in the
    // table must be added here, or it would be handed a convert context.
    const bool compile = c.set == set_newline || c.set == set_bsr;
    void *ctx = compile ? static_cast<void *>(cc) : static_cast<void *>(vc);
    // Read before the call, since a refused value must leave exactly this in the field.
    const uint32_t before = c.get(ctx);
    EXPECT_EQ(c.set(ctx, c.value), c.accepted ? 0 : TAVIX_RC_BAD_DATA) << c.name << " " << c.value;
    EXPECT_EQ(c.get(ctx), c.accepted ? c.value : before) << c.name << " " << c.value;
    tavix_compile_context_free_8(cc);
    tavix_convert_context_free_8(vc);
  }
}

// Never called in these tests; this function and the next only supply addresses to store and
// compare.
int guard(uint32_t, void *) {
  return 0;
}
int sub_callout(tavix_substitute_info *, void *) {
  return 0;
}

TEST(Setters, UncheckedValuesAreStored) {
  tavix_compile_context *c = tavix_compile_context_create_8(nullptr);
  tavix_match_context *m = tavix_match_context_create_8(nullptr);
  ASSERT_TRUE(c != nullptr && m != nullptr);
  int data;
  EXPECT_EQ(tavix_set_character_tables_8(c, nullptr), 0);
  EXPECT_EQ(c->tables, nullptr);
  EXPECT_EQ(tavix_set_max_pattern_length_8(c, 0), 0);
  EXPECT_EQ(c->max_pattern_length, 0u);
  EXPECT_EQ(tavix_set_parens_nest_limit_8(c, 0xFFFFFFFF), 0);
  EXPECT_EQ(c->parens_nest_limit, 0xFFFFFFFFu);
  EXPECT_EQ(tavix_set_compile_extra_options_8(c, 0xFFFFFFFF), 0);  // checked when compiling
  EXPECT_EQ(c->extra_options, 0xFFFFFFFFu);
  EXPECT_EQ(tavix_set_max_varlookbehind_8(c, 1), 0);
  EXPECT_EQ(c->max_varlookbehind, 1u);
  EXPECT_EQ(tavix_set_compile_recursion_guard_8(c, guard, &data), 0);
  EXPECT_EQ(c->recursion_guard, &guard);
  EXPECT_EQ(c->recursion_guard_data, &data);

  EXPECT_EQ(tavix_set_substitute_callout_8(m, sub_callout, &data), 0);
  EXPECT_EQ(m->substitute_callout, &sub_callout);
  EXPECT_EQ(m->substitute_callout_data, &data);
  EXPECT_EQ(tavix_set_heap_limit_8(m, 5), 0);
  EXPECT_EQ(m->heap_limit, 5u);
  EXPECT_EQ(tavix_set_depth_limit_8(m, 6), 0);
  EXPECT_EQ(m->depth_limit, 6u);
  EXPECT_EQ(tavix_set_recursion_limit_8(m, 9), 0);  // the older name of the depth limit
  EXPECT_EQ(m->depth_limit, 9u);
  EXPECT_EQ(m->match_limit, 10000000u);
  EXPECT_EQ(m->call_match_limit, 0xFFFFFFFFu);  // none by default
  EXPECT_EQ(tavix_set_call_match_limit_8(m, 7), 0);
  EXPECT_EQ(m->call_match_limit, 7u);

  tavix_match_context before = *m;
  EXPECT_EQ(tavix_set_recursion_memory_management_8(m, default_allocate, default_release, &data),
            0);
  EXPECT_EQ(std::memcmp(&before, m, sizeof before), 0);
  tavix_compile_context_free_8(c);
  tavix_match_context_free_8(m);
}

// A block starts with the triple that will release it, which lets any context be freed without
// knowing where it came from.
TEST(AllocateWithMemoryFunctions, WritesTheTripleFirst) {
  FailingAllocator fa;
  void *block = allocate_with_memory_functions(64, fa.general_context());
  ASSERT_NE(block, nullptr);
  MemoryFunctions stored;
  // Copied out of the block first, so that the release below does not run from memory it is giving
  // back.
  std::memcpy(&stored, block, sizeof stored);
  EXPECT_TRUE(same_triple(stored, fa.general_context()->memctl));
  stored.free(block);
  EXPECT_EQ(fa.live(), 0u);

  // The smallest block that can hold the triple; with a null context it gets the default
  // functions.
  block = allocate_with_memory_functions(sizeof(MemoryFunctions), nullptr);
  ASSERT_NE(block, nullptr);
  std::memcpy(&stored, block, sizeof stored);
  EXPECT_TRUE(same_triple(stored, default_memory_functions));
  stored.free(block);

  // A failed allocation must give null before any triple is written.
  fa.fail_at(1);
  EXPECT_EQ(allocate_with_memory_functions(64, fa.general_context()), nullptr);
}

}  // namespace
}  // namespace tavix
