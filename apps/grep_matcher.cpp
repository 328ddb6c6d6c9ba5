// SPDX-License-Identifier: BSD-3-Clause
// Compiling tavix-grep's pattern and running it. Several -e/-f patterns
// become one alternation of non-capturing groups, so one pass over the text
// finds the leftmost match of any of them. -w and -x are the compile
// context's whole-word and whole-line extra options; ^ and $ always match
// at line ends, because the subject is a block of many lines. -w follows
// grep's rule: a match must have a non-word character or the line's edge on
// each side, and when one fails that test another is looked for; so each
// pattern is wrapped in a negative lookbehind and lookahead for \w, which
// the backtracking matcher retries at every start and length.
#include "grep_matcher.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "compile/disasm.h"

namespace tavix_grep {
namespace {

// Builds a matcher from the parsed options and runs it over blocks of text. compile() must succeed
// before the other members are used; it joins the patterns, compiles them and makes the match data
// that the probe, the searches and the substitution all write into. begin_block() then records for
// each block whether the strict or the tolerant code applies, and utf_options() and current_code()
// read that state on every search. all_matches() is a loop over find(), while substitute() hands
// the whole job to the library.
std::string error_text(int code) {
  uint8_t buffer[256];
  if (tavix_get_error_message_8(code, buffer, sizeof buffer) < 0 && buffer[0] == 0) {
    return "unknown error " + std::to_string(code);
  }
  return reinterpret_cast<const char *>(buffer);
}

// A literal pattern for -F: every ASCII punctuation character and space is
// escaped (an escaped non-alphanumeric always stands for itself).
std::string quote_literal(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    // The unsigned type matters, because std::isalnum must not get a negative value. Bytes from
    // 0x80 up are copied without a backslash, so a UTF-8 sequence stays in one piece: "a.b"
    // becomes "a\.b", and "é" is unchanged.
    if (c < 0x80 && !std::isalnum(c)) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

// How common a byte is in text and code, roughly (higher: more common):
// white space, then lower-case letters in English order of frequency,
// with '_' among them (it is in code), then digits, upper-case letters
// and the rest.
int byte_commonness(uint8_t c) {
  static const char kLower[] = "etaoinsrhldcumfpgwybvkxjqz";
  if (c == ' ' || c == '\n' || c == '\t') return 300;
  if (c >= 'a' && c <= 'z') {
    return 200 - 4 * static_cast<int>(std::strchr(kLower, c) - kLower);
  }
  if (c == '_') return 190;  // as common as a frequent letter in code
  if (c >= '0' && c <= '9') return 70;
  if (c >= 'A' && c <= 'Z') return 60;
  return c < 0x80 ? 50 : 40;
}

// After a class that starts at `i` ("[...]"): the index past its "]", or
// npos when it does not end.
size_t skip_class(const std::string &p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size()) {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      size_t end = p.find(":]", j + 2);
      if (end == std::string::npos) return end;
      j = end + 2;
    } else if (p[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return std::string::npos;
}

// After a group that starts at `i` ("(...)"): the index past its ")", or
// npos when it does not end.
size_t skip_group(const std::string &p, size_t i) {
  size_t depth = 0;
  for (size_t j = i; j < p.size();) {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[') {
      j = skip_class(p, j);
      if (j == std::string::npos) return j;
    } else {
      if (p[j] == '(') ++depth;
      if (p[j] == ')' && --depth == 0) return j + 1;
      ++j;
    }
  }
  return std::string::npos;
}

// After a quantifier at `i` (?, *, +, {n}, {n,}, {n,m}, each perhaps lazy
// or possessive): its end; `i` itself when there is none there.
size_t skip_quantifier(const std::string &p, size_t i) {
  size_t j = i;
  if (j < p.size() && (p[j] == '?' || p[j] == '*' || p[j] == '+')) {
    ++j;
  } else if (j < p.size() && p[j] == '{') {
    size_t k = p.find_first_not_of("0123456789", j + 1);
    if (k != std::string::npos && p[k] == ',') k = p.find_first_not_of("0123456789", k + 1);
    if (k == std::string::npos || p[k] != '}' || k == j + 1) return i;
    j = k + 1;
  } else {
    return i;
  }
  if (j < p.size() && (p[j] == '?' || p[j] == '+')) ++j;
  return j;
}

// The longest run of characters that every match of `p` (in the library's
// syntax) contains as it is: the plain characters of its top level, taken
// between the groups, classes, escapes and quantified characters that end
// a run. Empty when a top-level alternation, an option setting, a verb, a
// quoted sequence or an escape with an argument makes it hard to tell.
std::string required_run(const std::string &p) {
  for (size_t at = p.find("(?"); at != std::string::npos; at = p.find("(?", at + 1)) {
    char next = at + 2 < p.size() ? p[at + 2] : 0;
    if (std::isalpha(static_cast<unsigned char>(next)) || next == '-' || next == '^' ||
        next == '#') {
      return "";
    }
  }
  if (p.find("(*") != std::string::npos || p.find("\\Q") != std::string::npos) return "";
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '|' || c == ')' || c == '?' || c == '*' || c == '+' || c == '{') return "";
    size_t after = i + 1;
    if (c == '(' || c == '[' || c == '.' || c == '^' || c == '$') {
      after = c == '(' ? skip_group(p, i) : c == '[' ? skip_class(p, i) : i + 1;
      if (after == std::string::npos) return "";
      end_run();
      i = skip_quantifier(p, after);
      continue;
    }
    char literal = c;
    if (c == '\\') {
      if (i + 1 >= p.size()) return "";
      char e = p[i + 1];
      after = i + 2;
      if (std::isalnum(static_cast<unsigned char>(e))) {
        // Only the escapes that take no argument: classes and assertions.
        if (std::strchr("dDwWsShHvVRbBAzZGK", e) == nullptr) return "";
        end_run();
        i = skip_quantifier(p, after);
        continue;
      }
      literal = e;
    }
    if (skip_quantifier(p, after) != after) {
      // The character may be absent or repeated: it ends the run, with the
      // rest of its UTF-8 sequence.
      while (!run.empty() && (static_cast<unsigned char>(run.back()) & 0xC0) == 0x80)
        run.pop_back();
      if (!run.empty() && static_cast<unsigned char>(run.back()) >= 0xC0) run.pop_back();
      end_run();
      i = skip_quantifier(p, after);
      continue;
    }
    run += literal;
    i = after;
  }
  end_run();
  return best;
}

// The length of the start items ("(*UTF)", "(*LIMIT_MATCH=10)", ...) at
// the front of `pattern`; they must stay at the very start of the combined
// pattern, so they are moved in front of any wrapping.
size_t start_items_length(const std::string &pattern) {
  static const char *const kItems[] = {"UTF8)",
                                       "UTF)",
                                       "UCP)",
                                       "NOTEMPTY)",
                                       "NOTEMPTY_ATSTART)",
                                       "NO_AUTO_POSSESS)",
                                       "NO_DOTSTAR_ANCHOR)",
                                       "NO_JIT)",
                                       "NO_START_OPT)",
                                       "CR)",
                                       "LF)",
                                       "CRLF)",
                                       "ANY)",
                                       "NUL)",
                                       "ANYCRLF)",
                                       "BSR_ANYCRLF)",
                                       "BSR_UNICODE)"};
  static const char *const kLimits[] = {
      "LIMIT_HEAP=", "LIMIT_MATCH=", "LIMIT_DEPTH=", "LIMIT_RECURSION="};
  size_t pos = 0;
  while (pattern.compare(pos, 2, "(*") == 0) {
    size_t after = pos + 2, next = 0;
    for (const char *item : kItems) {
      if (pattern.compare(after, std::strlen(item), item) == 0) next = after + std::strlen(item);
    }
    for (const char *item : kLimits) {
      size_t n = std::strlen(item);
      if (next != 0 || pattern.compare(after, n, item) != 0) continue;
      size_t end = pattern.find_first_not_of("0123456789", after + n);
      if (end != std::string::npos && end > after + n && pattern[end] == ')') next = end + 1;
    }
    if (next == 0) break;
    pos = next;
  }
  return pos;
}

// Prints the pattern and, under it, a caret at `offset` (code units), with
// tabs kept so that the caret lines up.
void print_caret(const std::string &pattern, size_t offset, bool utf) {
  std::string marker;
  for (size_t i = 0; i < pattern.size() && i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(pattern[i]);
    // Continuation bytes add no column, so the caret counts characters. With "é(" and offset 3,
    // the bytes C3 A9 28 give two spaces rather than three.
    if (utf && (c & 0xC0) == 0x80) continue;
    marker += c == '\t' ? '\t' : ' ';
  }
  std::fprintf(stderr, "  %s\n  %s^\n", pattern.c_str(), marker.c_str());
}

// Reports a bad pattern: where it came from (-f FILE:LINE), the library's
// message, and the text with a caret under the offending position.
void report_pattern_error(const std::string &origin, int errorcode, size_t offset,
                          const std::string &pattern, bool utf) {
  std::fprintf(stderr, "tavix-grep: %s%serror %d in pattern at offset %zu: %s\n", origin.c_str(),
               origin.empty() ? "" : ": ", errorcode, offset, error_text(errorcode).c_str());
  print_caret(pattern, offset, utf);
}

}  // namespace

Matcher::~Matcher() {
  tavix_match_data_free_8(match_data_);
  tavix_match_context_free_8(mcontext_);
  if (shared_) return;
  tavix_code_free_8(probe_);
  tavix_code_free_8(tolerant_);
  tavix_code_free_8(code_);
  tavix_compile_context_free_8(ccontext_);
}

// The compiled patterns (and their JIT code) are only read while matching,
// so workers share them; match data, the match context and the DFA
// workspace are per worker.
bool Matcher::share(const Matcher &compiled) {
  shared_ = true;
  options_ = compiled.options_;
  code_ = compiled.code_;
  tolerant_ = compiled.tolerant_;
  probe_ = compiled.probe_;
  pattern_text_ = compiled.pattern_text_;
  replacement_ = compiled.replacement_;
  workspace_.resize(compiled.workspace_.size());
  utf_ = compiled.utf_;
  per_line_ = compiled.per_line_;
  literals_ = compiled.literals_;
  rare_offsets_ = compiled.rare_offsets_;
  confirm_lines_ = compiled.confirm_lines_;
  mcontext_ = tavix_match_context_copy_8(compiled.mcontext_);
  match_data_ = tavix_match_data_create_from_pattern_8(code_, nullptr);
  if (mcontext_ == nullptr || match_data_ == nullptr) {
    std::fprintf(stderr, "tavix-grep: out of memory\n");
    return false;
  }
  return true;
}

bool Matcher::compile_one(const std::string &pattern, uint32_t options, tavix_code **code,
                          bool report, const std::string &origin) const {
  int errorcode = 0;
  size_t erroroffset = 0;
  *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(),
                          options, &errorcode, &erroroffset, ccontext_);
  if (*code != nullptr) return true;
  if (report) {
    report_pattern_error(origin, errorcode, erroroffset, pattern,
                         (options & (TAVIX_UTF | TAVIX_MATCH_INVALID_UTF)) != 0);
  }
  return false;
}

