// SPDX-License-Identifier: BSD-3-Clause
// Block-wise search of one file. The buffer holds [0, len_): lines kept
// from the previous block for before-context, the lines of this block up
// to limit_ (just after the last record terminator, or the data's end at
// end of file), and a partial line after limit_ that the next read
// completes. The pattern runs over [0, limit_) from cursor_, which is
// always a line start; a match that runs across a line end is checked
// again on its first line alone, because lines are what grep selects.
#include "grep_search.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grep_output.h"

namespace tavix_grep {
namespace {

const size_t kInitialBlock = 1u << 20;

// The colours grep users know: matches bold red, names magenta, numbers
// green, separators cyan.
const char kMatchColor[] = "01;31";
const char kNameColor[] = "35";
const char kNumberColor[] = "32";
const char kSeparatorColor[] = "36";

// How many times `c` occurs in [p, p + n): sixteen bytes at a time where
// the processor has SSE2, else eight at a time, with an exact test for
// each byte of a word.
size_t count_byte(const uint8_t *p, size_t n, uint8_t c) {
  const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const uint64_t low7 = 0x7f7f7f7f7f7f7f7full, pattern = ones * c;
  size_t total = 0;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  for (; i + 16 <= n; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    total += static_cast<size_t>(__builtin_popcount(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)))));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    uint64_t x = word ^ pattern;  // zero bytes where p[i] == c
    uint64_t nonzero = ((x & low7) + low7) | x;
    // One bit per matching byte, at bit 0 of its byte; the multiply sums
    // the eight bytes into the top one.
    total += static_cast<size_t>((((~nonzero & high) >> 7) * ones) >> 56);
  }
  for (; i < n; ++i) total += p[i] == c;
  return total;
}

std::string error_message(int code) {
  uint8_t buffer[256];
  buffer[0] = 0;
  if (tavix_get_error_message_8(code, buffer, sizeof buffer) < 0 && buffer[0] == 0) {
    return "error " + std::to_string(code);
  }
  return reinterpret_cast<const char *>(buffer);
}

}  // namespace

Searcher::Searcher(const GrepOptions &options, Matcher &matcher, bool show_names, bool color)
    : o_(options),
      matcher_(matcher),
      show_names_(show_names),
      color_(color),
      sep_(options.null_data ? '\0' : '\n'),
      before_(options.before),
      after_(options.after) {}

Searcher::~Searcher() {
  flush();
}

void Searcher::flush() {
  if (!gather_ && !out_.empty()) {
    write_output(out_.data(), out_.size());
    out_.clear();
  }
}

void Searcher::put(const char *text, size_t length) {
  out_.append(text, length);
  if (out_.size() >= (1u << 16)) flush();
}

void Searcher::put_colored(const char *color, const char *text, size_t length) {
  if (color_) {
    put("\33[", 2);
    put(color, std::strlen(color));
    put("m\33[K", 4);
  }
  put(text, length);
  if (color_) put("\33[m\33[K", 6);
}

// Reads more data after len_, growing the buffer when it is full. Regular
// files are read until the buffer is full, other inputs one read at a time
// so that a pipe's lines come out as they arrive.
bool Searcher::fill() {
  if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
  while (len_ < buf_.size()) {
    ssize_t got = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (!o_.no_messages) {
        std::fprintf(stderr, "tavix-grep: %s: %s\n", name_.c_str(), std::strerror(errno));
      }
      error_ = true;
      return false;
    }
    if (got == 0) {
      eof_ = true;
      break;
    }
    len_ += static_cast<size_t>(got);
    if (size_hint_ != 0 && base_ + len_ >= size_hint_) {
      eof_ = true;
      break;
    }
    if (!regular_) break;
  }
  return true;
}

size_t Searcher::line_start_of(size_t pos, size_t floor) const {
  if (pos <= floor) return floor;
  const void *hit = memrchr(buf_.data() + floor, sep_, pos - floor);
  return hit == nullptr ? floor
                        : static_cast<size_t>(static_cast<const uint8_t *>(hit) - buf_.data()) + 1;
}

