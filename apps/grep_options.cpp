// SPDX-License-Identifier: BSD-3-Clause
// tavix-grep's command line: short options may be bundled (-inr) and take
// their argument attached or as the next word (-A2, -A 2); long options take
// it after "=" or as the next word. Options and file names may be mixed;
// "--" ends the options.
#include "grep_options.h"

#include <tavix.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavix_grep {
namespace {

// Turns argv into a GrepOptions. parse_options() walks the words once from left to right, looks
// each option up in kOptions and hands the row to apply(), which stores the setting, so for
// single-valued settings the later option wins. Usage errors are printed where they are found and
// travel back as false until parsing stops. --help and --version print at once but only note an
// early exit, which takes effect after the remaining words have been parsed. Words that are not
// options are collected, and whether the first of them is the pattern is decided at the end.
const char kUsage[] = "Usage: tavix-grep [OPTIONS] PATTERN [FILE...]\n";

const char kHelpText[] =
    "Search FILEs (standard input when none, or for \"-\") for lines that match PATTERN.\n"
    "\n"
    "Patterns:\n"
    "  -e, --regexp=PATTERN      use PATTERN (repeatable; any of them may match)\n"
    "  -f, --file=FILE           take patterns from FILE, one a line\n"
    "  -P, --perl-regexp         PATTERN is in this library's own syntax (the default)\n"
    "  -E, --extended-regexp     PATTERN is a POSIX extended regular expression\n"
    "  -G, --basic-regexp        PATTERN is a POSIX basic regular expression\n"
    "  -F, --fixed-strings       patterns are literal strings\n"
    "  -i, -y, --ignore-case     caseless matching\n"
    "      --no-ignore-case      case-sensitive matching (the default)\n"
    "  -w, --word-regexp         match whole words only\n"
    "  -x, --line-regexp         match whole lines only\n"
    "  -U, --multiline           the whole file is the subject: matches may span lines\n"
    "      --utf                 UTF-8 mode with Unicode properties, whatever the locale\n"
    "      --bytes               byte mode, whatever the locale\n"
    "      --ucp                 \\d, \\w, \\s, \\b and POSIX classes use Unicode properties\n"
    "\n"
    "Selection and output:\n"
    "  -v, --invert-match        select lines that do not match\n"
    "  -c, --count               print only a count of selected lines per file\n"
    "  -l, --files-with-matches  print only the names of files with selected lines\n"
    "  -L, --files-without-match print only the names of files without selected lines\n"
    "  -o, --only-matching       print only the matched parts, one a line\n"
    "  -q, --quiet, --silent     print nothing; the exit status tells\n"
    "  -s, --no-messages         no messages about missing or unreadable files\n"
    "  -m, --max-count=NUM       stop reading a file after NUM selected lines\n"
    "  -n, --line-number         prefix each line with its line number\n"
    "  -b, --byte-offset         prefix each line with its byte offset\n"
    "  -H, --with-filename       prefix each line with its file name\n"
    "  -h, --no-filename         never prefix file names\n"
    "      --label=LABEL         the name shown for standard input\n"
    "  -Z, --null                a NUL after each file name instead of ':' or newline\n"
    "  -T, --initial-tab         start the text after a prefix on a tab stop\n"
    "  -A, --after-context=NUM   print NUM lines after each selected line\n"
    "  -B, --before-context=NUM  print NUM lines before each selected line\n"
    "  -C, --context=NUM, -NUM   print NUM lines before and after\n"
    "      --group-separator=SEP print SEP between groups of context (default --)\n"
    "      --no-group-separator  print nothing between groups\n"
    "      --color[=WHEN]        highlight matches, names and numbers; WHEN is\n"
    "                            never, always or auto (a terminal only)\n"
    "      --replace=TEXT        print selected lines with every match replaced by\n"
    "                            TEXT ($1, ${name}, ... insert groups)\n"
    "      --line-buffered       write each line out as soon as it is found\n"
    "  -z, --null-data           records end with NUL instead of newline\n"
    "\n"
    "Files:\n"
    "  -r, --recursive           search directories recursively (\".\" when no FILE);\n"
    "                            symbolic links are followed on the command line only\n"
    "  -R, --dereference-recursive  the same, following every symbolic link\n"
    "      --include=GLOB        search only files whose base name matches GLOB\n"
    "      --exclude=GLOB        skip files whose base name matches GLOB\n"
    "      --exclude-from=FILE   skip files whose base name matches a glob in FILE\n"
    "      --exclude-dir=GLOB    skip directories whose base name matches GLOB\n"
    "  -d, --directories=ACTION  read (an error), skip or recurse into directories\n"
    "  -D, --devices=ACTION      read or skip devices, FIFOs and sockets named as FILE\n"
    "  -a, --text                treat binary files as text\n"
    "  -I                        binary files never match\n"
    "      --binary-files=TYPE   binary (the default), text (-a) or without-match (-I)\n"
    "  -j, --threads=N           search files on N threads (default: one per\n"
    "                            processor; 0 is the default); with more than one,\n"
    "                            files found by -r are printed as they complete\n"
    "      --sort=path           print files in name order, whatever the threads\n"
    "\n"
    "Matcher:\n"
    "      --dfa                 use the DFA matcher (leftmost-longest matches)\n"
    "      --no-jit              never use JIT code\n"
    "      --limit-match=NUM     match limit per match attempt\n"
    "      --limit-heap=NUM      heap limit in KiB per match attempt\n"
    "      --limit-depth=NUM     depth limit per match attempt\n"
    "      --debug               print the compiled program and pattern information\n"
    "      --help                print this help\n"
    "      --version             print the library's version and configuration\n"
    "\n"
    "Where it differs from GNU grep:\n"
    "  - Patterns are in this library's own syntax unless -E, -G or -F is given\n"
    "    (grep's default is -G). -E and -G are converted to that syntax, so GNU\n"
    "    extensions such as \\w or \\< in them stand for plain letters.\n"
    "  - Alternation is leftmost-first, not leftmost-longest: 'a|ab' matches \"a\"\n"
    "    in \"ab\" (this changes only -o, --color and --replace; --dfa gives the\n"
    "    longest match at the leftmost start).\n"
    "  - In a UTF-8 locale subjects are UTF-8 with Unicode properties; a line with\n"
    "    invalid UTF-8 is still searched, and its invalid bytes match no character.\n"
    "    In other locales (and with --bytes) every byte is a character.\n"
    "\n"
    "Exit status: 0 when a line was selected (also with -L), 1 when none was, 2 on an\n"
    "error (with -q a selected line wins).\n";

// The library is not told how large the buffers are, so they must be big enough for its strings.
// The numbers start at 0, and the results of their queries are ignored, so a query that stores
// nothing shows as 0.
void print_version() {
  char version[64] = "", unicode[32] = "";
  uint32_t jit = 0, newline = 0, match_limit = 0, depth_limit = 0, heap_limit = 0;
  if (tavix_config_8(TAVIX_CFG_VERSION, version) < 0) version[0] = 0;
  if (tavix_config_8(TAVIX_CFG_UNICODE_VERSION, unicode) < 0) unicode[0] = 0;
  (void)tavix_config_8(TAVIX_CFG_JIT, &jit);
  (void)tavix_config_8(TAVIX_CFG_NEWLINE, &newline);
  (void)tavix_config_8(TAVIX_CFG_MATCH_LIMIT, &match_limit);
  (void)tavix_config_8(TAVIX_CFG_DEPTH_LIMIT, &depth_limit);
  (void)tavix_config_8(TAVIX_CFG_HEAP_LIMIT, &heap_limit);
  // Indexed by the number the library returns, so the order must follow its newline constants. A
  // number of 7 or more prints "?".
  static const char *const newline_names[] = {"?", "CR", "LF", "CRLF", "ANY", "ANYCRLF", "NUL"};
  std::printf("tavix-grep (Tavix %s)\n", version);
  std::printf("Unicode %s\n", unicode);
  if (jit != 0) {
    char target[64] = "";
    if (tavix_config_8(TAVIX_CFG_JIT_TARGET, target) < 0) target[0] = 0;
    std::printf("JIT: %s\n", target);
  } else {
    std::printf("JIT: not available\n");
  }
  std::printf("Default newline: %s\n", newline < 7 ? newline_names[newline] : "?");
  std::printf("Match limit: %u\nDepth limit: %u\nHeap limit: %u KiB\n", match_limit, depth_limit,
              heap_limit);
}

// The result is false in every case, so that functions returning bool can report and fail in one
// statement. parse_options() ignores it and returns its own outcome.
bool usage_error(const std::string &message) {
  std::fprintf(stderr, "tavix-grep: %s\n%sTry 'tavix-grep --help' for more information.\n",
               message.c_str(), kUsage);
  return false;
}

bool parse_count(const std::string &name, const std::string &text, unsigned long long max,
                 unsigned long long &value) {
  // Checking for digits first rejects what strtoull would accept, such as leading spaces or a
  // sign; "-1" would otherwise wrap round to a huge value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return usage_error("invalid number for " + name + ": '" + text + "'");
  }
  // strtoull reports overflow only through errno and does not clear it on success, so an old error
  // would look like an overflow. `value` has been written even when the number is then refused as
  // too large.
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value > max) return usage_error("number too large for " + name + ": " + text);
  return true;
}

