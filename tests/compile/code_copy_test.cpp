// SPDX-License-Identifier: BSD-3-Clause
// Copying and freeing compiled patterns, with and without shared tables:
// every block obtained is released exactly once, also when an allocation
// fails half-way.
#include <gtest/gtest.h>

#include <cstring>

#include "block_builder.h"
#include "chars/char_tables.h"
#include "compile/shared_tables.h"
#include "support/failing_allocator.h"
#include "tavix.h"

namespace tavix {
namespace {

using testing::FailingAllocator;
using testing::for_each_allocation_failure;

// A small pattern block allocated through `fa`.
tavix_code *make_pattern(FailingAllocator &fa) {
  BuiltBlock b = build_block({OPC_GROUP, 0, 5, OPC_LIT, 'a', OPC_GROUP_END, 0, 5, OPC_STOP});
  auto *code = static_cast<tavix_code *>(fa.functions().alloc(b.bytes.size()));
  if (code == nullptr) return nullptr;
  std::memcpy(static_cast<void *>(code), b.bytes.data(), b.bytes.size());
  code->memctl = fa.functions();
  code->tables = builtin_tables;
  return code;
}

TEST(CodeCopy, NullsAndPlainCopies) {
  EXPECT_EQ(tavix_code_copy_8(nullptr), nullptr);
  EXPECT_EQ(tavix_code_copy_with_tables_8(nullptr), nullptr);
  tavix_code_free_8(nullptr);

  FailingAllocator fa;
  tavix_code *code = make_pattern(fa);
  ASSERT_NE(code, nullptr);
  code->jit_code = nullptr;
  tavix_code *copy = tavix_code_copy_8(code);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, code, code->total_size), 0);
  EXPECT_EQ(copy->tables, builtin_tables);
  EXPECT_EQ(fa.live(), 2u);
  tavix_code_free_8(code);
  tavix_code_free_8(copy);
  EXPECT_EQ(fa.live(), 0u);
}

TEST(CodeCopy, SharedTablesAreCountedAndFreedOnce) {
  FailingAllocator fa;
  tavix_code *code = make_pattern(fa);
  ASSERT_NE(code, nullptr);
  tavix_code *with = tavix_code_copy_with_tables_8(code);
  ASSERT_NE(with, nullptr);
  EXPECT_NE(with->tables, code->tables);
  EXPECT_TRUE(with->code_flags & CF_OWNS_TABLES);
  EXPECT_EQ(std::memcmp(with->tables, builtin_tables, TABLES_LENGTH), 0);
  EXPECT_EQ(shared_tables_references(with->tables), 1u);

  // A plain copy shares the tables block: count 2, released once.
  tavix_code *shared = tavix_code_copy_8(with);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->tables, with->tables);
  EXPECT_EQ(shared_tables_references(with->tables), 2u);
  EXPECT_EQ(fa.live(), 4u);  // three patterns and one tables block

  // Copying with tables a pattern that already owns shared tables leaves
  // their count alone: the new copy has its own.
  tavix_code *again = tavix_code_copy_with_tables_8(shared);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(shared_tables_references(with->tables), 2u);
  EXPECT_EQ(shared_tables_references(again->tables), 1u);

  tavix_code_free_8(with);
  EXPECT_EQ(shared_tables_references(shared->tables), 1u);
  tavix_code_free_8(shared);
  tavix_code_free_8(again);
  tavix_code_free_8(code);
  EXPECT_EQ(fa.live(), 0u);
}

TEST(CodeCopy, FailedAllocationsLeakNothing) {
  FailingAllocator source;
  tavix_code *code = make_pattern(source);
  ASSERT_NE(code, nullptr);
  tavix_code *owning = tavix_code_copy_with_tables_8(code);
  ASSERT_NE(owning, nullptr);
  // The copies allocate through the pattern's own functions, so arm those.
  for (tavix_code *from : {code, owning}) {
    for (bool with_tables : {false, true}) {
      for_each_allocation_failure(source, [&] {
        tavix_code *copy =
            with_tables ? tavix_code_copy_with_tables_8(from) : tavix_code_copy_8(from);
        EXPECT_EQ(copy == nullptr, source.injected());
        if (from == owning) {
          EXPECT_EQ(shared_tables_references(owning->tables),
                    1u + (copy != nullptr && !with_tables));
        }
        tavix_code_free_8(copy);
      });
    }
  }
  tavix_code_free_8(owning);
  tavix_code_free_8(code);
  EXPECT_EQ(source.live(), 0u);
}

}  // namespace
}  // namespace tavix