size_t Searcher::line_end_of(size_t pos) const {
  if (pos >= limit_) return limit_;
  const void *hit = std::memchr(buf_.data() + pos, sep_, limit_ - pos);
  return hit == nullptr ? limit_
                        : static_cast<size_t>(static_cast<const uint8_t *>(hit) - buf_.data());
}

unsigned long long Searcher::line_number_of(size_t pos) {
  const uint8_t *b = buf_.data();
  const uint8_t sep = static_cast<uint8_t>(sep_);
  if (pos >= nl_pos_) {
    nl_num_ += count_byte(b + nl_pos_, pos - nl_pos_, sep);
    nl_pos_ = pos;
    return nl_num_;
  }
  return nl_num_ - count_byte(b + pos, nl_pos_ - pos, sep);
}

FileOutcome Searcher::search(int fd, const std::string &name) {
  FileOutcome outcome;
  name_ = name;
  fd_ = fd;
  struct stat st;
  regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A regular file's size saves the read that would only report its end;
  // a file that grows meanwhile is read up to that size.
  size_hint_ = regular_ && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  number_width_ = regular_ ? std::to_string(static_cast<uint64_t>(st.st_size) + 1).size() : 19;
  if (buf_.size() < kInitialBlock) buf_.resize(kInitialBlock);
  if (gather_) out_.clear();
  leading_separator_ = 0;
  if (gather_) printed_any_ = true;  // the writer drops a separator that starts the output
  len_ = base_ = cursor_ = limit_ = 0;
  eof_ = binary_ = binary_matched_ = stop_ = error_ = max_reached_ = false;
  printed_upto_ = 0;
  file_printed_ = false;
  after_left_ = 0;
  selected_ = 0;
  nl_pos_ = 0;
  nl_num_ = 1;

  if (o_.max_count != 0 && fill()) {
    if (!o_.text && !o_.null_data && std::memchr(buf_.data(), 0, len_) != nullptr) binary_ = true;
    if (binary_ && o_.skip_binary) {
      outcome.skipped = true;
      return outcome;
    }
    for (;;) {
      if (binary_) end_lines_at_nuls(cursor_);
      if (o_.multiline) {
        while (!eof_ && fill()) {
        }
        if (error_) break;
        limit_ = len_;
      } else if (eof_) {
        limit_ = len_;
      } else {
        const void *last =
            cursor_ < len_ ? memrchr(buf_.data() + cursor_, sep_, len_ - cursor_) : nullptr;
        if (last == nullptr) {
          if (!fill()) break;
          continue;
        }
        limit_ = static_cast<size_t>(static_cast<const uint8_t *>(last) - buf_.data()) + 1;
      }
      // A NUL further on makes the file binary from there: what follows
      // is reported as a binary match rather than printed.
      if (!binary_ && !o_.text && !o_.null_data &&
          std::memchr(buf_.data() + cursor_, 0, limit_ - cursor_) != nullptr) {
        binary_ = true;
        end_lines_at_nuls(cursor_);
      }
      matcher_.begin_block(buf_.data(), limit_);
      ++block_serial_;
      if (!process_block() || stop_ || eof_) break;
      if (stop_all_ != nullptr && stop_all_->load(std::memory_order_relaxed)) break;
      // After-context of this block's last selection, before shift() may
      // drop those lines.
      flush_after(limit_);
      if (!regular_) flush();  // a pipe's lines come out as they arrive
      shift();
      if (!fill()) break;
    }
    if (!stop_ || max_reached_) flush_after(limit_);
  }

  if (o_.count && !o_.quiet && !o_.files_with && !o_.files_without) {
    if (show_names_) {
      put_colored(kNameColor, name_.data(), name_.size());
      if (o_.null_names) {
        put("", 1);
      } else {
        put_colored(kSeparatorColor, ":", 1);
      }
    }
    put(std::to_string(selected_) + "\n");
  }
  bool list = o_.files_with ? selected_ > 0 : o_.files_without && selected_ == 0;
  if (list && !o_.quiet) {
    put_colored(kNameColor, name_.data(), name_.size());
    put(o_.null_names ? "" : "\n", 1);
  }
  // As grep: -L succeeds when a line was selected, like -l.
  outcome.selected = selected_ > 0;
  outcome.error = error_;
  outcome.binary_matched = binary_matched_;
  outcome.printed_lines = file_printed_;
  outcome.leading_separator = leading_separator_;
  if (gather_) outcome.output.swap(out_);
  return outcome;
}

// In a binary file a NUL ends a line too, as in grep: its lines are never
// printed, but they are what -c counts and what ^ and $ see. (Not with -U,
// whose subject is the file as it is.)
void Searcher::end_lines_at_nuls(size_t from) {
  if (o_.multiline) return;
  uint8_t *p = buf_.data() + from, *end = buf_.data() + len_;
  while (p < end && (p = static_cast<uint8_t *>(std::memchr(p, 0, end - p))) != nullptr) {
    *p++ = static_cast<uint8_t>(sep_);
  }
}

// Drops what the next block no longer needs: everything before the lines
// that before-context may print.
void Searcher::shift() {
  size_t keep = limit_;
  for (size_t i = 0; i < before_ && keep > 0; ++i) keep = line_start_of(keep - 1, 0);
  // Line numbers are kept up to date for error messages too.
  (void)line_number_of(cursor_);
  std::memmove(buf_.data(), buf_.data() + keep, len_ - keep);
  len_ -= keep;
  base_ += keep;
  cursor_ -= keep;
  limit_ -= keep;
  printed_upto_ -= static_cast<long long>(keep);
  nl_pos_ = nl_pos_ >= keep ? nl_pos_ - keep : 0;
}

// Handles the selected lines of [cursor_, limit_); false on an error that
// ends the file. Each region is one line that matches, or a line whose
// match failed with an error (reported, and selected neither way); with -v
// the lines between regions are the selected ones.
bool Searcher::process_block() {
  while (cursor_ < limit_ && !stop_) {
    if (max_reached_) {
      flush_after(limit_);
      if (after_left_ == 0) stop_ = true;
      cursor_ = limit_;
      break;
    }
    Region region;
    Next next = o_.multiline ? next_multiline_region(region) : next_region(region);
    if (next == Next::error) {
      stop_ = true;
      error_ = true;
      return false;
    }
    if (o_.invert) {
      size_t end = next == Next::found ? region.start : limit_;
      while (cursor_ < end && !stop_ && !max_reached_) {
        Region line;
        line.start = cursor_;
        line.end = line_end_of(cursor_);
        line.collected = true;
        cursor_ = after_line(line.end);
        select(line);
      }
      if (next == Next::found && !stop_ && !max_reached_) cursor_ = after_line(region.end);
      if (next != Next::found) cursor_ = std::max(cursor_, limit_);
      continue;
    }
    if (next == Next::none) {
      cursor_ = limit_;
      break;
    }
    cursor_ = after_line(region.end);
    if (!region.failed) select(region);
  }
  return true;
}

// The next region at or after cursor_, which it leaves where it is: the
// lines it passes over hold no match.
Searcher::Next Searcher::next_region(Region &region) {
  size_t from = cursor_;
  if (matcher_.per_line()) return line_by_line(from, region);
  if (!matcher_.literals().empty()) return next_literal_region(from, region);
  while (from < limit_) {
    Found f = matcher_.find(buf_.data(), limit_, from, false);
    if (f.rc == TAVIX_RC_NO_MATCH) return Next::none;
    if (f.rc < 0) return line_by_line(from, region);
    // A match just after the last terminator starts no line.
    if (f.start >= limit_ && (limit_ == 0 || buf_[limit_ - 1] == static_cast<uint8_t>(sep_))) {
      return Next::none;
    }
    size_t ls = line_start_of(f.start, from);
    size_t le = line_end_of(f.start);
    region.start = ls;
    region.end = le;
    if (f.end <= le && !matcher_.confirm_lines()) return Next::found;
    // The match runs past the line's end (or may have looked past it): the
    // line alone is the subject.
    Found g = matcher_.find(buf_.data() + ls, le - ls, 0, true);
    if (g.rc == 1) return Next::found;
    if (g.rc < TAVIX_RC_NO_MATCH) {
      report_match_error(g.rc, ls);
      error_ = true;
      region.failed = true;
      return Next::found;
    }
    from = after_line(le);
  }
  return Next::none;
}

// The pattern's literals show the lines that may match: the earliest
// occurrence of any of them at or after `from` (each literal's next
// occurrence is kept until the search passes it), then the pattern on
// that line alone.
Searcher::Next Searcher::next_literal_region(size_t from, Region &region) {
  const std::vector<std::string> &literals = matcher_.literals();
  if (literal_next_.size() != literals.size() || literal_block_ != block_serial_) {
    literal_next_.assign(literals.size(), 0);
    literal_from_.assign(literals.size(), SIZE_MAX);
    literal_block_ = block_serial_;
  }
  while (from < limit_) {
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < literals.size(); ++i) {
      if (literal_from_[i] == SIZE_MAX || literal_from_[i] > from ||
          (literal_next_[i] != SIZE_MAX && literal_next_[i] < from)) {
        const void *hit = matcher_.find_literal(i, buf_.data() + from, buf_.data() + limit_);
        literal_next_[i] =
            hit == nullptr ? SIZE_MAX
                           : static_cast<size_t>(static_cast<const uint8_t *>(hit) - buf_.data());
        literal_from_[i] = from;
      }
      best = std::min(best, literal_next_[i]);
    }
    if (best == SIZE_MAX) return Next::none;
    size_t ls = line_start_of(best, from), le = line_end_of(best);
    Found g = matcher_.find(buf_.data() + ls, le - ls, 0, true);
    if (g.rc == 1 || g.rc < TAVIX_RC_NO_MATCH) {
      region.start = ls;
      region.end = le;
      if (g.rc != 1) {
        report_match_error(g.rc, ls);
        error_ = true;
        region.failed = true;
      }
      return Next::found;
    }
    from = after_line(le);
  }
  return Next::none;
}

// Each line alone from `from`: after a match error on the whole block, so
// that the error is reported at the line that causes it, and for patterns
// that must see each line as the whole subject.
Searcher::Next Searcher::line_by_line(size_t from, Region &region) {
  size_t pos = from;
  while (pos < limit_) {
    size_t le = line_end_of(pos);
    Found g = matcher_.find(buf_.data() + pos, le - pos, 0, true);
    if (g.rc == 1 || g.rc < TAVIX_RC_NO_MATCH) {
      region.start = pos;
      region.end = le;
      if (g.rc != 1) {
        report_match_error(g.rc, pos);
        error_ = true;
        region.failed = true;
      }
      return Next::found;
    }
    pos = after_line(le);
  }
  return Next::none;
}

