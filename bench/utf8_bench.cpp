// SPDX-License-Identifier: BSD-3-Clause
// UTF-8 validation throughput on three kinds of text: ASCII prose, mixed
// Latin/Cyrillic/Greek (one- and two-byte characters), and CJK (mostly
// three-byte characters), each at a cache-resident and a memory-sized
// length. A plain word-wise read of the same buffer is the memory-speed
// reference for the ASCII case.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "chars/utf8.h"

namespace {

std::string repeat_to(const std::string &piece, size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  // Cut at a character boundary so the text stays valid.
  size_t cut = size;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
  out.resize(cut);
  return out;
}

const std::string kAscii =
    "It was the best of times, it was the worst of times, it was the age of wisdom, it was "
    "the age of foolishness, it was the epoch of belief, it was the epoch of incredulity.\n";
const std::string kMixed =
    "The quick brown fox; \xd0\xb1\xd1\x8b\xd1\x81\xd1\x82\xd1\x80\xd0\xb0\xd1\x8f "
    "\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0; \xce\xb7 \xce\xb3\xcf\x81\xce\xae\xce\xb3\xce\xbf\xcf\x81"
    "\xce\xb7 \xce\xb1\xce\xbb\xce\xb5\xcf\x80\xce\xbf\xcf\x8d; caf\xc3\xa9 na\xc3\xafve "
    "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 \xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1.\n";
const std::string kCjk =
    "\xe6\x98\xa5\xe7\x9c\xa0\xe4\xb8\x8d\xe8\xa7\x89\xe6\x99\x93\xef\xbc\x8c\xe5\xa4\x84\xe5"
    "\xa4\x84\xe9\x97\xbb\xe5\x95\xbc\xe9\xb8\x9f\xe3\x80\x82\xe3\x81\x93\xe3\x82\x8c\xe3\x81"
    "\xaf\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\xed\x95\x9c"
    "\xea\xb5\xad\xec\x96\xb4 \xed\x85\x8d\xec\x8a\xa4\xed\x8a\xb8 2023\xe5\xb9\xb4\n";

void run_validate(benchmark::State &state, const std::string &piece) {
  const std::string text = repeat_to(piece, static_cast<size_t>(state.range(0)));
  const uint8_t *data = reinterpret_cast<const uint8_t *>(text.data());
  for (auto _ : state) {
    size_t offset = 0;
    int rc = tavix::utf8_validate(data, text.size(), &offset);
    benchmark::DoNotOptimize(rc);
    if (rc != 0) state.SkipWithError("benchmark text is not valid UTF-8");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_Utf8ValidateAscii(benchmark::State &state) {
  run_validate(state, kAscii);
}
void BM_Utf8ValidateMixedLatinCyrillicGreek(benchmark::State &state) {
  run_validate(state, kMixed);
}
void BM_Utf8ValidateCjk(benchmark::State &state) {
  run_validate(state, kCjk);
}

// Reference: the least work that reads every byte of the ASCII buffer.
void BM_ReadWordsReference(benchmark::State &state) {
  const std::string text = repeat_to(kAscii, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t w;
      memcpy(&w, text.data() + i, 8);
      acc |= w;
    }
    for (; i < text.size(); i++) acc |= static_cast<unsigned char>(text[i]);
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_Utf8ValidateAscii)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_Utf8ValidateMixedLatinCyrillicGreek)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_Utf8ValidateCjk)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_ReadWordsReference)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace
