// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for the pattern parser: arbitrary pattern bytes under
// arbitrary compile options, extra options, newline convention and nesting
// limit. Besides the sanitizers' checks it asserts the parser's own
// contract: on success the words fit the buffer sized by
// parsed_buffer_words, stepping item by item (parsed_item_words) lands
// exactly on the final PP_END, and the dump can render them; on failure the
// error is a compile error number with an offset inside the pattern, never
// 163 (the buffer rule always leaves room).
//
// Input layout: 4 bytes compile options, 2 bytes extra options, 1 byte
// newline convention (1-6), 1 byte nesting limit, then the pattern. In UTF
// mode the pattern is validated first, as the compile driver does, unless
// TAVIX_SKIP_UTF_CHECK is among the options (then the parser must still stay
// inside the text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chars/utf8.h"
#include "compile/parsed.h"
#include "tavix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  uint32_t options;
  std::memcpy(&options, data, 4);
  uint32_t extra = static_cast<uint32_t>(data[4] | (data[5] << 8)) & 0x1FFF;
  uint32_t newline = 1 + data[6] % 6;
  uint32_t nest_limit = data[7] < 8 ? 1000 : data[7];
  const uint8_t *pattern = data + 8;
  size_t length = size - 8;

  if ((options & TAVIX_MATCH_INVALID_UTF) != 0) options |= TAVIX_UTF;
  if ((options & TAVIX_UTF) != 0 && (options & TAVIX_SKIP_UTF_CHECK) == 0) {
    size_t offset;
    if (tavix::utf8_validate(pattern, length, &offset) != 0) return 0;
  }

  size_t words = 0;
  if (!tavix::parsed_buffer_words(length, options, extra, &words)) return 0;
  std::vector<uint32_t> buffer(words);
  alignas(16) static uint8_t workspace[tavix::COMPILE_WORKSPACE_SIZE];

  tavix::ParseState ps;
  ps.pattern = pattern;
  ps.pattern_end = pattern + length;
  ps.extra_options = extra;
  ps.newline = newline;
  ps.parens_nest_limit = nest_limit;
  ps.parsed = buffer.data();
  ps.parsed_size = words;
  ps.workspace = workspace;
  ps.workspace_size = sizeof workspace;

  bool lookbehind = false;
  int rc = tavix::parse_pattern(pattern, options, &lookbehind, &ps);
  if (rc != 0) {
    if (rc < 101 || rc > 200 || ps.error_offset > length) abort();
    // The buffer rule must always leave room: 163 would be a sizing fault.
    if (rc == TAVIX_CERR_PARSED_OVERFLOW) abort();
    return 0;
  }
  if (ps.parsed_length == 0 || ps.parsed_length > words) abort();
  if (lookbehind != ps.has_lookbehind) abort();
  size_t i = 0;
  while (i < ps.parsed_length && buffer[i] != tavix::PP_END) {
    i += tavix::parsed_item_words(&buffer[i]);
  }
  if (i != ps.parsed_length - 1) abort();
  if (ps.name_count > ps.named_group_capacity || ps.group_count > 65535) abort();
  for (uint32_t n = 0; n < ps.name_count; n++) {
    const tavix::NamedGroup &g = ps.named_groups[n];
    if (g.offset + g.length > length || g.number == 0 || g.number > ps.group_count) abort();
  }

  char text[256];
  size_t needed = tavix::parsed_dump(buffer.data(), ps.parsed_length, text, sizeof text);
  if (needed == 0) abort();
  return 0;
}
