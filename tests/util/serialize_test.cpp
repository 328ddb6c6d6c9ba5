// SPDX-License-Identifier: BSD-3-Clause
// Serialization: the stream layout, the encoder's and decoder's checks, the
// shared reference-counted tables, and the verification of restored blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chars/char_tables.h"
#include "compile/format.h"
#include "compile/shared_tables.h"
#include "support/failing_allocator.h"
#include "tavix.h"
#include "util_helpers.h"

namespace tavix::testing {
namespace {

// Where the first code block begins: a 16-byte header comes first, then the character tables from
// offset 16.
constexpr size_t CODES_OFFSET = 1104;
// Length of the leading part of a block that the encoder writes as zeros. Comparisons between a
// stream or restored block and its original must start after it.
constexpr size_t POINTER_FIELDS = offsetof(tavix_code, start_unit_map);

// Copies the bytes because a position in the stream need not be aligned for a 32-bit read. The
// result is in the host's byte order, as the stream is.
uint32_t read_u32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// An encoded stream, copied out of the encoder's allocation.
std::vector<uint8_t> encode(const std::vector<const tavix_code *> &codes) {
  uint8_t *bytes = nullptr;
  size_t size = 0;
  const int rc =
      tavix_serialize_encode_8(const_cast<const tavix_code **>(codes.data()),
                               static_cast<int32_t>(codes.size()), &bytes, &size, nullptr);
  // Success returns the number of patterns encoded, not 0.
  EXPECT_EQ(rc, static_cast<int>(codes.size()));
  if (rc < 0) return {};
  // The bytes belong to the library and must go back through its own free function, so they are
  // copied into the vector first and callers have nothing to release.
  std::vector<uint8_t> stream(bytes, bytes + size);
  tavix_serialize_free_8(bytes);
  return stream;
}

// Condenses a pattern's matching into a string that can be compared: for each match the whole
// text, group 1 and the group called name. The options turn unknown and unset groups into empty
// text, so one template serves all the patterns. For "x(y)" on "xy" the result is "<xy|y|>".
std::string replace_all(const tavix_code *code, const std::string &subject) {
  uint8_t buffer[256];
  // Goes in as the capacity of the buffer and comes back as the length of the result.
  size_t length = sizeof buffer;
  const int rc = tavix_substitute_8(
      code, u8(subject), subject.size(), 0,
      TAVIX_SUBSTITUTE_ALL | TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN | TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET,
      nullptr, nullptr, u8("<$0|$1|$name>"), TAVIX_ZERO_TERMINATED, buffer, &length);
  // Errors become text too, so two patterns that fail in the same way still compare equal.
  return rc < 0 ? "error " + std::to_string(rc)
                : std::string(reinterpret_cast<char *>(buffer), length);
}

TEST(SerializeEncode, StreamLayout) {
  CodePtr code = compile("(?<name>a+)b");
  std::vector<uint8_t> s = encode({code.get()});
  // One pattern adds exactly its own total_size after the fixed part, with no trailer or padding.
  ASSERT_EQ(s.size(), CODES_OFFSET + code->total_size);
  EXPECT_EQ(read_u32(&s[0]), 0x5441565Au);
  EXPECT_EQ(s[0], 0x5A);  // stored in the host's (little-endian) order
  EXPECT_EQ(read_u32(&s[4]), 0x002B000Au);
  // Bytes 9 and 10 record the pointer and size_t widths of the build. In a 32-bit build the bytes
  // 01 04 04 00 read as the single word 0x00040401, checked below.
  EXPECT_EQ(s[8], 1);
  EXPECT_EQ(s[9], sizeof(void *));
  EXPECT_EQ(s[10], sizeof(size_t));
  EXPECT_EQ(s[11], 0);
  if (sizeof(void *) == 4) {
    EXPECT_EQ(read_u32(&s[8]), 0x00040401u);
  }
  EXPECT_EQ(read_u32(&s[12]), 1u);
  EXPECT_EQ(std::memcmp(&s[16], builtin_tables, TABLES_LENGTH), 0);
  // The leading fields must be zero in the stream, and all that follows them must equal the block
  // in memory byte for byte.
  for (size_t i = 0; i < POINTER_FIELDS; ++i) EXPECT_EQ(s[CODES_OFFSET + i], 0) << i;
  EXPECT_EQ(std::memcmp(&s[CODES_OFFSET + POINTER_FIELDS],
                        reinterpret_cast<const uint8_t *>(code.get()) + POINTER_FIELDS,
                        code->total_size - POINTER_FIELDS),
            0);
}

// The calls share one pair of outputs, so the check of bytes near the end covers all the failures
// before it.
TEST(SerializeEncode, Errors) {
  CodePtr a = compile("a");
  uint8_t *bytes = nullptr;
  size_t size = 0;
  const tavix_code *one[] = {a.get()};
  EXPECT_EQ(tavix_serialize_encode_8(nullptr, 1, &bytes, &size, nullptr), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_serialize_encode_8(one, 1, nullptr, &size, nullptr), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_serialize_encode_8(one, 1, &bytes, nullptr, nullptr), TAVIX_RC_NULL_ARGUMENT);
  // Zero and negative counts are bad data, unlike a missing array, which is a null argument.
  EXPECT_EQ(tavix_serialize_encode_8(one, 0, &bytes, &size, nullptr), TAVIX_RC_BAD_DATA);
  EXPECT_EQ(tavix_serialize_encode_8(one, -1, &bytes, &size, nullptr), TAVIX_RC_BAD_DATA);
  // The first entry is valid, so the encoder must look at every entry to find the null one.
  const tavix_code *with_null[] = {a.get(), nullptr};
  EXPECT_EQ(tavix_serialize_encode_8(with_null, 2, &bytes, &size, nullptr), TAVIX_RC_NULL_ARGUMENT);

  // Different tables.
  const uint8_t *tables = tavix_maketables_8(nullptr);
  ASSERT_NE(tables, nullptr);
  tavix_compile_context *cc = tavix_compile_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_character_tables_8(cc, tables), 0);
  CodePtr b = compile("b", 0, cc);
  // A stream has room for just one set of tables, so patterns compiled with different ones cannot
  // share it.
  const tavix_code *mixed[] = {a.get(), b.get()};
  EXPECT_EQ(tavix_serialize_encode_8(mixed, 2, &bytes, &size, nullptr), TAVIX_RC_MIXED_TABLES);

