// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for tavix_compile_8: arbitrary pattern bytes, options, extra
// options, newline and BSR conventions and nesting limit. Nothing may crash,
// hang or leak; every pattern that compiles must pass the program verifier
// (every item in bounds, every link landing on an item of the right kind,
// the program ending in OPC_STOP), disassemble, and survive copying.
//
// Input layout: bytes 0-3 the options (little-endian; the undefined bits are
// usually cleared so that the compiler gets the time), bytes 4-5 the extra
// options, byte 6 newline (low nibble) and BSR (bit 4), byte 7 the nesting
// limit; the rest is the pattern.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compile/disasm.h"
#include "compile/walk_verify.h"
#include "tavix.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void discard(void *, const char *, size_t) {}
void to_stderr(void *, const char *text, size_t length) {
  std::fwrite(text, 1, length, stderr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  uint32_t options = 0;
  std::memcpy(&options, data, 4);
  // Leave the rejected bits in one input in sixteen.
  if ((data[0] & 0x0F) != 0) options &= ~0x18000000u;
  // Skipping the UTF check is a promise that the pattern is valid UTF-8,
  // which arbitrary bytes are not.
  options &= ~TAVIX_SKIP_UTF_CHECK;
  // Keep literal mode rare: it rejects most other options.
  if ((data[1] & 0x07) != 0) options &= ~TAVIX_LITERAL;
  const uint32_t extra = (static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8)) &
                         ((data[5] & 0x80) != 0 ? 0xFFFFu : 0x1FFFu);
  const uint32_t newline = 1 + (data[6] & 0x0F) % 6;
  const uint32_t bsr = (data[6] & 0x10) != 0 ? TAVIX_BSR_ANYCRLF : TAVIX_BSR_UNICODE;
  const uint32_t nest_limit = 1 + data[7] * 2;

  tavix_compile_context *ctx = tavix_compile_context_create_8(nullptr);
  check(ctx != nullptr);
  (void)tavix_set_compile_extra_options_8(ctx, extra);
  check(tavix_set_newline_8(ctx, newline) == 0);
  check(tavix_set_bsr_8(ctx, bsr) == 0);
  check(tavix_set_parens_nest_limit_8(ctx, nest_limit) == 0);

  int error = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(data + 8, size - 8, options, &error, &offset, ctx);
  if (code == nullptr) {
    check((error > 100 && error <= 200) || (error >= -23 && error <= -3));
    check(offset <= size - 8);
  } else {
    check(error == 100 && offset == 0);
    tavix::VerifyReport report;
    if (tavix::verify_code_block(code, code->total_size, tavix::default_memory_functions,
                                 &report) != tavix::VerifyError::OK) {
      std::fprintf(stderr, "verifier: %s at program offset %zu\n",
                   tavix::verify_error_text(report.error), report.offset);
      tavix::disassemble_code(code, tavix::DisasmSink{to_stderr, nullptr});
      check(false);
    }
    tavix::disassemble_code(code, tavix::DisasmSink{discard, nullptr});
    tavix_code *copy = tavix_code_copy_with_tables_8(code);
    check(copy != nullptr);
    tavix_code *shared = tavix_code_copy_8(copy);
    check(shared != nullptr);
    check(std::memcmp(shared->program(), code->program(), code->program_size()) == 0);
    tavix_code_free_8(copy);
    tavix_code_free_8(shared);
    tavix_code_free_8(code);
  }
  tavix_compile_context_free_8(ctx);
  return 0;
}