// -f FILE: one pattern a line ("-" is standard input); a final newline ends
// the last pattern rather than adding an empty one.
bool read_pattern_file(const std::string &path, GrepOptions &options) {
  std::FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "tavix-grep: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string text;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "tavix-grep: %s: read error\n", path.c_str());
    return false;
  }
  size_t start = 0, line = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    options.patterns.push_back(text.substr(start, end - start));
    options.origins.push_back(path + ":" + std::to_string(++line));
    start = end + 1;
  }
  return true;
}

// A pattern given as an argument: each of its lines is a pattern, as in grep.
void add_pattern(const std::string &text, GrepOptions &options) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    options.patterns.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    options.origins.emplace_back();
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// --exclude-from FILE: one glob a line.
bool read_glob_file(const std::string &path, std::vector<std::string> &globs) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "tavix-grep: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string glob = line;
    while (!glob.empty() && (glob.back() == '\n' || glob.back() == '\r')) glob.pop_back();
    if (!glob.empty()) globs.push_back(glob);
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) std::fprintf(stderr, "tavix-grep: %s: read error\n", path.c_str());
  return !failed;
}

enum OptionId {
  kRegexp,
  kFile,
  kFixed,
  kExtended,
  kBasic,
  kNative,
  kBytes,
  kDereference,
  kNullNames,
  kLineBuffered,
  kLabel,
  kGroupSeparator,
  kNoGroupSeparator,
  kExcludeFrom,
  kThreads,
  kSort,
  kIgnoreCase,
  kNoIgnoreCase,
  kInitialTab,
  kBinaryFiles,
  kDirectories,
  kDevices,
  kWord,
  kLine,
  kMultiline,
  kUtf,
  kUcp,
  kInvert,
  kCount,
  kFilesWith,
  kFilesWithout,
  kOnly,
  kQuiet,
  kNoMessages,
  kMaxCount,
  kLineNumber,
  kByteOffset,
  kWithName,
  kNoName,
  kAfter,
  kBefore,
  kContext,
  kColor,
  kReplace,
  kNullData,
  kRecursive,
  kInclude,
  kExclude,
  kExcludeDir,
  kText,
  kSkipBinary,
  kDfa,
  kNoJit,
  kLimitMatch,
  kLimitHeap,
  kLimitDepth,
  kDebug,
  kHelp,
  kVersion
};

