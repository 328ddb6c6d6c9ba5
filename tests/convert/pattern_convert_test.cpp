// SPDX-License-Identifier: BSD-3-Clause
// The conversion entry points: argument and option checks, zero-terminated
// input, the three output modes, buffers of every size, and allocation
// through the convert context's memory functions.
#include <gtest/gtest.h>

#include <vector>

#include "convert_helpers.h"
#include "support/failing_allocator.h"

namespace tavix_test {
namespace {

// Checks the contract of the conversion call itself: which arguments and options it refuses, how
// it uses the length argument, and where its memory comes from. The first tests use a null context
// and, apart from the buffer sweep, a null output pointer, so they see only return codes and
// lengths. The AllocatorContext tests route a context through a counting allocator, which lets
// them follow the live blocks and inject failures. The length argument has several roles here:
// capacity on entry for a caller's buffer, text length on success, and an input offset on a
// conversion error.
TEST(PatternConvert, ArgumentAndOptionErrors) {
  const uint8_t *pattern = units("a*");
  size_t length = 99;
  EXPECT_EQ(tavix_pattern_convert_8(nullptr, 2, TAVIX_CONV_GLOB, nullptr, &length, nullptr),
            TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_pattern_convert_8(pattern, 2, TAVIX_CONV_GLOB, nullptr, nullptr, nullptr),
            TAVIX_RC_NULL_ARGUMENT);

  // The last row is valid without naming TAVIX_CONV_GLOB because the two named glob constants
  // carry the glob bit themselves; the bare bits 0x20 and 0x40 don't and are refused.
  struct {
    uint32_t options;
    bool valid;
  } const cases[] = {
      {0, false},
      {TAVIX_CONV_UTF8_INPUT, false},
      {0x20, false},  // wildcards-match-separator bit without the glob bit
      {0x40, false},
      {TAVIX_CONV_POSIX_BRE | TAVIX_CONV_POSIX_ERE, false},
      {TAVIX_CONV_POSIX_ERE | TAVIX_CONV_GLOB, false},
      {TAVIX_CONV_POSIX_BRE | TAVIX_CONV_POSIX_ERE | TAVIX_CONV_GLOB, false},
      {TAVIX_CONV_GLOB | 0x80, false},
      {TAVIX_CONV_GLOB | 0x80000000u, false},
      {TAVIX_CONV_POSIX_BRE, true},
      {TAVIX_CONV_POSIX_ERE | TAVIX_CONV_UTF8_INPUT | TAVIX_CONV_SKIP_UTF_CHECK, true},
      {TAVIX_CONV_GLOB_WILDCARDS_MATCH_SEP | TAVIX_CONV_GLOB_SINGLE_STAR_ONLY, true},
  };
  for (const auto &c : cases) {
    // Set again for each row, so that the zero expected after a bad option must have been written
    // by this call.
    length = 99;
    int rc = tavix_pattern_convert_8(pattern, 2, c.options, nullptr, &length, nullptr);
    if (c.valid) {
      EXPECT_EQ(rc, 0) << std::hex << c.options;
    } else {
      EXPECT_EQ(rc, TAVIX_RC_BAD_OPTION) << std::hex << c.options;
      EXPECT_EQ(length, 0u) << std::hex << c.options;
    }
  }
}

TEST(PatternConvert, ZeroTerminatedInputIsMeasured) {
  size_t length = 0;
  ASSERT_EQ(tavix_pattern_convert_8(units("a\\{2\\}\0b"), TAVIX_ZERO_TERMINATED,
                                    TAVIX_CONV_POSIX_BRE, nullptr, &length, nullptr),
            0);
  // Ten units: six for (*NUL) and four for a{2}. The b after the zero must not count.
  EXPECT_EQ(length, std::strlen("(*NUL)a{2}"));
}

TEST(PatternConvert, LengthOnlyWritesNothing) {
  size_t length = 0;
  EXPECT_EQ(
      tavix_pattern_convert_8(units("(a|b)+"), 6, TAVIX_CONV_POSIX_ERE, nullptr, &length, nullptr),
      0);
  EXPECT_EQ(length, std::strlen("(*NUL)(a|b)+"));
}

// For every buffer size from 0 to the needed size (text and zero), a
// conversion either fits exactly or fails with -48, and never writes past
// the size it was given.
TEST(PatternConvert, BuffersOfEverySizeNeverOverrun) {
  struct {
    const char *input;
    uint32_t options;
  } const cases[] = {
      {"a**b*c[!x/]?", TAVIX_CONV_GLOB},
      {"", TAVIX_CONV_GLOB},
      {"x/**/y", TAVIX_CONV_GLOB | TAVIX_CONV_GLOB_WILDCARDS_MATCH_SEP},
      {"^a\\(b*\\)\\{2\\}[[:alpha:]]$", TAVIX_CONV_POSIX_BRE},
      {"(a|b)+", TAVIX_CONV_POSIX_ERE},
  };
  // Bytes placed after the stated size, to catch a write past it without leaving the vector.
  constexpr size_t guard = 16;
  for (const auto &c : cases) {
    size_t input_length = std::strlen(c.input);
    size_t needed = 0;
    ASSERT_EQ(
        tavix_pattern_convert_8(units(c.input), input_length, c.options, nullptr, &needed, nullptr),
        0);
    // The needed length excludes the final zero, so needed + 1 is the first size that fits. The
    // empty glob gives (?s)\A\z, 8 units: sizes 0 to 8 must fail and 9 must succeed.
    for (size_t size = 0; size <= needed + 1; size++) {
      std::vector<uint8_t> memory(size + guard, 0xEE);
      uint8_t *buffer = memory.data();
      // Capacity on entry. The call overwrites it, so it is set again for each size.
      size_t length = size;
      int rc = tavix_pattern_convert_8(units(c.input), input_length, c.options, &buffer, &length,
                                       nullptr);
      for (size_t i = size; i < memory.size(); i++)
        ASSERT_EQ(memory[i], 0xEE) << c.input << ": size " << size << " overran at " << i;
      // The caller's pointer must stay as it was; a changed one would mean that the result went
      // elsewhere.
      EXPECT_EQ(buffer, memory.data());
      if (size <= needed) {
        EXPECT_EQ(rc, TAVIX_RC_NO_MEMORY) << c.input << ": size " << size;
        // On failure the length is a position in the input, not in the output, so it can't exceed
        // the input's length.
        EXPECT_LE(length, input_length) << c.input << ": size " << size;
      } else {
        EXPECT_EQ(rc, 0) << c.input;
        EXPECT_EQ(length, needed) << c.input;
        EXPECT_EQ(memory[needed], 0) << c.input;
      }
    }
  }
}

// A convert context that allocates through a FailingAllocator.
class AllocatorContext : public ::testing::Test {
 protected:
  void SetUp() override {
    context = tavix_convert_context_create_8(memory.general_context());
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(tavix_set_glob_separator_8(context, '/'), 0);
  }
  // Runs before the fixture's members are destroyed, so the allocator still exists when the
  // context is freed. A test that frees the context itself must set it to null first, or it would
  // be freed twice.
  void TearDown() override { tavix_convert_context_free_8(context); }

