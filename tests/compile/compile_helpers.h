// SPDX-License-Identifier: BSD-3-Clause
// Compiling patterns in tests: a holder that frees the result, the program
// bytes, the disassembly, and the verifier run over every program compiled.
#ifndef TAVIX_TESTS_COMPILE_COMPILE_HELPERS_H
#define TAVIX_TESTS_COMPILE_COMPILE_HELPERS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/disasm.h"
#include "compile/format.h"
#include "compile/walk_verify.h"
#include "tavix.h"

namespace tavix {

// Holds the result of one compile for the length of a test: the constructor compiles the pattern
// and runs the verifier over the block, and the destructor frees it. After a failed compile
// `code_` stays null while `error()` and `offset()` tell why, so test the holder as a bool before
// using `->` or `program()`, which don't check for null.
class Compiled {
 public:
  Compiled(const std::string &pattern, uint32_t options = 0, tavix_compile_context *ctx = nullptr)
      : pattern_(pattern) {
    code_ = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(),
                            options, &error_, &offset_, ctx);
    if (code_ != nullptr) {
      VerifyReport report;
      EXPECT_EQ(verify_code_block(code_, code_->total_size, default_memory_functions, &report),
                VerifyError::OK)
          << "/" << pattern << "/: " << verify_error_text(report.error) << " at " << report.offset
          << "\n"
          << listing();
    }
  }
  // Two holders of one block would both free it.
  Compiled(const Compiled &) = delete;
  Compiled &operator=(const Compiled &) = delete;
  ~Compiled() { tavix_code_free_8(code_); }

  tavix_code *code() const { return code_; }
  const tavix_code *operator->() const { return code_; }
  explicit operator bool() const { return code_ != nullptr; }
  int error() const { return error_; }
  size_t offset() const { return offset_; }

  std::vector<uint8_t> program() const {
    return std::vector<uint8_t>(code_->program(), code_->program() + code_->program_size());
  }
  std::string listing() const {
    if (code_ == nullptr) return "(no code)";
    // The call without a buffer returns the text length; the second passes one more, so the
    // closing NUL lands on the string's own terminator.
    std::string s(disassemble_code_to_buffer(code_, nullptr, 0), '\0');
    disassemble_code_to_buffer(code_, s.data(), s.size() + 1);
    return s;
  }

 private:
  std::string pattern_;
  tavix_code *code_ = nullptr;
  int error_ = 0;
  size_t offset_ = 0;
};

}  // namespace tavix

#endif  // TAVIX_TESTS_COMPILE_COMPILE_HELPERS_H