// A required argument may be the next word, but an optional one is taken only after "=". In
// "--color auto" the word "auto" is therefore a pattern or a file name.
enum class Arg { none, required, optional };

struct OptionSpec {
  char short_name;  // 0: long only
  // Null for an option with only a short form, so it must be tested before it is compared.
  const char *long_name;
  Arg arg;
  OptionId id;
};

const OptionSpec kOptions[] = {
    {'e', "regexp", Arg::required, kRegexp},
    {'f', "file", Arg::required, kFile},
    {'F', "fixed-strings", Arg::none, kFixed},
    {'E', "extended-regexp", Arg::none, kExtended},
    {'G', "basic-regexp", Arg::none, kBasic},
    {'P', "perl-regexp", Arg::none, kNative},
    {0, "bytes", Arg::none, kBytes},
    {'R', "dereference-recursive", Arg::none, kDereference},
    {'Z', "null", Arg::none, kNullNames},
    {0, "line-buffered", Arg::none, kLineBuffered},
    {0, "label", Arg::required, kLabel},
    {0, "group-separator", Arg::required, kGroupSeparator},
    {0, "no-group-separator", Arg::none, kNoGroupSeparator},
    {0, "exclude-from", Arg::required, kExcludeFrom},
    {'j', "threads", Arg::required, kThreads},
    {0, "sort", Arg::required, kSort},
    {'i', "ignore-case", Arg::none, kIgnoreCase},
    {'y', nullptr, Arg::none, kIgnoreCase},
    {0, "no-ignore-case", Arg::none, kNoIgnoreCase},
    {'T', "initial-tab", Arg::none, kInitialTab},
    {0, "binary-files", Arg::required, kBinaryFiles},
    {'d', "directories", Arg::required, kDirectories},
    {'D', "devices", Arg::required, kDevices},
    {'w', "word-regexp", Arg::none, kWord},
    {'x', "line-regexp", Arg::none, kLine},
    {'U', "multiline", Arg::none, kMultiline},
    {0, "utf", Arg::none, kUtf},
    {0, "ucp", Arg::none, kUcp},
    {'v', "invert-match", Arg::none, kInvert},
    {'c', "count", Arg::none, kCount},
    {'l', "files-with-matches", Arg::none, kFilesWith},
    {'L', "files-without-match", Arg::none, kFilesWithout},
    {'o', "only-matching", Arg::none, kOnly},
    {'q', "quiet", Arg::none, kQuiet},
    {0, "silent", Arg::none, kQuiet},
    {'s', "no-messages", Arg::none, kNoMessages},
    {'m', "max-count", Arg::required, kMaxCount},
    {'n', "line-number", Arg::none, kLineNumber},
    {'b', "byte-offset", Arg::none, kByteOffset},
    {'H', "with-filename", Arg::none, kWithName},
    {'h', "no-filename", Arg::none, kNoName},
    {'A', "after-context", Arg::required, kAfter},
    {'B', "before-context", Arg::required, kBefore},
    {'C', "context", Arg::required, kContext},
    {0, "color", Arg::optional, kColor},
    {0, "colour", Arg::optional, kColor},
    {0, "replace", Arg::required, kReplace},
    {'z', "null-data", Arg::none, kNullData},
    {'r', "recursive", Arg::none, kRecursive},
    {0, "include", Arg::required, kInclude},
    {0, "exclude", Arg::required, kExclude},
    {0, "exclude-dir", Arg::required, kExcludeDir},
    {'a', "text", Arg::none, kText},
    {'I', nullptr, Arg::none, kSkipBinary},
    {0, "dfa", Arg::none, kDfa},
    {0, "no-jit", Arg::none, kNoJit},
    {0, "limit-match", Arg::required, kLimitMatch},
    {0, "limit-heap", Arg::required, kLimitHeap},
    {0, "limit-depth", Arg::required, kLimitDepth},
    {0, "debug", Arg::none, kDebug},
    {0, "help", Arg::none, kHelp},
    {0, "version", Arg::none, kVersion},
};

