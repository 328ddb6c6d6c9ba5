// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for tavix_serialize_decode_sized_8: streams that are arbitrary
// bytes behind a sound header, and valid streams of a few compiled patterns
// with the input applied to them as byte changes and, optionally, cut
// short. Each stream is handed over in a heap block of exactly its length,
// so ASan sees any read beyond it. A stream that decodes must give patterns
// that every consumer can use without reading outside their blocks (each
// restored block is its own heap allocation): they are matched, substituted,
// queried and enumerated, then copied and freed.
//
// Input layout: byte 0 chooses the mode (bit 0: raw or mutated), the
// patterns to encode and the number of patterns to ask for; the rest is the
// stream body (raw mode) or (offset, xor) byte pairs (mutated mode), where
// a last unpaired byte cuts the stream to that many 256ths of its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tavix.h"

namespace {

constexpr size_t CODES_OFFSET = 1104;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

const char *const PATTERNS[] = {
    "(?<n>a|bc)*?[x-z]{2}(?=d)\\1(?C1)",
    "(?i)^(\\w+)\\s*=\\s*(?<value>[^;]*);(*MARK:done)",
    "(?|(a)|(b))(?(1)c|d)(?<=\\d{2})\\K.\\R",
    "[\\x{100}-\\x{2000}\\p{Greek}]+\\X(?C'text')\\x{e9}{2,}",
    "((?1)?x)(?>y+)(*SKIP:m)z|(*PRUNE:p)w(?C{q})",
};
constexpr uint32_t PATTERN_OPTIONS[] = {0, TAVIX_DUPNAMES, 0, TAVIX_UTF, 0};

int count_callout(tavix_callout_enumerate_info *info, void *data) {
  if (info->callout_string != nullptr) {
    check(info->callout_string[info->callout_string_length] == 0);
  }
  ++*static_cast<int *>(data);
  return 0;
}

void exercise(const tavix_code *code) {
  static const uint8_t subject[] = "abcbcxyd 12\xC3\xA9\xC3\xA9x\r\nkey = v;bcw";
  const size_t length = sizeof subject - 1;
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  check(mc != nullptr);
  check(tavix_set_match_limit_8(mc, 1000) == 0);
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
  check(md != nullptr);
  (void)tavix_match_8(code, subject, length, 0, 0, md, mc);
  uint8_t **list = nullptr;
  if (tavix_substring_list_get_8(md, &list, nullptr) == 0) tavix_substring_list_free_8(list);
  uint8_t out[128];
  size_t out_length = sizeof out;
  (void)tavix_substitute_8(code, subject, length, 0,
                           TAVIX_SUBSTITUTE_ALL | TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN |
                               TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET |
                               TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH,
                           md, mc, reinterpret_cast<const uint8_t *>("<$0$1${n}$*MARK>"),
                           TAVIX_ZERO_TERMINATED, out, &out_length);
  for (uint32_t what = 0; what <= TAVIX_INFO_EXTRA_OPTIONS; ++what) {
    uint64_t value = 0;
    (void)tavix_pattern_info_8(code, what, &value);
  }
  int callouts = 0;
  check(tavix_callout_enumerate_8(code, count_callout, &callouts) == 0);
  tavix_code *copy = tavix_code_copy_with_tables_8(code);
  tavix_code_free_8(copy);
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
}

void decode(const uint8_t *stream, size_t size, int asked) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(exact.get(), stream, size);
  tavix_code *codes[8] = {};
  const int rc = tavix_serialize_decode_sized_8(codes, asked, exact.get(), size, nullptr);
  if (rc < 0) {
    for (tavix_code *c : codes) check(c == nullptr);
    return;
  }
  check(rc >= 1 && rc <= asked);
  for (int i = 0; i < rc; ++i) exercise(codes[i]);
  for (int i = 0; i < rc; ++i) tavix_code_free_8(codes[i]);
}

std::vector<uint8_t> valid_stream(unsigned choice) {
  std::vector<const tavix_code *> codes;
  for (size_t i = 0; i < std::size(PATTERNS); ++i) {
    if (((choice >> i) & 1) == 0 && !(codes.empty() && i + 1 == std::size(PATTERNS))) continue;
    int error = 0;
    size_t offset = 0;
    tavix_code *code =
        tavix_compile_8(reinterpret_cast<const uint8_t *>(PATTERNS[i]), TAVIX_ZERO_TERMINATED,
                        PATTERN_OPTIONS[i], &error, &offset, nullptr);
    check(code != nullptr);
    codes.push_back(code);
  }
  uint8_t *bytes = nullptr;
  size_t size = 0;
  check(tavix_serialize_encode_8(codes.data(), static_cast<int32_t>(codes.size()), &bytes, &size,
                                 nullptr) == static_cast<int>(codes.size()));
  std::vector<uint8_t> stream(bytes, bytes + size);
  tavix_serialize_free_8(bytes);
  for (const tavix_code *c : codes) tavix_code_free_8(const_cast<tavix_code *>(c));
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const int asked = 1 + ((mode >> 6) & 3) * 2;  // 1, 3, 5 or 7
  if ((mode & 1) == 0) {
    // Raw: a sound stream header and tables from a real stream, then the
    // input as the code blocks.
    std::vector<uint8_t> stream = valid_stream(1);
    stream.resize(CODES_OFFSET);
    const int32_t count = 1 + ((mode >> 1) & 3);
    std::memcpy(&stream[12], &count, sizeof count);
    stream.insert(stream.end(), data + 1, data + size);
    decode(stream.data(), stream.size(), asked);
    return 0;
  }
  std::vector<uint8_t> stream = valid_stream((mode >> 1) & 0x1F);
  for (size_t i = 1; i + 1 < size; i += 2) {
    // Offsets reach the whole stream; most land in the code blocks.
    const size_t span = stream.size() - 16;
    const size_t at = 16 + (size_t{data[i]} * 131 + i * 7) % span;
    stream[at] ^= data[i + 1];
  }
  size_t length = stream.size();
  if (size % 2 == 0) length = length * data[size - 1] / 256;
  decode(stream.data(), length, asked);
  return 0;
}