// One pattern in the library's syntax: -F quotes it, -E and -G convert it
// (the converter's leading "(*NUL)" is dropped: lines end with the
// record terminator, not NUL). False after reporting a conversion error.
bool Matcher::native_text(const std::string &pattern, const std::string &origin,
                          std::string &out) const {
  const GrepOptions &o = *options_;
  if (o.syntax == Syntax::native) {
    out = pattern;
    return true;
  }
  if (o.syntax == Syntax::fixed) {
    out = quote_literal(pattern);
    return true;
  }
  uint32_t copts = o.syntax == Syntax::extended ? TAVIX_CONV_POSIX_ERE : TAVIX_CONV_POSIX_BRE;
  if (o.utf) copts |= TAVIX_CONV_UTF8_INPUT;
  uint8_t *converted = nullptr;
  size_t length = 0;
  int rc = tavix_pattern_convert_8(reinterpret_cast<const uint8_t *>(pattern.data()),
                                   pattern.size(), copts, &converted, &length, nullptr);
  if (rc != 0) {
    report_pattern_error(origin, rc, length, pattern, o.utf);
    return false;
  }
  out.assign(reinterpret_cast<const char *>(converted), length);
  tavix_converted_pattern_free_8(converted);
  if (out.rfind("(*NUL)", 0) == 0) out.erase(0, 6);
  return true;
}

bool Matcher::compile(const GrepOptions &options) {
  options_ = &options;
  ccontext_ = tavix_compile_context_create_8(nullptr);
  mcontext_ = tavix_match_context_create_8(nullptr);
  if (ccontext_ == nullptr || mcontext_ == nullptr) {
    std::fprintf(stderr, "tavix-grep: out of memory\n");
    return false;
  }
  uint32_t extra = 0;
  if (options.whole_line) extra |= TAVIX_EXTRA_WHOLE_LINE;
  if (tavix_set_compile_extra_options_8(ccontext_, extra) != 0 ||
      (options.null_data && tavix_set_newline_8(ccontext_, TAVIX_NL_NUL) != 0)) {
    std::fprintf(stderr, "tavix-grep: cannot set up the compile context\n");
    return false;
  }
  if ((options.has_match_limit && tavix_set_match_limit_8(mcontext_, options.match_limit) != 0) ||
      (options.has_heap_limit && tavix_set_heap_limit_8(mcontext_, options.heap_limit) != 0) ||
      (options.has_depth_limit && tavix_set_depth_limit_8(mcontext_, options.depth_limit) != 0)) {
    std::fprintf(stderr, "tavix-grep: cannot set a match limit\n");
    return false;
  }

  std::vector<std::string> patterns;
  for (size_t i = 0; i < options.patterns.size(); ++i) {
    std::string text;
    if (!native_text(options.patterns[i], options.origins[i], text)) return false;
    patterns.push_back(text);
  }
  if (!options.multiline && options.syntax != Syntax::fixed) {
    for (const std::string &whole : patterns) {
      std::string p = whole.substr(start_items_length(whole));
      for (const char *item : {"\\A", "\\z", "\\Z", "\\G"}) {
        if (p.find(item) != std::string::npos) per_line_ = true;
      }
      for (const char *item : {"(?=", "(?!", "(?<=", "(?<!", "(*"}) {
        if (p.find(item) != std::string::npos) confirm_lines_ = true;
      }
    }
  }
  find_literals(options, patterns);
  // Start items first, then the patterns as one alternation, each pattern
  // in its own group so that its alternatives stay its own.
  std::string items, body;
  for (size_t i = 0; i < patterns.size(); ++i) {
    size_t n = options.syntax == Syntax::fixed ? 0 : start_items_length(patterns[i]);
    items += patterns[i].substr(0, n);
    std::string rest = patterns[i].substr(n);
    body += patterns.size() == 1 ? rest : (i == 0 ? "(?:" : "|(?:") + rest + ")";
  }
  if (patterns.empty()) body = "(?!)";  // -f with an empty file: nothing matches
  bool wrap = options.word && !options.whole_line && !patterns.empty();
  pattern_text_ = items + (wrap ? "(?<!\\w)(?:" + body + ")(?!\\w)" : body);
  uint32_t copts = TAVIX_LINE_ANCHORS;
  if (options.ignore_case) copts |= TAVIX_IGNORE_CASE;
  if (options.utf) copts |= TAVIX_UTF | TAVIX_UCP;
  if (options.ucp) copts |= TAVIX_UCP;

  if (!compile_one(pattern_text_, copts, &code_, false)) {
    // Point at the pattern that is wrong, in its own text.
    for (size_t i = 0; i < patterns.size(); ++i) {
      tavix_code *single = nullptr;
      if (!compile_one(patterns[i], copts, &single, true, options.origins[i])) return false;
      tavix_code_free_8(single);
    }
    (void)compile_one(pattern_text_, copts, &code_, true);
    return false;
  }
  if (options.utf) {
    if (!compile_one(pattern_text_, copts | TAVIX_MATCH_INVALID_UTF, &tolerant_, true) ||
        !compile_one("", TAVIX_UTF, &probe_, true)) {
      return false;
    }
  }
  uint32_t effective = 0;
  if (tavix_pattern_info_8(code_, TAVIX_INFO_EFFECTIVE_OPTIONS, &effective) == 0) {
    utf_ = (effective & TAVIX_UTF) != 0;
  }
#ifdef TAVIX_GREP_HAVE_JIT
  // Machine code, where the library can make it, does the whole match; a
  // pattern it cannot translate is interpreted, so a failure is not an error.
  // A pattern with the automaton fast path is left to it: it finds the
  // matching lines in time linear in the text, which machine code that
  // tries one start position after another cannot promise.
  uint32_t automaton = 0;
  if (tavix_pattern_info_8(code_, TAVIX_INFO_HAS_AUTOMATON, &automaton) != 0) automaton = 0;
  if (!options.no_jit && !options.dfa && automaton == 0) {
    (void)tavix_jit_compile_8(code_, TAVIX_JIT_FULL);
    if (tolerant_ != nullptr) (void)tavix_jit_compile_8(tolerant_, TAVIX_JIT_FULL);
  }
#endif
  match_data_ = tavix_match_data_create_from_pattern_8(code_, nullptr);
  if (match_data_ == nullptr) {
    std::fprintf(stderr, "tavix-grep: out of memory\n");
    return false;
  }
  replacement_.assign(options.replace.begin(), options.replace.end());
  if (options.dfa) workspace_.resize(1000);
  return true;
}

// When every match must contain one of a few literal strings (a pattern
// that is a literal, an alternation of literals, or one with a run of
// plain characters at its top level; case-sensitive), the search may look
// for those strings first
// and match only the lines that hold one. Anything else keeps the plain
// search.
void Matcher::find_literals(const GrepOptions &options, const std::vector<std::string> &patterns) {
  literals_.clear();
  if (options.ignore_case || options.multiline) return;
  std::vector<std::string> found;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (options.syntax == Syntax::fixed) {
      found.push_back(options.patterns[i]);
      continue;
    }
    const std::string &p = patterns[i];  // in the library's syntax
    if (p.find_first_of("\\^$.?*+()[]{}") != std::string::npos) {
      // Otherwise the longest run of plain characters that every match
      // holds, when there is one long enough.
      std::string run = required_run(p);
      if (run.size() < kMinRun) return;
      found.push_back(run);
      continue;
    }
    size_t start = 0;
    for (;;) {
      size_t bar = p.find('|', start);
      found.push_back(p.substr(start, bar == std::string::npos ? bar : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  if (found.empty() || found.size() > kMaxLiterals) return;
  for (const std::string &l : found) {
    if (l.empty()) return;  // the empty string is in every line
  }
  literals_ = found;
  rare_offsets_.clear();
  for (const std::string &l : literals_) {
    size_t best = 0;
    for (size_t k = 1; k < l.size(); ++k) {
      if (byte_commonness(static_cast<uint8_t>(l[k])) <
          byte_commonness(static_cast<uint8_t>(l[best]))) {
        best = k;
      }
    }
    rare_offsets_.push_back(best);
  }
}

// Near `from` the literal's rarest byte is looked for, and each place it
// is found compared; from some way on, memmem, whose setup costs more than
// a short search saves but which skips long stretches faster.
const uint8_t *Matcher::find_literal(size_t i, const uint8_t *from, const uint8_t *end) const {
  const std::string &l = literals_[i];
  const size_t n = l.size(), k = rare_offsets_[i];
  if (static_cast<size_t>(end - from) < n) return nullptr;
  const uint8_t *last_start = end - n;
  const uint8_t *stop =  // candidate starts here are in [from, stop)
      static_cast<size_t>(last_start - from) < kNearWindow ? last_start + 1 : from + kNearWindow;
  const uint8_t rare = static_cast<uint8_t>(l[k]);
  for (const uint8_t *p = from + k; p < stop + k; ++p) {
    p = static_cast<const uint8_t *>(std::memchr(p, rare, static_cast<size_t>(stop + k - p)));
    if (p == nullptr) break;
    if (std::memcmp(p - k, l.data(), n) == 0) return p - k;
  }
  if (stop > last_start) return nullptr;
  return static_cast<const uint8_t *>(memmem(stop, static_cast<size_t>(end - stop), l.data(), n));
}

void Matcher::print_debug(std::FILE *out) const {
  struct Item {
    const char *name;
    uint32_t what;
  };
  static const Item items[] = {
      {"compile options", TAVIX_INFO_PASSED_OPTIONS},
      {"effective options", TAVIX_INFO_EFFECTIVE_OPTIONS},
      {"extra options", TAVIX_INFO_EXTRA_OPTIONS},
      {"capture groups", TAVIX_INFO_GROUP_COUNT},
      {"highest back reference", TAVIX_INFO_HIGHEST_BACKREF},
      {"first code unit kind", TAVIX_INFO_FIRST_UNIT_KIND},
      {"first code unit", TAVIX_INFO_FIRST_UNIT},
      {"required code unit kind", TAVIX_INFO_REQUIRED_UNIT_KIND},
      {"required code unit", TAVIX_INFO_REQUIRED_UNIT},
      {"minimum subject length", TAVIX_INFO_MIN_SUBJECT_LENGTH},
      {"can match empty", TAVIX_INFO_CAN_MATCH_EMPTY},
      {"longest lookbehind", TAVIX_INFO_LONGEST_LOOKBEHIND},
      {"named groups", TAVIX_INFO_NAME_COUNT},
      {"newline convention", TAVIX_INFO_NEWLINE_CONVENTION},
      {"compiled size", TAVIX_INFO_CODE_SIZE},
      {"frame size", TAVIX_INFO_FRAME_SIZE},
      {"JIT code size", TAVIX_INFO_JIT_CODE_SIZE},
  };
  std::fprintf(out, "pattern: %s\n", pattern_text_.c_str());
  for (const Item &item : items) {
    // Sizes are size_t wide; the other answers are 32-bit.
    bool wide = item.what == TAVIX_INFO_CODE_SIZE || item.what == TAVIX_INFO_FRAME_SIZE ||
                item.what == TAVIX_INFO_JIT_CODE_SIZE;
    // The library writes through an untyped pointer, so the variable must have the width that
    // belongs to the item. A size written into the 32-bit variable would overrun it where size_t
    // is wider.
    size_t wide_value = 0;
    uint32_t value = 0;
    int rc = tavix_pattern_info_8(
        code_, item.what, wide ? static_cast<void *>(&wide_value) : static_cast<void *>(&value));
    if (rc != 0) continue;
    if (wide) value = static_cast<uint32_t>(wide_value);
    // Option words are sets of bits and are printed in hex. The <= test depends on how the
    // TAVIX_INFO constants are numbered.
    if (item.what <= TAVIX_INFO_PASSED_OPTIONS || item.what == TAVIX_INFO_EXTRA_OPTIONS) {
      std::fprintf(out, "%s: 0x%08x\n", item.name, value);
    } else {
      std::fprintf(out, "%s: %u\n", item.name, value);
    }
  }
  void *bitmap = nullptr;
  if (tavix_pattern_info_8(code_, TAVIX_INFO_START_BITMAP, &bitmap) == 0) {
    std::fprintf(out, "start bitmap: %s\n", bitmap != nullptr ? "yes" : "no");
  }
  // The first call, with no buffer, only asks for the length. The string gets one unit more for a
  // terminator, which the resize afterwards drops: a listing of 120 characters is written into 121
  // bytes and cut back to 120.
  size_t size = tavix::disassemble_code_to_buffer(code_, nullptr, 0);
  std::string listing(size + 1, '\0');
  (void)tavix::disassemble_code_to_buffer(code_, listing.data(), listing.size());
  listing.resize(size);
  std::fputs(listing.c_str(), out);
  if (!listing.empty() && listing.back() != '\n') std::fputc('\n', out);
}

// Resets the state left by the previous block, so it must run before the searches in a new one.
// The probe is run without TAVIX_SKIP_UTF_CHECK, which makes the library check the text, and
// without mcontext_, so the user's --limit values do not apply to it. It overwrites match_data_.
void Matcher::begin_block(const uint8_t *data, size_t length) {
  block_checked_ = false;
  use_tolerant_ = false;
  if (probe_ != nullptr) {
    int rc = tavix_match_8(probe_, data, length, 0, 0, match_data_, nullptr);
    use_tolerant_ = rc < 0;
    block_checked_ = rc >= 0;
  }
}

uint32_t Matcher::utf_options(bool) const {
  return utf_ && block_checked_ && !use_tolerant_ ? TAVIX_SKIP_UTF_CHECK : 0;
}

Found Matcher::find(const uint8_t *subject, size_t length, size_t start, bool sub_block,
                    uint32_t extra) {
  uint32_t opts = utf_options(sub_block) | extra;
  if (options_->no_jit) opts |= TAVIX_INTERPRET_ONLY;
  tavix_code *code = current_code();
  bool dfa = options_->dfa;
  if (dfa && use_tolerant_) {
    // The DFA matcher takes valid UTF-8 only: in a block with invalid
    // bytes, a subject that is valid (a line, usually) still goes to it,
    // and one that is not is left to the interpreter's tolerant pattern.
    if (tavix_match_8(probe_, subject, length, 0, 0, match_data_, nullptr) >= 0) {
      code = code_;
      opts |= TAVIX_SKIP_UTF_CHECK;
    } else {
      dfa = false;
    }
  }
  int rc;
  for (;;) {
    if (dfa) {
      rc = tavix_dfa_match_8(code, subject, length, start, opts, match_data_, mcontext_,
                             workspace_.data(), workspace_.size());
      if (rc == TAVIX_RC_DFA_WORKSPACE_FULL && workspace_.size() < (1u << 24)) {
        workspace_.resize(workspace_.size() * 4);
        continue;
      }
    } else {
      rc = tavix_match_8(code, subject, length, start, opts, match_data_, mcontext_);
    }
    break;
  }
  if (rc >= -1 && !sub_block && utf_) block_checked_ = true;
  if (rc < 0) return Found{rc, 0, 0};
  const size_t *ovector = tavix_get_ovector_pointer_8(match_data_);
  size_t s = ovector[0], e = ovector[1];
  if (e < s) std::swap(s, e);  // \K in a lookahead
  return Found{1, s, e};
}

// Matches are appended to `out`, which is not cleared, and `rc` is written only on an error. For
// "a*" on "baa", an empty match at 0 is followed by an anchored retry for a non-empty one; that
// fails, pos becomes 1, and the next search finds 1 to 3, the only range stored.
bool Matcher::all_matches(const uint8_t *subject, size_t length, bool sub_block,
                          std::vector<std::pair<size_t, size_t>> &out, int &rc) {
  size_t pos = 0;
  uint32_t extra = 0;
  // Equality is allowed because a pattern can still match, emptily, at the very end of the
  // subject.
  while (pos <= length) {
    Found f = find(subject, length, pos, sub_block, extra);
    if (f.rc == TAVIX_RC_NO_MATCH) {
      if (extra == 0) break;
      // No non-empty match right at an empty one: step one character on.
      extra = 0;
      // In UTF mode the loop below goes on past continuation bytes, so that the next search starts
      // on a character boundary.
      ++pos;
      while (utf_ && pos < length && (subject[pos] & 0xC0) == 0x80) ++pos;
      continue;
    }
    if (f.rc < 0) {
      rc = f.rc;
      return false;
    }
    if (f.end > f.start) out.emplace_back(f.start, f.end);
    if (f.end <= pos && f.end == f.start) {
      extra = TAVIX_NOTEMPTY_ATSTART | TAVIX_ANCHOR_START;
      pos = f.end;
    } else {
      extra = f.end == f.start ? TAVIX_NOTEMPTY_ATSTART | TAVIX_ANCHOR_START : 0;
      // The maximum keeps pos from moving backwards when a match ends before the place where the
      // search began.
      pos = std::max(f.end, pos);
    }
  }
  return true;
}

// Returns the library's non-negative result with the text in `out`, or a negative error, after
// which the contents of `out` mean nothing. A negative only_one_at selects all matches.
int Matcher::substitute(const uint8_t *subject, size_t length, bool sub_block,
                        long long only_one_at, std::string &out) {
  uint32_t opts = utf_options(sub_block) | TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH;
  size_t start = 0;
  if (only_one_at >= 0) {
    // The anchor ties the match to that offset, and the other flag leaves the surrounding subject
    // out of the result.
    opts |= TAVIX_SUBSTITUTE_ONLY_REPLACEMENTS | TAVIX_ANCHOR_START;
    start = static_cast<size_t>(only_one_at);
  } else {
    opts |= TAVIX_SUBSTITUTE_ALL;
  }
  if (options_->no_jit) opts |= TAVIX_INTERPRET_ONLY;
  // A first guess: a subject of 100 bytes gets 264. If that is too small, the library reports the
  // length it needs in out_length, and the second attempt uses that plus one.
  out.resize(length * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t out_length = out.size();
    int rc = tavix_substitute_8(current_code(), subject, length, start, opts, match_data_,
                                mcontext_, replacement_.data(), replacement_.size(),
                                reinterpret_cast<uint8_t *>(out.data()), &out_length);
    if (rc == TAVIX_RC_NO_MEMORY && attempt == 0) {
      out.resize(out_length + 1);
      continue;
    }
    if (rc < 0) return rc;
    out.resize(out_length);
    return rc;
  }
  return TAVIX_RC_NO_MEMORY;
}

}  // namespace tavix_grep