// Applies one option; false after a usage error (already reported).
bool apply(const OptionSpec &spec, const std::string &name, const std::string &arg, bool has_arg,
           GrepOptions &o, bool &pattern_given, ParseOutcome &early) {
  unsigned long long n = 0;
  switch (spec.id) {
    case kRegexp:
      add_pattern(arg, o);
      pattern_given = true;
      return true;
    case kFile:
      pattern_given = true;
      return read_pattern_file(arg, o);
    case kFixed:
      o.syntax = Syntax::fixed;
      return true;
    case kExtended:
      o.syntax = Syntax::extended;
      return true;
    case kBasic:
      o.syntax = Syntax::basic;
      return true;
    case kNative:
      o.syntax = Syntax::native;
      return true;
    case kBytes:
      o.encoding = Encoding::bytes;
      return true;
    case kDereference:
      o.recursive = o.dereference = true;
      o.skip_directories = false;
      return true;
    case kNullNames:
      o.null_names = true;
      return true;
    case kLineBuffered:
      o.line_buffered = true;
      return true;
    case kLabel:
      o.label = arg;
      return true;
    case kGroupSeparator:
      o.has_group_separator = true;
      o.group_separator = arg;
      return true;
    case kNoGroupSeparator:
      o.has_group_separator = false;
      return true;
    case kExcludeFrom:
      return read_glob_file(arg, o.exclude);
    case kThreads:
      if (!parse_count(name, arg, 1024, n)) return false;
      o.threads = static_cast<unsigned>(n);
      return true;
    case kSort:
      if (arg != "path" && arg != "none") {
        return usage_error("invalid argument '" + arg + "' for --sort (path or none)");
      }
      o.sort_by_path = arg == "path";
      return true;
    case kIgnoreCase:
      o.ignore_case = true;
      return true;
    case kNoIgnoreCase:
      o.ignore_case = false;
      return true;
    case kInitialTab:
      o.initial_tab = true;
      return true;
    case kBinaryFiles:
      if (arg != "binary" && arg != "text" && arg != "without-match") {
        return usage_error("invalid argument '" + arg +
                           "' for --binary-files (binary, text or without-match)");
      }
      o.text = arg == "text";
      o.skip_binary = arg == "without-match";
      return true;
    case kDirectories:
      if (arg != "read" && arg != "skip" && arg != "recurse") {
        return usage_error("invalid argument '" + arg + "' for " + name +
                           " (read, skip or recurse)");
      }
      o.skip_directories = arg == "skip";
      if (arg == "recurse") {
        o.recursive = true;
        o.dereference = false;
      } else {
        o.recursive = o.dereference = false;
      }
      return true;
    case kDevices:
      if (arg != "read" && arg != "skip") {
        return usage_error("invalid argument '" + arg + "' for " + name + " (read or skip)");
      }
      o.skip_devices = arg == "skip";
      return true;
    case kWord:
      o.word = true;
      return true;
    case kLine:
      o.whole_line = true;
      return true;
    case kMultiline:
      o.multiline = true;
      return true;
    case kUtf:
      o.encoding = Encoding::utf;
      return true;
    case kUcp:
      o.ucp = true;
      return true;
    case kInvert:
      o.invert = true;
      return true;
    case kCount:
      o.count = true;
      return true;
    case kFilesWith:
      o.files_with = true;
      o.files_without = false;
      return true;
    case kFilesWithout:
      o.files_without = true;
      o.files_with = false;
      return true;
    case kOnly:
      o.only_matching = true;
      return true;
    case kQuiet:
      o.quiet = true;
      return true;
    case kNoMessages:
      o.no_messages = true;
      return true;
    case kMaxCount:
      if (!parse_count(name, arg, 1ull << 62, n)) return false;
      o.max_count = static_cast<long long>(n);
      return true;
    case kLineNumber:
      o.line_number = true;
      return true;
    case kByteOffset:
      o.byte_offset = true;
      return true;
    case kWithName:
      o.with_filename = 1;
      return true;
    case kNoName:
      o.with_filename = 0;
      return true;
    case kAfter:
    case kBefore:
    case kContext:
      if (!parse_count(name, arg, 1ull << 30, n)) return false;
      o.context_given = true;
      if (spec.id != kBefore) o.after = n;
      if (spec.id != kAfter) o.before = n;
      return true;
    case kColor:
      if (!has_arg || arg == "always" || arg == "yes" || arg == "force") {
        o.color = has_arg ? ColorWhen::always : ColorWhen::automatic;
      } else if (arg == "never" || arg == "no" || arg == "none") {
        o.color = ColorWhen::never;
      } else if (arg == "auto" || arg == "tty" || arg == "if-tty") {
        o.color = ColorWhen::automatic;
      } else {
        return usage_error("invalid argument '" + arg + "' for --color (never, always or auto)");
      }
      return true;
    case kReplace:
      o.has_replace = true;
      o.replace = arg;
      return true;
    case kNullData:
      o.null_data = true;
      return true;
    case kRecursive:
      o.recursive = true;
      o.dereference = false;
      o.skip_directories = false;
      return true;
    case kInclude:
      o.include.push_back(arg);
      return true;
    case kExclude:
      o.exclude.push_back(arg);
      return true;
    case kExcludeDir:
      o.exclude_dir.push_back(arg);
      return true;
    case kText:
      o.text = true;
      o.skip_binary = false;
      return true;
    case kSkipBinary:
      o.skip_binary = true;
      o.text = false;
      return true;
    case kDfa:
      o.dfa = true;
      return true;
    case kNoJit:
      o.no_jit = true;
      return true;
    case kLimitMatch:
    case kLimitHeap:
    case kLimitDepth:
      if (!parse_count(name, arg, 0xffffffffull, n)) return false;
      if (spec.id == kLimitMatch) o.has_match_limit = true, o.match_limit = uint32_t(n);
      if (spec.id == kLimitHeap) o.has_heap_limit = true, o.heap_limit = uint32_t(n);
      if (spec.id == kLimitDepth) o.has_depth_limit = true, o.depth_limit = uint32_t(n);
      return true;
    case kDebug:
      o.debug = true;
      return true;
    case kHelp:
      std::fputs(kUsage, stdout);
      std::fputs(kHelpText, stdout);
      early = ParseOutcome::exit_success;
      return true;
    case kVersion:
      print_version();
      early = ParseOutcome::exit_success;
      return true;
  }
  return true;
}

}  // namespace