// -U: the subject is the whole file; a region runs from the line where a
// match starts to the line where it ends, extended while the next match
// starts inside it.
Searcher::Next Searcher::next_multiline_region(Region &region) {
  Found f = matcher_.find(buf_.data(), limit_, cursor_, false);
  if (f.rc == TAVIX_RC_NO_MATCH) return Next::none;
  if (f.rc < 0) {
    report_match_error(f.rc, cursor_);
    return Next::error;
  }
  if (f.start >= limit_ && (limit_ == 0 || buf_[limit_ - 1] == static_cast<uint8_t>(sep_))) {
    return Next::none;
  }
  region.start = line_start_of(f.start, cursor_);
  region.end = line_end_of(f.end > f.start ? f.end - 1 : f.start);
  region.collected = true;
  for (;;) {
    if (f.end > f.start) region.matches.emplace_back(f.start, f.end);
    size_t pos = f.end;
    uint32_t extra = f.end == f.start ? TAVIX_NOTEMPTY_ATSTART | TAVIX_ANCHOR_START : 0;
    if (pos > region.end) break;
    f = matcher_.find(buf_.data(), limit_, pos, false, extra);
    if (f.rc == TAVIX_RC_NO_MATCH && extra != 0 && pos < region.end) {
      ++pos;
      while (matcher_.utf() && pos < limit_ && (buf_[pos] & 0xC0) == 0x80) ++pos;
      f = matcher_.find(buf_.data(), limit_, pos, false);
    }
    if (f.rc == TAVIX_RC_NO_MATCH) break;
    if (f.rc < 0) {
      report_match_error(f.rc, region.start);
      return Next::error;
    }
    if (f.start > region.end) break;
    region.end = std::max(region.end, line_end_of(f.end > f.start ? f.end - 1 : f.start));
  }
  return Next::found;
}

void Searcher::report_match_error(int rc, size_t at_line_start) {
  if (o_.multiline) {
    std::fprintf(stderr, "tavix-grep: %s: %s (error %d), searching from byte offset %llu\n",
                 name_.c_str(), error_message(rc).c_str(), rc,
                 static_cast<unsigned long long>(base_ + at_line_start));
  } else {
    std::fprintf(stderr, "tavix-grep: %s:%llu: %s (error %d)\n", name_.c_str(),
                 line_number_of(at_line_start), error_message(rc).c_str(), rc);
  }
}

void Searcher::select(Region &region) {
  ++selected_;
  if (o_.max_count > 0 && selected_ >= o_.max_count) max_reached_ = true;
  if (o_.quiet) {
    quit_ = true;
    stop_ = true;
    return;
  }
  if (o_.files_with || o_.files_without) {
    stop_ = true;
    return;
  }
  if (o_.count) {
    if (max_reached_) stop_ = true;
    return;
  }
  if (binary_) {
    binary_matched_ = true;
    stop_ = true;
    return;
  }
  flush_after(region.start);
  print_context_before(region.start);
  print_region(region);
  printed_upto_ = static_cast<long long>(after_line(region.end));
  file_printed_ = true;
  printed_any_ = true;
  after_left_ = after_;
  if (o_.line_buffered) flush();
}

void Searcher::flush_after(size_t upto) {
  while (after_left_ > 0 && printed_upto_ >= 0 && static_cast<size_t>(printed_upto_) < upto &&
         static_cast<size_t>(printed_upto_) < limit_) {
    size_t ls = static_cast<size_t>(printed_upto_);
    size_t le = line_end_of(ls);
    if (!o_.only_matching) print_line(ls, le, '-', nullptr);
    printed_upto_ = static_cast<long long>(after_line(le));
    --after_left_;
  }
}

void Searcher::print_context_before(size_t region_start) {
  // With -o context lines are not printed, but they still decide where
  // the group separators go, as in grep.
  bool context = o_.context_given && o_.has_group_separator;
  size_t floor = printed_upto_ > 0 ? static_cast<size_t>(printed_upto_) : 0;
  if (!file_printed_) floor = 0;
  size_t start = region_start;
  for (size_t i = 0; i < before_ && start > floor; ++i) start = line_start_of(start - 1, floor);
  if (context && printed_any_ &&
      (!file_printed_ || static_cast<long long>(start) > printed_upto_)) {
    bool leading = out_.empty();
    put_colored(kSeparatorColor, o_.group_separator.data(), o_.group_separator.size());
    put("\n", 1);
    if (leading && gather_) leading_separator_ = out_.size();
  }
  while (start < region_start && !o_.only_matching) {
    size_t le = line_end_of(start);
    print_line(start, le, '-', nullptr);
    start = after_line(le);
  }
}