  // A block that is not a compiled pattern.
  std::vector<uint8_t> copy(reinterpret_cast<const uint8_t *>(a.get()),
                            reinterpret_cast<const uint8_t *>(a.get()) + a->total_size);
  // Flips one bit in a byte copy. The copy still names the same tables as the first entry, which
  // leaves the magic number as the only fault.
  reinterpret_cast<tavix_code *>(copy.data())->magic ^= 1;
  const tavix_code *bad[] = {a.get(), reinterpret_cast<tavix_code *>(copy.data())};
  EXPECT_EQ(tavix_serialize_encode_8(bad, 2, &bytes, &size, nullptr), TAVIX_RC_BAD_MAGIC);
  // Still null after every refused call, so there is nothing for the caller to free.
  EXPECT_EQ(bytes, nullptr);
  // The pattern and the context both refer to the custom tables, so they go first. Left to its
  // handle, the pattern would live on until the end of the test, after its tables were freed.
  b.reset();
  tavix_compile_context_free_8(cc);
  tavix_maketables_free_8(nullptr, tables);
  tavix_serialize_free_8(nullptr);
}

TEST(SerializeEncode, UsesTheGeneralContextMemory) {
  // Compiled outside the loop with ordinary memory, so the allocations counted and failed below
  // are those of the encoder.
  CodePtr a = compile("a|b");
  FailingAllocator fa;
  const tavix_code *one[] = {a.get()};
  for_each_allocation_failure(fa, [&] {
    uint8_t *bytes = nullptr;
    size_t size = 0;
    const int rc = tavix_serialize_encode_8(one, 1, &bytes, &size, fa.general_context());
    if (fa.injected()) {
      EXPECT_EQ(rc, TAVIX_RC_NO_MEMORY);
    } else {
      EXPECT_EQ(rc, 1);
      // A successful call may leave one block alive, the stream itself. The free function receives
      // only the bytes and no context, yet must return them to this allocator.
      EXPECT_EQ(fa.live(), 1u);
      tavix_serialize_free_8(bytes);
    }
  });
}

TEST(SerializeDecode, RestoredPatternsBehaveAsTheOriginals) {
  const char *patterns[] = {
      "(?<name>a+)b",   "^(x)?y$",        "(?i)caf\\x{e9}", "a(?C1)b(?C'text')c",
      "(?|(a)|(b))\\1", "(?<n>.)\\k<n>",  "(*MARK:m)z|q",   "(?<=ab)c[^d]{2,4}",
      "(a(?1)?b)",      "\\p{Lu}+\\X\\R", "(?(1)a|b)(c)?",  "[\\x{100}-\\x{200}\\d]+",
  };
  std::vector<CodePtr> originals;
  std::vector<const tavix_code *> pointers;
  for (const char *p : patterns) {
    originals.push_back(compile(p, TAVIX_UTF));
    pointers.push_back(originals.back().get());
  }
  std::vector<uint8_t> stream = encode(pointers);
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(tavix_serialize_get_number_of_codes_8(stream.data()),
            static_cast<int>(std::size(patterns)));
  std::vector<tavix_code *> restored(std::size(patterns), nullptr);
  ASSERT_EQ(tavix_serialize_decode_sized_8(restored.data(), static_cast<int32_t>(restored.size()),
                                           stream.data(), stream.size(), nullptr),
            static_cast<int>(std::size(patterns)));
  const char *subjects[] = {"aab",
                            "xy",
                            "CAF\xC3\x89",
                            "abc",
                            "bb",
                            "zz",
                            "q",
                            "abcee",
                            "aabb",
                            "\xC3\x89Ga\r\n",
                            "bc",
                            "\xC4\x80"
                            "1"};
  for (size_t i = 0; i < restored.size(); ++i) {
    SCOPED_TRACE(patterns[i]);
    const tavix_code *o = originals[i].get();
    const tavix_code *r = restored[i];
    ASSERT_EQ(r->total_size, o->total_size);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(r) + POINTER_FIELDS,
                          reinterpret_cast<const uint8_t *>(o) + POINTER_FIELDS,
                          offsetof(tavix_code, code_flags) - POINTER_FIELDS),
              0);
    EXPECT_EQ(r->code_flags, o->code_flags | CF_OWNS_TABLES);
    EXPECT_EQ(std::memcmp(r->name_table(), o->name_table(), o->total_size - CODE_HEADER_SIZE), 0);
    EXPECT_EQ(r->jit_code, nullptr);
    EXPECT_EQ(std::memcmp(r->tables, o->tables, TABLES_LENGTH), 0);
    EXPECT_EQ(r->tables, restored[0]->tables) << "one shared copy of the tables";
    for (const char *s : subjects) EXPECT_EQ(replace_all(r, s), replace_all(o, s)) << s;
  }
  EXPECT_EQ(shared_tables_references(restored[0]->tables), restored.size());
  for (tavix_code *c : restored) tavix_code_free_8(c);
}