ParseOutcome parse_options(int argc, char **argv, GrepOptions &options) {
  std::vector<std::string> positional;
  bool pattern_given = false;
  ParseOutcome early = ParseOutcome::run;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (options_done || word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    if (word[1] == '-') {
      size_t eq = word.find('=');
      std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec *spec = nullptr;
      for (const OptionSpec &s : kOptions) {
        if (s.long_name != nullptr && name == s.long_name) spec = &s;
      }
      if (spec == nullptr) {
        usage_error("unknown option '--" + name + "'");
        return ParseOutcome::usage_error;
      }
      bool has_arg = eq != std::string::npos;
      std::string arg = has_arg ? word.substr(eq + 1) : std::string();
      if (spec->arg == Arg::none && has_arg) {
        usage_error("option '--" + name + "' takes no argument");
        return ParseOutcome::usage_error;
      }
      if (spec->arg == Arg::required && !has_arg) {
        if (i + 1 >= argc) {
          usage_error("option '--" + name + "' needs an argument");
          return ParseOutcome::usage_error;
        }
        arg = argv[++i];
        has_arg = true;
      }
      if (!apply(*spec, "--" + name, arg, has_arg, options, pattern_given, early)) {
        return ParseOutcome::usage_error;
      }
      continue;
    }
    for (size_t k = 1; k < word.size(); ++k) {
      if (word[k] >= '0' && word[k] <= '9') {
        // -NUM is -C NUM; the digits may sit among other short options.
        size_t end = word.find_first_not_of("0123456789", k);
        if (end == std::string::npos) end = word.size();
        unsigned long long n = 0;
        if (!parse_count("-NUM", word.substr(k, end - k), 1ull << 30, n)) {
          return ParseOutcome::usage_error;
        }
        options.before = options.after = n;
        options.context_given = true;
        k = end - 1;
        continue;
      }
      const OptionSpec *spec = nullptr;
      for (const OptionSpec &s : kOptions) {
        if (s.short_name == word[k]) spec = &s;
      }
      if (spec == nullptr) {
        usage_error(std::string("unknown option '-") + word[k] + "'");
        return ParseOutcome::usage_error;
      }
      std::string arg;
      bool has_arg = false;
      if (spec->arg == Arg::required) {
        if (k + 1 < word.size()) {
          arg = word.substr(k + 1);
        } else if (i + 1 < argc) {
          arg = argv[++i];
        } else {
          usage_error(std::string("option '-") + word[k] + "' needs an argument");
          return ParseOutcome::usage_error;
        }
        has_arg = true;
        k = word.size();
      }
      if (!apply(*spec, std::string("-") + spec->short_name, arg, has_arg, options, pattern_given,
                 early)) {
        return ParseOutcome::usage_error;
      }
    }
  }
  if (early != ParseOutcome::run) return early;
  size_t first_file = 0;
  if (!pattern_given) {
    if (positional.empty()) {
      usage_error("no pattern given");
      return ParseOutcome::usage_error;
    }
    add_pattern(positional[0], options);
    first_file = 1;
  }
  options.files.assign(positional.begin() + static_cast<long>(first_file), positional.end());
  options.utf = options.encoding == Encoding::utf ||
                (options.encoding == Encoding::locale && locale_is_utf8());
  return ParseOutcome::run;
}

bool locale_is_utf8() {
  const char *name = nullptr;
  for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *value = std::getenv(variable);
    if (value != nullptr && value[0] != 0) {
      name = value;
      break;
    }
  }
  if (name == nullptr) return false;
  std::string lower;
  for (const char *p = name; *p != 0; ++p) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace tavix_grep
