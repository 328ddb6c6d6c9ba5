// SPDX-License-Identifier: BSD-3-Clause
// Searching one file: reads it in large blocks (keeping a partial last line
// and the lines that before-context may need for the next block), runs the
// pattern over each whole block, finds the line boundaries around each
// match, and prints selected lines, context, counts or names.
#ifndef TAVIX_APPS_GREP_SEARCH_H
#define TAVIX_APPS_GREP_SEARCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "grep_matcher.h"
#include "grep_options.h"

namespace tavix_grep {

struct FileOutcome {
  bool selected = false;        // a line was selected
  bool error = false;           // a read or match error was reported
  bool skipped = false;         // a binary file left out
  bool binary_matched = false;  // a binary file had a selected line (not printed)
  bool printed_lines = false;   // lines (not only counts or names) were printed
  // Gathering output: the file's whole output, and the length of a group
  // separator at its start, which the writer drops when nothing was
  // printed before it.
  std::string output;
  size_t leading_separator = 0;
};

class Searcher {
 public:
  Searcher(const GrepOptions &options, Matcher &matcher, bool show_names, bool color);
  ~Searcher();

  // Searches the open descriptor `fd`, shown as `name`.
  FileOutcome search(int fd, const std::string &name);

  // -q found a selected line: the whole run may stop.
  bool finished() const { return quit_; }

  // Writes what is buffered (nothing when gathering).
  void flush();

  // Gathering: each file's output is kept whole and returned in its
  // outcome instead of being written, so that threads can write files
  // whole. `stop_all`, when set, ends a search between blocks.
  void gather(const std::atomic<bool> *stop_all) {
    gather_ = true;
    stop_all_ = stop_all;
  }

 private:
  struct Region {
    size_t start, end;  // first line's start; last line's end (its terminator or the data end)
    std::vector<std::pair<size_t, size_t>> matches;  // absolute in the buffer, when collected
    bool collected = false;
    bool failed = false;  // its match failed with an error, already reported
  };
  enum class Next { found, none, error };

  bool fill();
  void shift();
  void end_lines_at_nuls(size_t from);
  bool process_block();
  Next next_region(Region &region);
  Next line_by_line(size_t from, Region &region);
  Next next_literal_region(size_t from, Region &region);
  Next next_multiline_region(Region &region);
  void select(Region &region);
  void collect_matches(Region &region);
  void print_region(Region &region);
  void print_context_before(size_t region_start);
  void flush_after(size_t upto);
  void print_line(size_t start, size_t end, char separator,
                  const std::vector<std::pair<size_t, size_t>> *matches);
  void print_prefix(size_t line_start, size_t offset, char separator, bool has_text);
  void put_number(unsigned long long number);
  void report_match_error(int rc, size_t at_line_start);
  size_t line_start_of(size_t pos, size_t floor) const;
  size_t line_end_of(size_t pos) const;
  size_t after_line(size_t end) const { return end < limit_ ? end + 1 : limit_; }
  unsigned long long line_number_of(size_t pos);

  void put(const char *text, size_t length);
  void put(const std::string &text) { put(text.data(), text.size()); }
  void put_colored(const char *color, const char *text, size_t length);

  const GrepOptions &o_;
  Matcher &matcher_;
  bool show_names_, color_;
  char sep_;               // the record terminator: '\n', or NUL with -z
  size_t before_, after_;  // context lines (with -o, only for group separators)
  std::string out_;
  bool gather_ = false;
  const std::atomic<bool> *stop_all_ = nullptr;
  size_t leading_separator_ = 0;
  bool quit_ = false;
  bool printed_any_ = false;  // any line printed so far in the run (for "--")

  // Per file.
  std::string name_;
  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_hint_ = 0;   // a regular file's size when opened (0: unknown)
  size_t number_width_ = 0;  // -T: the columns of a line number or offset
  std::vector<uint8_t> buf_;
  size_t len_ = 0, cursor_ = 0, limit_ = 0;
  uint64_t base_ = 0;  // file offset of buf_[0]
  bool eof_ = false, binary_ = false, binary_matched_ = false, stop_ = false, error_ = false,
       max_reached_ = false;
  long long printed_upto_ = 0;  // end of the last printed line (may be before the buffer)
  bool file_printed_ = false;
  size_t after_left_ = 0;
  long long selected_ = 0;
  // The literal search's cache: each literal's next occurrence (SIZE_MAX:
  // none) as found by a scan from literal_from_, valid in one block.
  std::vector<size_t> literal_next_, literal_from_;
  uint64_t block_serial_ = 0, literal_block_ = ~0ull;
  size_t nl_pos_ = 0;
  unsigned long long nl_num_ = 1;
};

}  // namespace tavix_grep

#endif  // TAVIX_APPS_GREP_SEARCH_H