  tavix::testing::FailingAllocator memory;
  tavix_convert_context *context = nullptr;
};

TEST_F(AllocatorContext, AllocatedResultUsesTheContextsMemoryFunctions) {
  // The baseline already counts the context. The result adds one block, freeing the context brings
  // the count back to the baseline, and freeing the result leaves it one below.
  size_t live = memory.live();
  uint8_t *result = nullptr;
  size_t length = 0;
  ASSERT_EQ(tavix_pattern_convert_8(units("a*b"), 3, GLOB, &result, &length, context), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(memory.live(), live + 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(result), R"((?s)\Aa(*COMMIT)[^/]*?b\z)");
  EXPECT_EQ(length, std::strlen(reinterpret_cast<const char *>(result)));

  // The result is released through its own copy of the functions, even
  // once the context is gone.
  tavix_convert_context_free_8(context);
  context = nullptr;
  EXPECT_EQ(memory.live(), live);
  tavix_converted_pattern_free_8(result);
  EXPECT_EQ(memory.live(), live - 1);
  tavix_converted_pattern_free_8(nullptr);
}

TEST_F(AllocatorContext, EveryAllocationFailureIsReported) {
  size_t allocations = tavix::testing::for_each_allocation_failure(memory, [&] {
    uint8_t *result = nullptr;
    size_t length = 0;
    int rc = tavix_pattern_convert_8(units("[a-z]*.c"), 8, GLOB, &result, &length, context);
    // Tells a run in which an allocation was made to fail from one that went through; only the
    // latter has a result to free.
    if (memory.injected()) {
      EXPECT_EQ(rc, TAVIX_RC_NO_MEMORY);
      EXPECT_EQ(result, nullptr);
    } else {
      EXPECT_EQ(rc, 0);
      tavix_converted_pattern_free_8(result);
    }
  });
  // A conversion makes a single allocation, however many items the glob has. A second one would
  // change this count.
  EXPECT_EQ(allocations, 1u);
}

// Errors, length-only runs and caller buffers allocate nothing.
TEST_F(AllocatorContext, OnlyAnAllocatedResultAllocates) {
  // Set before the calls below, so that an allocation made by one of them is refused as well as
  // counted.
  memory.fail_at(1, true);
  uint8_t *result = nullptr;
  size_t length = 0;
  EXPECT_EQ(tavix_pattern_convert_8(units("[abc"), 4, ERE, &result, &length, context),
            TAVIX_CERR_CLASS_NOT_CLOSED);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(tavix_pattern_convert_8(units("a*"), 2, GLOB, nullptr, &length, context), 0);
  uint8_t buffer[64];
  // The call takes the address of a pointer, and an array has none to give, hence this variable.
  uint8_t *into = buffer;
  // Resets the length that the run above left behind, since it is now read as the capacity. The
  // glob "a*" needs 25 units here, 24 of text and the zero, so 64 is ample.
  length = sizeof buffer;
  EXPECT_EQ(tavix_pattern_convert_8(units("a*"), 2, GLOB, &into, &length, context), 0);
  EXPECT_EQ(memory.allocations(), 0u);
  memory.fail_at(0);
}

}  // namespace
}  // namespace tavix_test