TEST(SerializeDecode, CountsAndSharedTables) {
  CodePtr a = compile("a");
  CodePtr b = compile("b");
  CodePtr c = compile("c");
  std::vector<uint8_t> stream = encode({a.get(), b.get(), c.get()});
  FailingAllocator fa;
  struct Case {
    int32_t asked;
    int restored;
  };
  for (const Case &k : {Case{5, 3}, Case{3, 3}, Case{2, 2}, Case{1, 1}}) {
    SCOPED_TRACE(k.asked);
    std::vector<tavix_code *> codes(static_cast<size_t>(k.asked), nullptr);
    ASSERT_EQ(tavix_serialize_decode_sized_8(codes.data(), k.asked, stream.data(), stream.size(),
                                             fa.general_context()),
              k.restored);
    EXPECT_EQ(shared_tables_references(codes[0]->tables), static_cast<size_t>(k.restored));
    EXPECT_EQ(fa.live(), static_cast<size_t>(k.restored) + 1);  // the patterns and the tables
    for (int i = k.restored; i < k.asked; ++i) EXPECT_EQ(codes[static_cast<size_t>(i)], nullptr);
    // The tables go with the last pattern.
    for (int i = 0; i < k.restored; ++i) {
      tavix_code_free_8(codes[static_cast<size_t>(i)]);
      EXPECT_EQ(fa.live(), static_cast<size_t>(k.restored - i - 1) + (i + 1 < k.restored ? 1 : 0));
    }
  }
}

