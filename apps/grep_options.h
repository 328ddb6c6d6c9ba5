// SPDX-License-Identifier: BSD-3-Clause
// Command-line options of tavix-grep: the parsed settings and the parser.
#ifndef TAVIX_APPS_GREP_OPTIONS_H
#define TAVIX_APPS_GREP_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tavix_grep {

enum class ColorWhen { never, always, automatic };

// How pattern text is read: the library's own syntax (-P, the default),
// POSIX extended (-E) or basic (-G) through the library's conversion, or
// literal strings (-F).
enum class Syntax { native, extended, basic, fixed };

// Whether subjects are UTF-8: from the locale (LC_ALL, LC_CTYPE, LANG),
// or forced by --utf / --bytes.
enum class Encoding { locale, utf, bytes };

struct GrepOptions {
  std::vector<std::string> patterns;  // from PATTERN, -e and -f, in order
  std::vector<std::string> origins;   // per pattern: "FILE:LINE" from -f, else ""
  std::vector<std::string> files;     // empty: standard input (or "." with -r)

  bool ignore_case = false;  // -i
  bool word = false;         // -w
  bool whole_line = false;   // -x
  Syntax syntax = Syntax::native;
  bool invert = false;         // -v
  bool count = false;          // -c
  bool files_with = false;     // -l
  bool files_without = false;  // -L
  bool line_number = false;    // -n
  bool byte_offset = false;    // -b
  bool only_matching = false;  // -o
  int with_filename = -1;      // -H 1, -h 0, -1: when more than one file
  bool quiet = false;          // -q
  bool no_messages = false;    // -s
  long long max_count = -1;    // -m, -1 unlimited
  size_t after = 0;            // -A
  size_t before = 0;           // -B
  bool context_given = false;  // -A, -B, -C or -NUM: groups are separated
  bool has_group_separator = true;
  std::string group_separator = "--";
  bool recursive = false;         // -r
  bool skip_directories = false;  // -d skip: directory operands are left out
  bool skip_devices = false;      // -D skip: device, FIFO and socket operands too
  bool dereference = false;       // -R: like -r, following every symbolic link
  bool text = false;              // -a: binary files are text
  bool skip_binary = false;       // -I: binary files never match
  bool null_names = false;        // -Z: a NUL after each file name
  bool initial_tab = false;       // -T: the text after the prefix starts on a tab stop
  bool line_buffered = false;
  unsigned threads = 0;       // -j: 0 is one per processor
  bool sort_by_path = false;  // --sort=path: files in name order
  std::string label = "(standard input)";
  std::vector<std::string> include, exclude, exclude_dir;
  ColorWhen color = ColorWhen::never;
  bool null_data = false;  // -z: records end with NUL
  bool multiline = false;  // -U
  Encoding encoding = Encoding::locale;
  bool utf = false;          // resolved: UTF-8 mode with Unicode properties
  bool ucp = false;          // --ucp
  bool has_replace = false;  // --replace=TEXT
  std::string replace;
  bool no_jit = false;
  bool dfa = false;
  bool has_match_limit = false, has_heap_limit = false, has_depth_limit = false;
  uint32_t match_limit = 0, heap_limit = 0, depth_limit = 0;
  bool debug = false;
};

enum class ParseOutcome { run, exit_success, usage_error };

// Parses argv into `options`; prints --help and --version output itself and
// usage errors (to standard error).
ParseOutcome parse_options(int argc, char **argv, GrepOptions &options);

// Whether the locale that the environment names (LC_ALL, else LC_CTYPE,
// else LANG) uses UTF-8.
bool locale_is_utf8();

}  // namespace tavix_grep

#endif  // TAVIX_APPS_GREP_OPTIONS_H