void Searcher::collect_matches(Region &region) {
  if (region.collected) return;
  region.collected = true;
  int rc = 0;
  std::vector<std::pair<size_t, size_t>> found;
  if (!matcher_.all_matches(buf_.data() + region.start, region.end - region.start, true, found,
                            rc)) {
    report_match_error(rc, region.start);
    error_ = true;
  }
  for (auto &m : found)
    region.matches.emplace_back(m.first + region.start, m.second + region.start);
}

void Searcher::print_region(Region &region) {
  bool inverted = o_.invert;
  if (o_.only_matching) {
    if (inverted) return;
    collect_matches(region);
    for (auto &m : region.matches) {
      print_prefix(line_start_of(m.first, region.start), m.first, ':', true);
      if (o_.has_replace) {
        std::string text;
        int rc = o_.multiline ? matcher_.substitute(buf_.data(), limit_, false,
                                                    static_cast<long long>(m.first), text)
                              : matcher_.substitute(
                                    buf_.data() + region.start, region.end - region.start, true,
                                    static_cast<long long>(m.first - region.start), text);
        if (rc < 0) {
          report_match_error(rc, region.start);
          error_ = true;
          return;
        }
        put(text);
      } else {
        put_colored(kMatchColor, reinterpret_cast<const char *>(buf_.data()) + m.first,
                    m.second - m.first);
      }
      put(&sep_, 1);
    }
    return;
  }
  if (o_.has_replace && !inverted) {
    std::string text;
    int rc =
        matcher_.substitute(buf_.data() + region.start, region.end - region.start, true, -1, text);
    if (rc < 0) {
      report_match_error(rc, region.start);
      error_ = true;
      return;
    }
    print_prefix(region.start, region.start, ':', !text.empty());
    put(text);
    put(&sep_, 1);
    return;
  }
  if (color_ && !inverted) collect_matches(region);
  size_t pos = region.start;
  for (;;) {
    size_t le = line_end_of(pos);
    print_line(pos, std::min(le, region.end), ':', color_ && !inverted ? &region.matches : nullptr);
    if (le >= region.end) break;
    pos = le + 1;
  }
}

// With -T a tab follows the prefix, so that the text starts on a tab stop
// (an empty text gets none), and numbers are right-aligned in as many
// columns as any of the file's can need, as grep does it: the digits of
// its size plus one, or 19 when the size is not known.
void Searcher::put_number(unsigned long long number) {
  std::string text = std::to_string(number);
  if (o_.initial_tab && text.size() < number_width_) {
    text.insert(0, number_width_ - text.size(), ' ');
  }
  put_colored(kNumberColor, text.data(), text.size());
}

void Searcher::print_prefix(size_t line_start, size_t offset, char separator, bool has_text) {
  char sep[2] = {separator, 0};
  if (show_names_) {
    put_colored(kNameColor, name_.data(), name_.size());
    if (o_.null_names) {
      put("", 1);
    } else {
      put_colored(kSeparatorColor, sep, 1);
    }
  }
  if (o_.line_number) {
    put_number(line_number_of(line_start));
    put_colored(kSeparatorColor, sep, 1);
  }
  if (o_.byte_offset) {
    put_number(base_ + offset);
    put_colored(kSeparatorColor, sep, 1);
  }
  if (o_.initial_tab && has_text && (show_names_ || o_.line_number || o_.byte_offset)) {
    put("\t", 1);
  }
}

void Searcher::print_line(size_t start, size_t end, char separator,
                          const std::vector<std::pair<size_t, size_t>> *matches) {
  print_prefix(start, start, separator, end > start);
  const char *b = reinterpret_cast<const char *>(buf_.data());
  size_t pos = start;
  if (matches != nullptr) {
    for (const auto &m : *matches) {
      size_t ms = std::max(m.first, pos), me = std::min(m.second, end);
      if (ms >= me) continue;
      put(b + pos, ms - pos);
      put_colored(kMatchColor, b + ms, me - ms);
      pos = me;
    }
  }
  put(b + pos, end - pos);
  put(&sep_, 1);
}

}  // namespace tavix_grep
