// SPDX-License-Identifier: BSD-3-Clause
// Runs the parser over a pattern the way the compile driver does (buffer
// sized with parsed_buffer_words, workspace of the driver's size) and
// returns the result as text, for table-driven tests.
#ifndef TAVIX_TESTS_PARSE_HELPER_H
#define TAVIX_TESTS_PARSE_HELPER_H

#include <string>
#include <string_view>
#include <vector>

#include "compile/parsed.h"

namespace tavix_test {

struct ParseRun {
  int rc = 0;
  size_t offset = 0;
  std::string dump;
  uint32_t group_count = 0;
  uint32_t code_flags = 0;
  bool has_lookbehind = false;
};

// `start` is the number of code units of pattern-start items to skip.
inline ParseRun run_parse(std::string_view pattern, uint32_t options = 0, uint32_t extra = 0,
                          size_t start = 0, tavix::ParseState *keep = nullptr) {
  tavix::ParseState local;
  tavix::ParseState &ps = keep != nullptr ? *keep : local;
  const auto *text = reinterpret_cast<const uint8_t *>(pattern.data());
  size_t words = 0;
  if (!tavix::parsed_buffer_words(pattern.size() - start, options, extra, &words)) return {};
  static std::vector<uint32_t> buffer;
  buffer.assign(words, 0xDEADBEEF);
  alignas(16) static uint8_t workspace[tavix::COMPILE_WORKSPACE_SIZE];
  ps.pattern = text;
  ps.pattern_end = text + pattern.size();
  ps.extra_options = extra;
  ps.parsed = buffer.data();
  ps.parsed_size = words;
  ps.workspace = workspace;
  ps.workspace_size = sizeof workspace;
  ParseRun r;
  bool lookbehind = false;
  r.rc = tavix::parse_pattern(text + start, options, &lookbehind, &ps);
  r.offset = ps.error_offset;
  r.group_count = ps.group_count;
  r.code_flags = ps.code_flags;
  r.has_lookbehind = lookbehind;
  if (r.rc == 0) {
    size_t n = tavix::parsed_dump(ps.parsed, ps.parsed_length, nullptr, 0);
    r.dump.resize(n + 1);
    tavix::parsed_dump(ps.parsed, ps.parsed_length, r.dump.data(), n + 1);
    r.dump.resize(n);
  }
  return r;
}

}  // namespace tavix_test

#endif  // TAVIX_TESTS_PARSE_HELPER_H
