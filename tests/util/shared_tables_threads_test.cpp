// SPDX-License-Identifier: BSD-3-Clause
// Patterns that share one reference-counted copy of the character tables
// (restored from a stream, or copied from such a pattern) are copied,
// matched and freed on several threads at once. With a plain count the
// increments and decrements race: the tables are freed early or twice.
// .ci/extra-tsan runs this file under ThreadSanitizer, which reports any
// unsynchronised access to the count or to the tables block; the other
// builds check that every thread's work succeeds and the count ends right.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "compile/shared_tables.h"
#include "tavix.h"
#include "util_helpers.h"

namespace tavix::testing {
namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 20000;

TEST(SharedTablesThreads, ManyThreadsCopyAndFreeOneRestoredPattern) {
  CodePtr original = compile("(?i)a(b+)c");
  const tavix_code *codes[] = {original.get()};
  uint8_t *stream = nullptr;
  size_t size = 0;
  ASSERT_EQ(tavix_serialize_encode_8(codes, 1, &stream, &size, nullptr), 1);
  // A restored pattern and a copy of it, on one tables block, both held by
  // the main thread while the others work.
  tavix_code *restored = nullptr;
  ASSERT_EQ(tavix_serialize_decode_sized_8(&restored, 1, stream, size, nullptr), 1);
  tavix_serialize_free_8(stream);
  CodePtr shared(restored);
  CodePtr second(tavix_code_copy_8(shared.get()));
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(shared_tables_references(shared->tables), 2u);

  std::atomic<int> failures{0};
  auto work = [&](int t) {
    tavix_match_data *md = tavix_match_data_create_8(2, nullptr);
    if (md == nullptr) {
      ++failures;
      return;
    }
    const tavix_code *source = t % 2 == 0 ? shared.get() : second.get();
    for (int i = 0; i < ROUNDS; ++i) {
      tavix_code *copy = tavix_code_copy_8(source);
      if (copy == nullptr) {
        ++failures;
        break;
      }
      // Now and then a copy of the copy, and a match that reads the tables.
      tavix_code *again = i % 64 == 0 ? tavix_code_copy_8(copy) : nullptr;
      if (i % 256 == 0 && tavix_match_8(copy, u8("xABBc"), 5, 0, 0, md, nullptr) != 2) ++failures;
      tavix_code_free_8(copy);
      tavix_code_free_8(again);
    }
    tavix_match_data_free_8(md);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) threads.emplace_back(work, t);
  for (std::thread &thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(shared_tables_references(shared->tables), 2u);
  second.reset();
  EXPECT_EQ(shared_tables_references(shared->tables), 1u);
}

}  // namespace
}  // namespace tavix::testing
