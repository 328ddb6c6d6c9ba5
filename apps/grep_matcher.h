// SPDX-License-Identifier: BSD-3-Clause
// tavix-grep's pattern: builds one compiled pattern from the command line's
// patterns and options, and runs it (interpreter or DFA) over subjects.
#ifndef TAVIX_APPS_GREP_MATCHER_H
#define TAVIX_APPS_GREP_MATCHER_H

#include <tavix.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grep_options.h"

namespace tavix_grep {

// Result of one search: a match [start, end), none, or a library error code.
struct Found {
  int rc;  // 1 match, TAVIX_RC_NO_MATCH, or a negative error
  size_t start, end;
};

class Matcher {
 public:
  Matcher() = default;
  Matcher(const Matcher &) = delete;
  Matcher &operator=(const Matcher &) = delete;
  ~Matcher();

  // Compiles; on a bad pattern prints the library's message with a caret
  // under the offending position and returns false.
  bool compile(const GrepOptions &options);

  // Makes this matcher use `compiled`'s patterns, which must outlive it,
  // with match state of its own, so that it can match on another thread.
  bool share(const Matcher &compiled);

  // Prints the pattern information and the program listing (--debug).
  void print_debug(std::FILE *out) const;

  // Prepares a new block of subject text: in UTF mode it is checked once
  // here, so that the searches in it need not check it again.
  void begin_block(const uint8_t *data, size_t length);

  // The first match in subject[0, length) that starts at or after `start`.
  // `sub_block` says the subject lies inside the current block (so its UTF
  // check is already done). `extra` is added to the match options.
  Found find(const uint8_t *subject, size_t length, size_t start, bool sub_block,
             uint32_t extra = 0);

  // Every non-empty match in subject[0, length), in order; false with `rc`
  // set on a match error.
  bool all_matches(const uint8_t *subject, size_t length, bool sub_block,
                   std::vector<std::pair<size_t, size_t>> &out, int &rc);

  // The subject with every match (or, with only_one_at >= 0, just the match
  // at that offset, written alone) replaced by the --replace text.
  int substitute(const uint8_t *subject, size_t length, bool sub_block, long long only_one_at,
                 std::string &out);

  bool utf() const { return utf_; }

  // Whether a match found in a block of lines may not be a match of its
  // line alone: the pattern's \A, \z, \Z or \G see the block's edges,
  // not the line's (so each line must be searched alone), or its
  // lookarounds may see past the line's ends (so each match found in a
  // block is checked on its line). Judged from the pattern text, erring
  // on the safe side.
  bool per_line() const { return per_line_; }
  bool confirm_lines() const { return confirm_lines_; }

  // Literal strings one of which every match contains (empty: none known).
  const std::vector<std::string> &literals() const { return literals_; }

  // The next occurrence of literals()[i] in [from, end), or nullptr.
  const uint8_t *find_literal(size_t i, const uint8_t *from, const uint8_t *end) const;

 private:
  bool compile_one(const std::string &pattern, uint32_t options, tavix_code **code, bool report,
                   const std::string &origin = std::string()) const;
  void find_literals(const GrepOptions &options, const std::vector<std::string> &patterns);
  bool native_text(const std::string &pattern, const std::string &origin, std::string &out) const;
  tavix_code *current_code() const { return use_tolerant_ ? tolerant_ : code_; }
  uint32_t utf_options(bool sub_block) const;

  const GrepOptions *options_ = nullptr;
  tavix_compile_context *ccontext_ = nullptr;
  tavix_match_context *mcontext_ = nullptr;
  tavix_code *code_ = nullptr;      // the pattern (strict UTF in UTF mode)
  tavix_code *tolerant_ = nullptr;  // --utf: the same, tolerating invalid UTF-8
  tavix_code *probe_ = nullptr;     // --utf: an empty pattern whose match checks UTF-8
  tavix_match_data *match_data_ = nullptr;
  std::vector<int32_t> workspace_;  // --dfa
  std::string pattern_text_;
  std::vector<uint8_t> replacement_;
  bool utf_ = false;
  bool shared_ = false;  // the patterns belong to another Matcher
  bool per_line_ = false, confirm_lines_ = false;
  static constexpr size_t kMaxLiterals = 8;    // more: one scan each costs more than it saves
  static constexpr size_t kNearWindow = 4096;  // see find_literal
  static constexpr size_t kMinRun = 3;         // shorter: the matcher's own start search is as good
  std::vector<std::string> literals_;
  std::vector<size_t> rare_offsets_;  // per literal: the offset of its rarest byte
  bool use_tolerant_ = false;         // the current block has invalid UTF-8
  bool block_checked_ = false;        // the current block's UTF-8 has been checked
};

}  // namespace tavix_grep

#endif  // TAVIX_APPS_GREP_MATCHER_H