TEST(SerializeDecode, EveryAllocationFailureReleasesEverything) {
  CodePtr a = compile("(?<n>a)");
  CodePtr b = compile("b+");
  std::vector<uint8_t> stream = encode({a.get(), b.get()});
  FailingAllocator fa;
  for_each_allocation_failure(fa, [&] {
    tavix_code *codes[2] = {nullptr, nullptr};
    const int rc = tavix_serialize_decode_sized_8(codes, 2, stream.data(), stream.size(),
                                                  fa.general_context());
    if (fa.injected()) {
      EXPECT_EQ(rc, TAVIX_RC_NO_MEMORY);
      EXPECT_EQ(codes[0], nullptr);
      EXPECT_EQ(codes[1], nullptr);
    } else {
      ASSERT_EQ(rc, 2);
      tavix_code_free_8(codes[0]);
      tavix_code_free_8(codes[1]);
    }
  });
}

// A copy with tables of a restored pattern takes no reference on the shared
// tables: freeing both patterns releases every block.
TEST(SerializeDecode, CopyWithTablesOfARestoredPattern) {
  CodePtr a = compile("x(y)");
  std::vector<uint8_t> stream = encode({a.get()});
  FailingAllocator fa;
  tavix_code *restored = nullptr;
  ASSERT_EQ(tavix_serialize_decode_sized_8(&restored, 1, stream.data(), stream.size(),
                                           fa.general_context()),
            1);
  tavix_code *copy = tavix_code_copy_with_tables_8(restored);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->tables, restored->tables);
  EXPECT_EQ(shared_tables_references(restored->tables), 1u);
  tavix_code *plain = tavix_code_copy_8(restored);
  EXPECT_EQ(shared_tables_references(restored->tables), 2u);
  tavix_code_free_8(restored);
  tavix_code_free_8(plain);
  EXPECT_EQ(replace_all(copy, "xy"), "<xy|y|>");
  tavix_code_free_8(copy);
  EXPECT_EQ(fa.live(), 0u);
}

TEST(SerializeDecode, HeaderErrors) {
  CodePtr a = compile("a");
  std::vector<uint8_t> good = encode({a.get()});
  tavix_code *code = nullptr;
  EXPECT_EQ(tavix_serialize_decode_8(nullptr, 1, good.data(), nullptr), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_serialize_decode_8(&code, 1, nullptr, nullptr), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_serialize_decode_8(&code, 0, good.data(), nullptr), TAVIX_RC_BAD_DATA);
  EXPECT_EQ(tavix_serialize_decode_sized_8(&code, 0, good.data(), good.size(), nullptr),
            TAVIX_RC_BAD_DATA);
  EXPECT_EQ(tavix_serialize_get_number_of_codes_8(nullptr), TAVIX_RC_NULL_ARGUMENT);
  struct Case {
    size_t offset;  // header byte changed
    uint8_t value;
    int decode;
    int count;
  };
  const Case cases[] = {
      {0, 0x5B, TAVIX_RC_BAD_MAGIC, TAVIX_RC_BAD_MAGIC},
      {4, 0x0B, TAVIX_RC_WRONG_MODE, TAVIX_RC_WRONG_MODE},
      {6, 0x2C, TAVIX_RC_WRONG_MODE, TAVIX_RC_WRONG_MODE},
      {8, 0x02, TAVIX_RC_WRONG_MODE, TAVIX_RC_WRONG_MODE},
      {9, 0x02, TAVIX_RC_WRONG_MODE, TAVIX_RC_WRONG_MODE},
      {12, 0x00, TAVIX_RC_BAD_SERIALIZED_DATA, 0},
      {15, 0x80, TAVIX_RC_BAD_SERIALIZED_DATA, INT32_MIN + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<uint8_t> s = good;
    s[c.offset] = c.value;
    EXPECT_EQ(tavix_serialize_decode_8(&code, 1, s.data(), nullptr), c.decode);
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(tavix_serialize_decode_sized_8(&code, 1, s.data(), s.size(), nullptr), c.decode);
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(tavix_serialize_get_number_of_codes_8(s.data()), c.count);
  }
}

// Damaged blocks inside a stream whose header is sound are refused with -62
// and leave nothing allocated.
TEST(SerializeDecode, DamagedBlocksAreRefused) {
  CodePtr a = compile("(?<n>ab)+c");
  std::vector<uint8_t> good = encode({a.get(), a.get()});
  const size_t block = CODES_OFFSET;
  const size_t second = block + a->total_size;
  const size_t program = CODE_HEADER_SIZE + a->name_slots * size_t{a->name_slot_size};
  auto set_size = [](std::vector<uint8_t> &s, size_t at, size_t value) {
    std::memcpy(&s[at + offsetof(tavix_code, total_size)], &value, sizeof value);
  };
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
  };
  const Case cases[] = {
      {"size too small", [&](auto &s) { set_size(s, block, CODE_HEADER_SIZE); }},
      {"size zero", [&](auto &s) { set_size(s, block, 0); }},
      {"size huge", [&](auto &s) { set_size(s, block, ~size_t{0}); }},
      {"size one short", [&](auto &s) { set_size(s, block, a->total_size - 1); }},
      {"block magic", [&](auto &s) { s[block + offsetof(tavix_code, magic)] ^= 0x40; }},
      {"name entry size", [&](auto &s) { s[block + offsetof(tavix_code, name_slot_size)] = 36; }},
      {"name count",
       [&](auto &s) {
         const uint16_t n = 10001;
         std::memcpy(&s[block + offsetof(tavix_code, name_slots)], &n, 2);
       }},
      {"width flag", [&](auto &s) { s[block + offsetof(tavix_code, code_flags)] &= 0xFE; }},
      {"group count", [&](auto &s) { s[block + offsetof(tavix_code, highest_group)] = 0; }},
      {"opcode out of range", [&](auto &s) { s[block + program + 3] = 200; }},
      {"outer group link", [&](auto &s) { s[block + program + 2] ^= 0x01; }},
      {"final stop", [&](auto &s) { s[block + a->total_size - 1] = OPC_DOT; }},
      {"second block", [&](auto &s) { s[second + program] = OPC_LIT; }},
      {"name entry group", [&](auto &s) { s[block + CODE_HEADER_SIZE + 1] = 9; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s = good;
    c.damage(s);
    FailingAllocator fa;
    tavix_code *codes[2] = {nullptr, nullptr};
    EXPECT_EQ(tavix_serialize_decode_sized_8(codes, 2, s.data(), s.size(), fa.general_context()),
              TAVIX_RC_BAD_SERIALIZED_DATA);
    EXPECT_EQ(codes[0], nullptr);
    EXPECT_EQ(codes[1], nullptr);
    EXPECT_EQ(fa.live(), 0u);
  }
}

// Every single-byte change of a stored block either is refused or gives a
// pattern the verifier accepts, which then matches without fault (the
// sanitizer build shows any read outside the block).
TEST(SerializeDecode, SingleByteDamageNeverYieldsAnUnsafePattern) {
  CodePtr a = compile("(?<n>a|bc)*?[x-z]{2}(?=d)\\1(?C1)", TAVIX_UTF);
  std::vector<uint8_t> good = encode({a.get()});
  size_t accepted = 0;
  const uint8_t deltas[] = {0x01, 0x80, 0xFF};
  // The size field is changed too: the sized decoder refuses a block that
  // would reach past the stream.
  for (size_t at = CODES_OFFSET + POINTER_FIELDS; at < good.size(); ++at) {
    for (uint8_t delta : deltas) {
      std::vector<uint8_t> s = good;
      s[at] ^= delta;
      tavix_code *code = nullptr;
      const int rc = tavix_serialize_decode_sized_8(&code, 1, s.data(), s.size(), nullptr);
      if (rc == 1) {
        ++accepted;
        (void)replace_all(code, "abcbcxyd");
        tavix_code_free_8(code);
      } else {
        EXPECT_EQ(rc, TAVIX_RC_BAD_SERIALIZED_DATA) << at;
      }
    }
  }
  EXPECT_GT(accepted, 0u);  // option bits, limits and literals may change harmlessly
}

// The sized decoder reads nothing beyond the length it is given. Each
// stream here is an exact-size heap copy, so the sanitizer build reports any
// read past its end; every truncation and every size field raised beyond the
// end is refused with -62 and leaves nothing allocated, and a stream cut
// after the blocks asked for still gives them.
TEST(SerializeDecodeSized, TruncatedStreamsAndRaisedSizesAreRefused) {
  CodePtr a = compile("(?<n>ab)+c");
  CodePtr b = compile("x[yz]*");
  const std::vector<uint8_t> good = encode({a.get(), b.get()});
  const size_t first_end = CODES_OFFSET + a->total_size;
  const size_t second = first_end;
  FailingAllocator fa;
  auto decode = [&](const std::vector<uint8_t> &bytes, size_t size, int32_t asked) {
    // A heap block of exactly `size` bytes (at least one, so that a stream
    // of length 0 still has an address).
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(exact.get(), bytes.data(), size);
    tavix_code *codes[2] = {nullptr, nullptr};
    const int rc =
        tavix_serialize_decode_sized_8(codes, asked, exact.get(), size, fa.general_context());
    if (rc < 0) {
      EXPECT_EQ(codes[0], nullptr);
      EXPECT_EQ(codes[1], nullptr);
    }
    for (tavix_code *c : codes) tavix_code_free_8(c);
    EXPECT_EQ(fa.live(), 0u);
    return rc;
  };
  for (size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(decode(good, size, 2), TAVIX_RC_BAD_SERIALIZED_DATA);
    EXPECT_EQ(decode(good, size, 1), size >= first_end ? 1 : TAVIX_RC_BAD_SERIALIZED_DATA);
  }
  EXPECT_EQ(decode(good, good.size(), 2), 2);

  auto raised = [&](size_t block, size_t value) {
    std::vector<uint8_t> s = good;
    std::memcpy(&s[block + offsetof(tavix_code, total_size)], &value, sizeof value);
    return s;
  };
  const size_t raises[] = {1, 2, 4096, 420000};
  for (size_t extra : raises) {
    SCOPED_TRACE(extra);
    // Within the stream the verifier refuses the longer block; beyond it
    // the length check does, before the block is read.
    EXPECT_EQ(decode(raised(CODES_OFFSET, a->total_size + extra), good.size(), 1),
              TAVIX_RC_BAD_SERIALIZED_DATA);
    EXPECT_EQ(decode(raised(second, b->total_size + extra), good.size(), 2),
              TAVIX_RC_BAD_SERIALIZED_DATA);
  }
}

}  // namespace
}  // namespace tavix::testing
