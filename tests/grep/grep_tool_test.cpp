// SPDX-License-Identifier: BSD-3-Clause
// tavix-grep, run as a program on the small fixtures in fixtures/: output
// formats, exit statuses, standard input, recursion with globs, binary and
// invalid UTF-8 files, error messages, context, colour, and inputs larger
// than one read block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Starts the real program in a child process with its three standard streams redirected to
// temporary files, then compares exit status and output with expected values. Most behaviour is
// described by tables of cases that one loop runs and checks; the error cases have their own table
// and loop because they also compare standard error. The block-size tests generate their input in
// a temporary file and work out the expected output while building it. The fixtures are shared by
// the tests, so changing a line of poem.txt changes expected numbers, offsets and counts in
// several tables.
struct Outcome {
  // Stays -1 when the temporary directory cannot be made or the child is ended by a signal, so it
  // matches no expected status.
  int status = -1;
  std::string out, err;
};

// Binary mode keeps NULs and line ends as they are. A file that cannot be opened reads as an empty
// string.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `program` (the tool by default) with `args` in fixtures/<cwd>,
// feeding `input` on standard input. The locale is C unless `env` sets
// LC_ALL, LC_CTYPE or LANG ("NAME=VALUE" entries).
Outcome run_grep(const std::vector<std::string> &args, const std::string &input = "",
                 const std::string &cwd = "", const std::vector<std::string> &env = {},
                 const std::string &program = TAVIX_GREP_PATH) {
  char dir_template[] = "/tmp/tavix_grep_test_XXXXXX";
  const char *dir = mkdtemp(dir_template);
  if (dir == nullptr) return {};
  std::string in_path = std::string(dir) + "/in", out_path = std::string(dir) + "/out",
              err_path = std::string(dir) + "/err";
  {
    std::ofstream in(in_path, std::ios::binary);
    in << input;
  }
  std::string workdir = cwd.rfind("/", 0) == 0
                            ? cwd
                            : std::string(TAVIX_GREP_FIXTURES) + (cwd.empty() ? "" : "/" + cwd);
  pid_t pid = fork();
  if (pid == 0) {
    int in_fd = open(in_path.c_str(), O_RDONLY);
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || chdir(workdir.c_str()) != 0) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char *> argv;
    std::string name = program;
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("TERM", "xterm", 1);
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    setenv("LC_ALL", "C", 1);
    if (!env.empty()) unsetenv("LC_ALL");
    for (const std::string &e : env) {
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    execvp(name.c_str(), argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  rmdir(dir);
  return outcome;
}

// A temporary file holding `text`; its name, or "" when it cannot be made.
std::string write_temp_file(const std::string &text) {
  // mkstemp creates the file and fills in its name. The descriptor is closed because the text is
  // written through a stream, which is closed when the function returns. The caller removes the
  // file.
  char path_template[] = "/tmp/tavix_grep_input_XXXXXX";
  int fd = mkstemp(path_template);
  if (fd < 0) return "";
  close(fd);
  std::ofstream out(path_template, std::ios::binary);
  out << text;
  return out ? path_template : "";
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string input = "";
  std::string cwd = "";
  std::vector<std::string> env = {};
};

void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &e : c.env) line += " " + e;
    for (const std::string &a : c.args) line += " '" + a + "'";
    Outcome got = run_grep(c.args, c.input, c.cwd, c.env);
    EXPECT_EQ(got.status, c.status) << line << "\nstderr: " << got.err;
    EXPECT_EQ(got.out, c.out) << line;
  }
}

// A case whose standard error is checked too.
struct ErrorCase {
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

void run_error_cases(const std::vector<ErrorCase> &cases) {
  for (const ErrorCase &c : cases) {
    Outcome got = run_grep(c.args);
    std::string line;
    for (const std::string &a : c.args) line += " '" + a + "'";
    EXPECT_EQ(got.status, c.status) << line;
    EXPECT_EQ(got.out, c.out) << line;
    EXPECT_EQ(got.err, c.err) << line;
  }
}

// The seven lines of poem.txt, in order. With their newlines the first four are 20, 25, 20 and 13
// bytes long, which the byte offsets expected further down depend on.
const std::string kL1 = "The quick brown fox\n", kL2 = "jumps over the lazy dog.\n",
                  kL3 = "THE END of part one\n", kL4 = "nothing here\n",
                  kL5 = "Foxes are quick; dogs are lazy.\n", kL6 = "sleeping\n",
                  kL7 = "the last line\n";

TEST(GrepTool, SelectionOptions) {
  run_cases({
      {{"fox", "poem.txt"}, 0, kL1},
      {{"-i", "fox", "poem.txt"}, 0, kL1 + kL5},
      {{"-n", "-i", "the", "poem.txt"}, 0, "1:" + kL1 + "2:" + kL2 + "3:" + kL3 + "7:" + kL7},
      {{"-c", "-i", "the", "poem.txt"}, 0, "4\n"},
      {{"-v", "-n", "-i", "the", "poem.txt"}, 0, "4:" + kL4 + "5:" + kL5 + "6:" + kL6},
      {{"-w", "quick", "poem.txt"}, 0, kL1 + kL5},
      {{"-w", "-i", "fox", "poem.txt"}, 0, kL1},
      {{"-x", "sleeping", "poem.txt"}, 0, kL6},
      {{"-x", "sleep", "poem.txt"}, 1, ""},
      {{"-m", "2", "-n", "-i", "the", "poem.txt"}, 0, "1:" + kL1 + "2:" + kL2},
      {{"-m1", "-c", "lazy", "poem.txt"}, 0, "1\n"},
      {{"-e", "sleeping", "-e", "^first", "poem.txt", "noeol.txt"},
       0,
       "poem.txt:" + kL6 + "noeol.txt:first\n"},
      {{"-f", "patterns.txt", "-c", "poem.txt"}, 0, "3\n"},
      {{"-F", "quick;", "poem.txt"}, 0, kL5},
      {{"-F", "-c", ".", "poem.txt"}, 0, "2\n"},
      {{"-q", "fox", "poem.txt"}, 0, ""},
      {{"-q", "zebra", "poem.txt"}, 1, ""},
      {{"zebra", "poem.txt"}, 1, ""},
      // A match that would run across a line end is not a match of the line.
      {{"-c", "e\\sn", "poem.txt"}, 1, "0\n"},
      {{"-c", "z*", "noeol.txt"}, 0, "2\n"},
      {{"-n", "newline$", "noeol.txt"}, 0, "2:second without newline\n"},
  });
}

TEST(GrepTool, OutputFormats) {
  run_cases({
      {{"-o", "-b", "qu\\w+", "poem.txt"}, 0, "4:quick\n88:quick\n"},
      {{"-b", "lazy", "poem.txt"}, 0, "20:" + kL2 + "78:" + kL5},
      {{"-o", "x*", "poem.txt"}, 0, "x\nx\n"},
      {{"-l", "lazy", "poem.txt", "noeol.txt"}, 0, "poem.txt\n"},
      {{"-L", "lazy", "poem.txt", "noeol.txt"}, 0, "noeol.txt\n"},
      // -L's status says whether a line was selected, as grep 3.8 has it.
      {{"-L", "e", "poem.txt"}, 0, ""},
      {{"-L", "zebra", "poem.txt"}, 1, "poem.txt\n"},
      {{"-l", "-c", "lazy", "poem.txt", "noeol.txt"}, 0, "poem.txt\n"},
      {{"-H", "-n", "last", "poem.txt"}, 0, "poem.txt:7:" + kL7},
      {{"second", "poem.txt", "noeol.txt"}, 0, "noeol.txt:second without newline\n"},
      {{"-h", "second", "poem.txt", "noeol.txt"}, 0, "second without newline\n"},
      {{"-c", "e", "poem.txt", "noeol.txt"}, 0, "poem.txt:7\nnoeol.txt:1\n"},
      {{"--replace=<$0>", "-i", "the", "poem.txt"},
       0,
       "<The> quick brown fox\njumps over <the> lazy dog.\n<THE> END of part one\n<the> last "
       "line\n"},
      {{"-o", "--replace=${1}", "(\\w+) dog", "poem.txt"}, 0, "lazy\n"},
      {{"-z", "w", "records.dat"}, 0, std::string("two words\0", 10)},
      {{"-z", "-c", "o", "records.dat"}, 0, "2\n"},
      {{"-U", "-n", "part one\\nnothing", "poem.txt"}, 0, "3:" + kL3 + "4:" + kL4},
      {{"-U", "-o", "dog\\.\\nTHE", "poem.txt"}, 0, "dog.\nTHE\n"},
      {{"-U", "-c", "lazy", "poem.txt"}, 0, "2\n"},
      // The DFA matcher reports the longest match at the leftmost start.
      {{"--dfa", "-o", "a|ab"}, 0, "ab\n", "xab\n"},
      {{"-o", "a|ab"}, 0, "a\n", "xab\n"},
  });
}

TEST(GrepTool, StandardInput) {
  // Without a file name the tool reads standard input, and "-" names it among other files. Empty
  // input has no lines at all, so even -v selects nothing and the status is 1.
  run_cases({
      {{"-n", "lazy"}, 0, "2:lazy b\n", "a\nlazy b\n"},
      {{"-H", "x", "-"}, 0, "(standard input):x\n", "x\ny\n"},
      {{"-c", "x", "-", "noeol.txt"}, 0, "(standard input):1\nnoeol.txt:0\n", "x\n"},
      {{"-v", "x"}, 1, "", ""},
  });
}

TEST(GrepTool, ContextLines) {
  run_cases({
      {{"-n", "-A1", "nothing", "poem.txt"}, 0, "4:" + kL4 + "5-" + kL5},
      {{"-n", "-B1", "-A1", "-e", "brown", "-e", "sleeping", "poem.txt"},
       0,
       "1:" + kL1 + "2-" + kL2 + "--\n5-" + kL5 + "6:" + kL6 + "7-" + kL7},
      {{"-n", "-C1", "-e", "over", "-e", "END", "poem.txt"},
       0,
       "1-" + kL1 + "2:" + kL2 + "3:" + kL3 + "4-" + kL4},
      {{"-n", "-B2", "last", "poem.txt"}, 0, "5-" + kL5 + "6-" + kL6 + "7:" + kL7},
      {{"-C1", "-m1", "-n", "o", "poem.txt"}, 0, "1:" + kL1 + "2-" + kL2},
      // -o prints matches only, never context lines (but separators).
      {{"-o", "-C1", "-n", "quick", "poem.txt"}, 0, "1:quick\n--\n5:quick\n"},
      {{"-A1", "-H", "-e", "last", "-e", "first", "poem.txt", "noeol.txt"},
       0,
       "poem.txt:" + kL7 + "--\nnoeol.txt:first\nnoeol.txt-second without newline\n"},
  });
}

// Threads print files as they complete; --sort=path keeps the tables'
// output in name order.
void run_sorted_cases(std::vector<Case> cases) {
  for (Case &c : cases) c.args.insert(c.args.begin(), "--sort=path");
  run_cases(cases);
}

TEST(GrepTool, Recursion) {
  run_sorted_cases({
      // Hidden files are searched; binary files too (their message goes to
      // standard error).
      {{"-r", "alpha", "tree"},
       0,
       "tree/.hidden/h.txt:alpha hidden\ntree/a.txt:alpha\ntree/skip/s.txt:alpha skipped\n"
       "tree/sub/b.c:int alpha;\n"},
      {{"-r", "-i", "--include=*.[ch]", "alpha", "tree"},
       0,
       "tree/sub/b.c:int alpha;\ntree/sub/c.h:#define ALPHA 1\n"},
      {{"-r", "--exclude=*.c", "--exclude-dir=skip", "-l", "alpha", "tree"},
       0,
       "tree/.hidden/h.txt\ntree/a.txt\ntree/data.bin\n"},
      {{"-r", "-l", "alpha", "tree"},
       0,
       "tree/.hidden/h.txt\ntree/a.txt\ntree/data.bin\ntree/skip/s.txt\ntree/sub/b.c\n"},
      {{"-r", "-l", "-i", "alpha"},
       0,
       ".hidden/h.txt\na.txt\ndata.bin\nskip/s.txt\nsub/b.c\nsub/c.h\n",
       "",
       "tree"},
      {{"-r", "--include=*.txt", "-c", "alpha", "tree/sub"}, 1, ""},
      {{"-rl", "--exclude-from=excludes.txt", "alpha", "tree"},
       0,
       "tree/.hidden/h.txt\ntree/a.txt\ntree/data.bin\ntree/skip/s.txt\n"},
      // Globs match base names in the walk, so one with "/" matches none.
      {{"-rl", "--exclude-dir=tree/sub", "--exclude=sub/*", "alpha", "tree"},
       0,
       "tree/.hidden/h.txt\ntree/a.txt\ntree/data.bin\ntree/skip/s.txt\ntree/sub/b.c\n"},
      // On the command line: the whole name or any suffix after a "/".
      {{"--include=*.c", "alpha", "tree/a.txt", "tree/sub/b.c"}, 0, "tree/sub/b.c:int alpha;\n"},
      {{"--exclude=a.txt", "alpha", "tree/a.txt"}, 1, ""},
      {{"--exclude=ree/a.txt", "alpha", "tree/a.txt"}, 0, "alpha\n"},
      {{"-r", "--exclude-dir=sub", "alpha", "tree/sub"}, 1, ""},
      {{"-rc", "--exclude-dir=.", "alpha", "."}, 1, ""},
      // One file operand: no name, even with -r.
      {{"-r", "alpha", "tree/a.txt"}, 0, "alpha\n"},
  });
}

TEST(GrepTool, BinaryAndUtf8Files) {
  run_cases({
      {{"alpha", "tree/data.bin"}, 0, ""},
      {{"-c", "alpha", "tree/data.bin"}, 0, "1\n"},
      {{"-a", "alpha", "tree/data.bin"}, 0, std::string("alpha\0binary\n", 13)},
      {{"-I", "alpha", "tree/data.bin"}, 1, ""},
      // In a binary file a NUL ends a line too, as in grep.
      {{"-c", "^binary$"}, 0, "1\n", std::string("alpha\0binary\0\nx\n", 16)},
      {{"-c", "-v", "a"}, 0, "2\n", std::string("alpha\0binary\0\nx\n", 16)},
      {{"-l", "^x"}, 0, "(standard input)\n", std::string("a\0x\n", 5)},
      {{"-a", "-c", "^binary"}, 1, "0\n", std::string("alpha\0binary\n", 13)},
      {{"--utf", "-o", "caf.", "mixed_utf.txt"}, 0, "caf\xc3\xa9\n"},
      {{"--utf", "-o", ".t.", "mixed_utf.txt"}, 0, "ati\n\xc3\xa9t\xc3\xa9\n"},
      // Invalid UTF-8 is tolerated: the rest of the line is still searched.
      {{"--utf", "-n", "latin1", "mixed_utf.txt"}, 0, "2:na\xefve latin1\n"},
      {{"--utf", "-c", "na.ve", "mixed_utf.txt"}, 1, "0\n"},
      // In byte mode a dot is one byte.
      {{"-c", "na.ve", "mixed_utf.txt"}, 0, "1\n"},
  });
}

TEST(GrepTool, ColourWhenForced) {
  // Each coloured piece is one of these starts, the text, and then end, so two matches in one line
  // are wrapped separately.
  const std::string name = "\33[35m\33[K", number = "\33[32m\33[K", sep = "\33[36m\33[K",
                    match = "\33[01;31m\33[K", end = "\33[m\33[K";
  run_cases({
      {{"--color=always", "-n", "fox", "poem.txt"},
       0,
       number + "1" + end + sep + ":" + end + "The quick brown " + match + "fox" + end + "\n"},
      {{"--color=always", "-H", "o", "noeol.txt"},
       0,
       name + "noeol.txt" + end + sep + ":" + end + "sec" + match + "o" + end + "nd with" + match +
           "o" + end + "ut newline\n"},
      // auto colours only a terminal, and the output here is a file.
      {{"--color=auto", "fox", "poem.txt"}, 0, kL1},
      {{"--color", "fox", "poem.txt"}, 0, kL1},
  });
}

TEST(GrepTool, ErrorsAndExitStatus) {
  const std::vector<ErrorCase> cases = {
      {{"a(b", "poem.txt"},
       2,
       "",
       "tavix-grep: error 114 in pattern at offset 3: missing closing parenthesis\n  a(b\n     "
       "^\n"},
      // With several patterns the caret points into the one that is wrong.
      {{"-e", "ok", "-e", "x)y", "poem.txt"},
       2,
       "",
       "tavix-grep: error 122 in pattern at offset 1: unmatched closing parenthesis\n  x)y\n   "
       "^\n"},
      {{"fox", "missing.txt", "poem.txt"},
       2,
       "poem.txt:" + kL1,
       "tavix-grep: missing.txt: No such file or directory\n"},
      {{"-s", "fox", "missing.txt"}, 2, "", ""},
      {{"-q", "fox", "missing.txt", "poem.txt"},
       0,
       "",
       "tavix-grep: missing.txt: No such file or directory\n"},
      {{"alpha", "tree"}, 2, "", "tavix-grep: tree: Is a directory\n"},
      // A limit ends the search of that file, which is reported; the next
      // file is searched.
      {{"--limit-match=1000", "(?=a)(a+)+$|second", "limit.txt", "noeol.txt"},
       2,
       "noeol.txt:second without newline\n",
       "tavix-grep: limit.txt:1: match limit exceeded (error -47)\n"},
      // The heap limit bounds the interpreter only; JIT code has its own
      // stack limit instead.
      {{"--no-jit", "--limit-heap=0", "(a|b)*(?:c|$)", "limit.txt"},
       2,
       "",
       "tavix-grep: limit.txt:1: heap limit exceeded (error -63)\n"
       "tavix-grep: limit.txt:2: heap limit exceeded (error -63)\n"},
      {{"(*UTF)ok", "mixed_utf.txt"},
       2,
       "caf\xc3\xa9 ok\n",
       "tavix-grep: mixed_utf.txt:2: UTF-8 error: byte 2 top bits not 0x80 (error -8)\n"},
      {{"--bogus", "x"},
       2,
       "",
       "tavix-grep: unknown option '--bogus'\nUsage: tavix-grep [OPTIONS] PATTERN [FILE...]\n"
       "Try 'tavix-grep --help' for more information.\n"},
      {{},
       2,
       "",
       "tavix-grep: no pattern given\nUsage: tavix-grep [OPTIONS] PATTERN [FILE...]\n"
       "Try 'tavix-grep --help' for more information.\n"},
      {{"-A", "x", "y"},
       2,
       "",
       "tavix-grep: invalid number for -A: 'x'\nUsage: tavix-grep [OPTIONS] PATTERN [FILE...]\n"
       "Try 'tavix-grep --help' for more information.\n"},
  };
  run_error_cases(cases);
}

// Each line is its own subject: a match of the block that runs past a
// line's end does not make the line match, with -v or without.
TEST(GrepTool, MatchesPastTheLineEnd) {
  const std::string text = "x\nx y\nab\n";
  run_cases({
      {{"-v", "x\\s"}, 0, "x\nab\n", text},
      {{"x\\s"}, 0, "x y\n", text},
      {{"-vc", "[^[:print:]]"}, 0, "3\n", text},
      {{"-vn", "-A1", "b\\n"}, 0, "1:x\n2:x y\n3:ab\n", text},
      {{"-vl", "\\s"}, 0, "(standard input)\n", text},
      {{"--color=always", "-v", "x\\s"}, 0, "x\nab\n", text},
      {{"-c", "[^[:print:]]"}, 1, "0\n", text},
      // The subject's edges are the line's, and lookarounds see no further.
      {{"-c", "a\\z"}, 0, "2\n", "xa\nya\n"},
      {{"-c", "a\\Z"}, 0, "2\n", "xa\nya\n"},
      {{"-n", "\\Ay"}, 0, "2:ya\n", "xa\nya\n"},
      {{"-c", "\\Gy"}, 0, "1\n", "xa\nya\n"},
      {{"-c", "a(?=\\ny)"}, 1, "0\n", "xa\nyb\n"},
      {{"-vc", "(?<=a\\n)y"}, 0, "2\n", "xa\nyb\n"},
      {{"-o", "(?<=x)a(?!b)"}, 0, "a\n", "xa\nyb\n"},
  });
}

// -w as grep has it: a non-word character or the line's edge on each side
// of the match, and another match is looked for when one fails.
TEST(GrepTool, WholeWords) {
  run_cases({
      {{"-w", "-e", "-1"}, 0, "x = -1;\n", "x = -1;\n"},
      {{"-w", "#include"}, 0, "#include <a.h>\n", "#include <a.h>\n"},
      {{"-ow", "the "}, 1, "", "the cat\n"},
      {{"-ow", "ab"}, 0, "ab\n", "abc ab\n"},
      {{"-ow", "ab|abc"}, 0, "abc\n", "abc\n"},
      {{"-w", "-e", "foo", "-e", "bar"}, 0, "bar\n", "foobar\nbar\n"},
      {{"-cw", "(*UTF)caf\u00e9"}, 1, "0\n", "caf\xc3\xa9s\n"},
      {{"-cwx", "ab"}, 0, "1\n", "ab\nab c\n"},
  });
}

// A match error on one line is reported with the file and line; the lines
// after it are still searched, and the exit status is 2.
TEST(GrepTool, MatchErrorsOnSomeLines) {
  const std::string text =
      std::string(30, 'a') + "b\nsecond z\n" + std::string(30, 'a') + "c\nthird\n";
  const std::string e1 = "tavix-grep: (standard input):1: match limit exceeded (error -47)\n",
                    e3 = "tavix-grep: (standard input):3: match limit exceeded (error -47)\n";
  struct LineErrorCase {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::vector<LineErrorCase> cases = {
      {{"-n", "(?=a)(a+)+$|z"}, "2:second z\n", e1 + e3},
      {{"-nv", "(?=a)(a+)+$|z"}, "4:third\n", e1 + e3},
      {{"-c", "(?=a)(a+)+$|z"}, "1\n", e1 + e3},
      {{"-o", "(?=a)(a+)+$|z"}, "z\n", e1 + e3},
  };
  for (const LineErrorCase &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--limit-match=1000");
    Outcome got = run_grep(args, text);
    EXPECT_EQ(got.status, 2) << c.args[1];
    EXPECT_EQ(got.out, c.out) << c.args[0];
    EXPECT_EQ(got.err, c.err) << c.args[0];
  }
}

// Output that cannot be written is an error, as in grep: a full disk, and
// a reader that has gone away while SIGPIPE is ignored (by default the
// signal ends the tool, as it ends grep).
TEST(GrepTool, WriteErrors) {
  struct Sink {
    const char *what;
    std::string expected_error;
  };
  for (const Sink &sink : {Sink{"full", "tavix-grep: write error: No space left on device\n"},
                           Sink{"closed pipe", "tavix-grep: write error: Broken pipe\n"}}) {
    bool full = std::string(sink.what) == "full";
    if (full && access("/dev/full", W_OK) != 0) continue;
    int err_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    ASSERT_EQ(pipe(out_pipe), 0);
    close(out_pipe[0]);  // nobody reads the output
    pid_t pid = fork();
    if (pid == 0) {
      int out = full ? open("/dev/full", O_WRONLY) : out_pipe[1];
      if (out < 0 || chdir(TAVIX_GREP_FIXTURES) != 0) _exit(127);
      signal(SIGPIPE, SIG_IGN);
      dup2(out, 1);
      dup2(err_pipe[1], 2);
      close(err_pipe[0]);
      execl(TAVIX_GREP_PATH, TAVIX_GREP_PATH, "-c", "e", "poem.txt", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(err_pipe[1]);
    close(out_pipe[1]);
    std::string err;
    char buffer[256];
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
      err.append(buffer, static_cast<size_t>(got));
    }
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << sink.what;
    EXPECT_EQ(WEXITSTATUS(status), 2) << sink.what;
    EXPECT_EQ(err, sink.expected_error) << sink.what;
  }
}

// -E and -G go through the library's POSIX conversion, -F quotes, -P is
// the library's own syntax; the last of them wins.
TEST(GrepTool, PatternSyntaxes) {
  const std::string text = "a|b\nab\naa\nabab\naxb\n";
  run_cases({
      {{"-E", "lazy|brown", "poem.txt"}, 0, kL1 + kL2 + kL5},
      {{"-E", "-c", "^(ab|aa)$"}, 0, "2\n", text},
      {{"-E", "a{2}"}, 0, "aa\n", text},
      {{"-E", "a\\|b"}, 0, "a|b\n", text},
      {{"-G", "a|b"}, 0, "a|b\n", text},
      {{"-G", "a\\{2\\}"}, 0, "aa\n", text},
      {{"-G", "^\\(ab\\)\\1$"}, 0, "abab\n", text},
      {{"-G", "*a"}, 1, "", text},
      {{"-F", "a|b"}, 0, "a|b\n", text},
      {{"-F", "-x", "-e", "ab", "-e", "a.b"}, 0, "ab\n", text},
      {{"-E", "-F", "a.b"}, 1, "", text},
      {{"-F", "-P", "a.b"}, 0, "a|b\naxb\n", text},
      {{"-E", "-w", "a|ab"}, 0, "a|b\nab\n", text},
      {{"-E", "-o", "[[:alpha:]]{3,}"}, 0, "abab\naxb\n", text},
      // A pattern argument with a newline is two patterns, as in grep.
      {{"-c", "aa\naxb"}, 0, "2\n", text},
  });
}

// The locale decides between UTF-8 with Unicode properties (tolerating
// invalid bytes) and bytes; --utf and --bytes force either.
TEST(GrepTool, UnicodeByLocale) {
  const std::vector<std::string> utf8 = {"LC_ALL=en_US.UTF-8"};
  const std::string euro = "x\xe2\x82\xacy\n", cafe = "CAF\xc3\x89\n";
  run_cases({
      {{"x.y"}, 0, euro, euro, "", utf8},
      {{"-o", ".y"}, 0, "\xe2\x82\xacy\n", euro, "", utf8},
      {{"-i", "caf\xc3\xa9"}, 0, cafe, cafe, "", utf8},
      {{"-o", "\\w+"}, 0, "CAF\xc3\x89\n", cafe, "", utf8},
      {{"-c", "x.y"}, 1, "0\n", euro},
      {{"-o", ".y"}, 0, "\xacy\n", euro},
      {{"-c", "x.y"}, 0, "1\n", euro, "", {"LANG=C.utf8"}},
      {{"-c", "x.y"}, 0, "1\n", euro, "", {"LC_CTYPE=de_DE.UTF-8", "LANG=C"}},
      {{"-c", "x.y"}, 1, "0\n", euro, "", {"LC_ALL=C", "LANG=C.UTF-8"}},
      {{"--bytes", "-c", "x.y"}, 1, "0\n", euro, "", utf8},
      {{"--utf", "-c", "x.y"}, 0, "1\n", euro},
      {{"-E", "-o", "x.y"}, 0, euro, euro, "", utf8},
      // A line with an invalid byte is still searched around it.
      {{"-n", "latin1", "mixed_utf.txt"}, 0, "2:na\xefve latin1\n", "", "", utf8},
      {{"-c", "na.ve", "mixed_utf.txt"}, 1, "0\n", "", "", utf8},
      // The DFA matcher takes the valid lines of a file with invalid
      // UTF-8 (leftmost-longest); the others go to the interpreter.
      {{"--dfa", "-no", "caf.|\\w+ \\w+|t.", "mixed_utf.txt"},
       0,
       "1:caf\xc3\xa9 ok\n2:ve latin1\n3:t\xc3\xa9\n",
       "",
       "",
       utf8},
  });
}

// Options grep users type: -Z, --label, -NUM, group separators (also with
// -C0), --line-buffered.
TEST(GrepTool, GrepOutputOptions) {
  const std::string text = "a\nb\nc\nd\na\n";
  run_cases({
      {{"-Z", "-l", "fox", "poem.txt", "noeol.txt"}, 0, std::string("poem.txt\0", 9)},
      {{"-Z", "-c", "fox", "poem.txt", "noeol.txt"},
       0,
       std::string("poem.txt\0"
                   "1\nnoeol.txt\0"
                   "0\n",
                   23)},
      {{"-Zn", "first", "poem.txt", "noeol.txt"},
       0,
       std::string("noeol.txt\0"
                   "1:first\n",
                   18)},
      {{"--label=in", "-H", "-c", "a"}, 0, "in:2\n", text},
      {{"-1", "d"}, 0, "c\nd\na\n", text},
      {{"-n1", "d"}, 0, "3-c\n4:d\n5-a\n", text},
      {{"-C0", "a"}, 0, "a\n--\na\n", text},
      {{"-o", "-C1", "a"}, 0, "a\n--\na\n", text},
      {{"-o", "-C2", "a"}, 0, "a\na\n", text},
      {{"-A0", "--group-separator=XX", "a"}, 0, "a\nXX\na\n", text},
      {{"-A1", "--no-group-separator", "a"}, 0, "a\nb\na\n", text},
      {{"a"}, 0, "a\na\n", text},
      {{"--line-buffered", "-c", "a"}, 0, "2\n", text},
      // -T: a tab before the text (none before an empty one), numbers as
      // wide as the input's size plus one needs (19 columns for a pipe).
      {{"-T", "-H", "-n", "-b", "-e", "^$", "-e", "fox", "poem.txt"},
       0,
       "poem.txt:  1:  0:\t" + kL1},
      {{"-T", "-n", "-A1", "c"}, 0, " 3:\tc\n 4-\td\n", text},
      {{"-T", "c"}, 0, "c\n", text},
      {{"-T", "-c", "c"}, 0, "1\n", text},
      {{"-y", "-c", "A"}, 0, "2\n", text},
      {{"-i", "--no-ignore-case", "-c", "A"}, 1, "0\n", text},
      // -m 0 reads nothing; only -L prints.
      {{"-c", "-m0", "a"}, 1, "", text},
      {{"-L", "-m0", "zebra", "poem.txt"}, 1, "poem.txt\n"},
  });
}

// What to do with binary files, directories and devices: grep's
// --binary-files, -d and -D.
TEST(GrepTool, FileTypeActions) {
  run_cases({
      {{"--binary-files=without-match", "alpha", "tree/data.bin"}, 1, ""},
      {{"--binary-files=text", "alpha", "tree/data.bin"}, 0, std::string("alpha\0binary\n", 13)},
      {{"--binary-files=binary", "-c", "alpha", "tree/data.bin"}, 0, "1\n"},
      {{"--binary-files=nope", "alpha", "tree/data.bin"}, 2, ""},
      {{"-d", "skip", "alpha", "tree", "tree/a.txt"}, 0, "tree/a.txt:alpha\n"},
      {{"-d", "recurse", "-l", "alpha", "tree/sub"}, 0, "tree/sub/b.c\n"},
      {{"-r", "-d", "read", "alpha", "tree"}, 2, ""},
      {{"-D", "skip", "-c", "x", "/dev/null", "-"}, 0, "(standard input):1\n", "x\n"},
      {{"-D", "read", "-c", "x", "/dev/null"}, 1, "0\n"},
  });
}

// Messages that name where a problem is: binary files (on standard error,
// as grep 3.8), bad patterns from -f, bad -E patterns.
TEST(GrepTool, FileMessages) {
  const std::string binary = "tavix-grep: tree/data.bin: binary file matches\n";
  const std::vector<ErrorCase> cases = {
      {{"alpha", "tree/data.bin"}, 0, "", binary},
      {{"-s", "-o", "alpha", "tree/data.bin"}, 0, "", binary},
      {{"-c", "alpha", "tree/data.bin"}, 0, "1\n", ""},
      {{"-q", "alpha", "tree/data.bin"}, 0, "", ""},
      {{"-I", "alpha", "tree/data.bin"}, 1, "", ""},
      {{"-r", "--sort=path", "-i", "alpha", "tree/data.bin", "tree/sub"},
       0,
       "tree/sub/b.c:int alpha;\ntree/sub/c.h:#define ALPHA 1\n",
       binary},
      {{"-f", "bad_patterns.txt", "poem.txt"},
       2,
       "",
       "tavix-grep: bad_patterns.txt:2: error 114 in pattern at offset 2: missing closing "
       "parenthesis\n  x(\n    ^\n"},
      {{"-E", "[ab", "poem.txt"},
       2,
       "",
       "tavix-grep: error 106 in pattern at offset 3: missing terminating ] for character "
       "class\n  [ab\n     ^\n"},
      {{"--exclude-from=missing.txt", "x", "poem.txt"},
       2,
       "",
       "tavix-grep: missing.txt: No such file or directory\n"},
  };
  run_error_cases(cases);
}

// -r follows symbolic links only on the command line; -R follows all of
// them and warns about a loop instead of entering it again.
TEST(GrepTool, SymbolicLinks) {
  char dir_template[] = "/tmp/tavix_grep_links_XXXXXX";
  const char *dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  std::string root = dir;
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0700), 0);
  { std::ofstream(root + "/d/f") << "hit\n"; }
  ASSERT_EQ(symlink("..", (root + "/d/up").c_str()), 0);
  ASSERT_EQ(symlink("f", (root + "/d/g").c_str()), 0);
  Outcome r = run_grep({"-r", "hit", "d"}, "", root);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "d/f:hit\n");
  EXPECT_EQ(r.err, "");
  Outcome big_r = run_grep({"-R", "--sort=path", "hit", "d"}, "", root);
  EXPECT_EQ(big_r.status, 0);
  EXPECT_EQ(big_r.out, "d/f:hit\nd/g:hit\n");
  EXPECT_EQ(big_r.err, "tavix-grep: d/up/d: warning: recursive directory loop\n");
  Outcome through_link = run_grep({"-r", "hit", "d/g"}, "", root);
  EXPECT_EQ(through_link.out, "hit\n");
  std::filesystem::remove_all(root);
}

// The tool's conventions (selection, counts, context, names, exit status)
// against GNU grep's, where both read the same POSIX extended pattern the
// same way. Skipped when grep is not installed.
TEST(GrepTool, SameAsGrepForPosixPatterns) {
  Outcome probe = run_grep({"--version"}, "", "", {}, "grep");
  if (probe.status != 0 || probe.out.find("GNU grep") == std::string::npos) {
    GTEST_SKIP() << "GNU grep is not installed: nothing to compare with";
  }
  const std::vector<std::string> patterns = {
      "the", "^[A-Z]", "lazy|quick", "(o|e)[a-z]+", "[[:digit:]]", "o.*o", "x$", "^$", "[^a-z ]"};
  const std::vector<std::vector<std::string>> flags = {{},
                                                       {"-i"},
                                                       {"-v"},
                                                       {"-c"},
                                                       {"-n"},
                                                       {"-w"},
                                                       {"-x"},
                                                       {"-n", "-C1"},
                                                       {"-l"},
                                                       {"-L"},
                                                       {"-m1", "-b"},
                                                       {"-h", "-v", "-n", "-A1"},
                                                       {"-c", "-i", "-v"},
                                                       {"-q"}};
  const std::vector<std::string> files = {"poem.txt", "noeol.txt", "mixed_utf.txt", "patterns.txt"};
  for (const std::string &pattern : patterns) {
    for (const auto &f : flags) {
      std::vector<std::string> args = f;
      args.insert(args.begin(), "-E");
      args.push_back(pattern);
      args.insert(args.end(), files.begin(), files.end());
      Outcome ours = run_grep(args);
      Outcome theirs = run_grep(args, "", "", {}, "grep");
      std::string line;
      for (const std::string &a : args) line += " '" + a + "'";
      EXPECT_EQ(ours.status, theirs.status) << line;
      EXPECT_EQ(ours.out, theirs.out) << line;
    }
  }
}

// Searching a generated tree on one thread and on eight: nested
// directories, many small files, a file of several read blocks, binary
// files, an unreadable file (readable all the same when the tests run as
// root), a dangling link and a link loop for -R. The sorted output, the
// sorted messages and the exit status are the same; with --sort=path the
// output is the same byte for byte.
TEST(GrepTool, TreeSearchOnManyThreads) {
  char dir_template[] = "/tmp/tavix_grep_tree_XXXXXX";
  const char *dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const std::string root = dir;
  for (int a = 0; a < 6; ++a) {
    std::string da = root + "/t/d" + std::to_string(a);
    std::filesystem::create_directories(da + "/e/f");
    for (int b = 0; b < 40; ++b) {
      std::string sub = b % 3 == 0 ? "/e/f" : b % 3 == 1 ? "/e" : "";
      std::ofstream out(da + sub + "/file" + std::to_string(b) + (b % 4 == 0 ? ".c" : ".txt"));
      for (int line = 0; line < 30; ++line) {
        out << "line " << line << (((a + b + line) % 7) == 0 ? " needle here" : " hay") << "\n";
      }
    }
  }
  {
    std::ofstream big(root + "/t/big.txt");
    for (int line = 0; line < 120000; ++line) {
      big << "big line " << line << (line % 1000 == 17 ? " needle" : " straw") << "\n";
    }
    std::ofstream(root + "/t/d1/bin.dat") << std::string("needle\0binary\n", 14);
    std::ofstream(root + "/t/d2/e/late.dat")
        << std::string(2000000, 'x') + "\nneedle\n" + std::string("\0needle\n", 8);
    std::ofstream(root + "/t/d3/locked.txt") << "needle locked\n";
  }
  chmod((root + "/t/d3/locked.txt").c_str(), 0);
  ASSERT_EQ(symlink("../..", (root + "/t/d4/e/loop").c_str()), 0);
  ASSERT_EQ(symlink("missing", (root + "/t/d5/dangling").c_str()), 0);

  auto sorted_lines = [](std::string text) {
    std::replace(text.begin(), text.end(), '\0', '\n');  // -Z
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::vector<std::string>> option_sets = {
      {"-rn"},  {"-rc"},       {"-rl"}, {"-rL"},        {"-rvc"}, {"-rn", "-C1"},
      {"-rob"}, {"-Rn"},       {"-rq"}, {"-rn", "-m2"}, {"-rh"},  {"-r", "--include=*.c", "-n"},
      {"-rZl"}, {"-rw", "-c"},
  };
  for (const auto &options : option_sets) {
    std::vector<std::string> one = options, eight = options, sorted = options;
    one.insert(one.begin(), "-j1");
    eight.insert(eight.begin(), "-j8");
    sorted.insert(sorted.begin(), {"-j8", "--sort=path"});
    for (auto *args : {&one, &eight, &sorted}) {
      args->push_back("needle");
      args->push_back("t");
    }
    Outcome a = run_grep(one, "", root), b = run_grep(eight, "", root),
            c = run_grep(sorted, "", root);
    std::string line;
    for (const std::string &o : options) line += " " + o;
    EXPECT_EQ(a.status, b.status) << line;
    EXPECT_EQ(a.status, c.status) << line;
    EXPECT_EQ(sorted_lines(a.out), sorted_lines(b.out)) << line;
    EXPECT_EQ(sorted_lines(a.err), sorted_lines(b.err)) << line;
    EXPECT_EQ(a.out, c.out) << line;
    EXPECT_EQ(a.out.empty(), options[0] == "-rq" || options[0] == "-rL") << line;
  }
  std::filesystem::remove_all(root);
}

// Patterns that are literals, alternations of literals or start with one
// are searched for those strings first; the lines must be the same.
TEST(GrepTool, LiteralSearch) {
  const std::string text = "one two\nthree\ntwo one\nfour two\nonetwo\nxpthread_key_t\n";
  run_cases({
      {{"-n", "two|three"}, 0, "1:one two\n2:three\n3:two one\n4:four two\n5:onetwo\n", text},
      {{"-n", "four|one"}, 0, "1:one two\n3:two one\n4:four two\n5:onetwo\n", text},
      {{"-vn", "one|four"}, 0, "2:three\n6:xpthread_key_t\n", text},
      {{"-cw", "one"}, 0, "2\n", text},
      {{"-c", "-e", "three", "-e", "four"}, 0, "2\n", text},
      {{"-F", "-c", "o|t"}, 1, "0\n", text},
      {{"-F", "-x", "three"}, 0, "three\n", text},
      {{"-o", "one|two"}, 0, "one\ntwo\ntwo\none\ntwo\none\ntwo\n", text},
      {{"-n", "pthread_[a-z]+_t"}, 0, "6:xpthread_key_t\n", text},
      {{"-c", "thr?ee"}, 0, "1\n", text},
      {{"-c", "four*"}, 0, "1\n", text},
      {{"-c", "^two"}, 0, "1\n", text},
      {{"-c", "two$"}, 0, "3\n", text},
  });
  // A run of plain characters anywhere at the top level is searched for
  // first: what ends a run (quantified characters with all of their UTF-8
  // sequence, groups, classes, escapes) and what makes it unknown (option
  // settings, escapes with arguments, alternation) must not lose a line.
  const std::string more =
      "log ERROR [auth] x\nlog ERROR [db] "
      "y\ncolour\ncolor\nab{c\nAbc\nabc\nabc\xe2\x82\xacx\nabcx\n";
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
  run_cases({
      {{"-c", "^log ERROR \\[auth"}, 0, "1\n", more},
      {{"-c", "ERROR \\[(auth|db)\\]"}, 0, "2\n", more},
      {{"colou?r"}, 0, "colour\ncolor\n", more},
      {{"colo[u]*r"}, 0, "colour\ncolor\n", more},
      {{"ab\\{c"}, 0, "ab{c\n", more},
      {{"(?i)abc$"}, 0, "Abc\nabc\n", more},
      {{"a(?i)bc$"}, 0, "abc\n", more},
      {{"a\\x62c$"}, 0, "abc\n", more},
      {{"a\\Bbc$"}, 0, "abc\n", more},
      {{"-c", "ab(?=c)c"}, 0, "3\n", more},
      {{"-c", "\\] [xy]|olo"}, 0, "4\n", more},
      {{"abc\xe2\x82\xac?x"}, 0, "abc\xe2\x82\xacx\nabcx\n", more, "", utf8},
      {{"abc\xe2\x82\xac+x"}, 0, "abc\xe2\x82\xacx\n", more, "", utf8},
  });
  // Literals are looked for one way within 4 KiB and another beyond:
  // occurrences on either side of that edge, and one cut by the data's end.
  for (size_t at = 4089; at <= 4098; ++at) {
    std::string line = std::string(at, 'x') + "needle\n";
    Outcome got = run_grep({"-o", "-b", "needle|zz"}, line + "needl");
    EXPECT_EQ(got.out, std::to_string(at) + ":needle\n") << at;
  }
}

TEST(GrepTool, HelpVersionAndDebug) {
  Outcome help = run_grep({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: tavix-grep [OPTIONS] PATTERN [FILE...]\n", 0), 0u);
  Outcome version = run_grep({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tavix-grep (Tavix 10.43-DEV 2023-04-14)\nUnicode 15.0.0\n", 0), 0u)
      << version.out;
  Outcome debug = run_grep({"--debug", "ab+c", "poem.txt"});
  // The pattern occurs nowhere in poem.txt, hence status 1. The listing of the compiled pattern is
  // looked for on standard error.
  EXPECT_EQ(debug.status, 1);
  EXPECT_NE(debug.err.find("capture groups: 0\n"), std::string::npos) << debug.err;
  EXPECT_NE(debug.err.find("LIT 'a'"), std::string::npos) << debug.err;
  EXPECT_NE(debug.err.find("STOP"), std::string::npos) << debug.err;
}

// Inputs of several read blocks (the tool reads 1 MiB at a time): lines
// that straddle block ends, line numbers and offsets counted across
// blocks, context reaching back into the previous block, and a line longer
// than a block.
TEST(GrepTool, InputsLargerThanABlock) {
  std::string text, expected_numbers, expected_context;
  size_t needles = 0, lines = 0;
  std::string previous;
  while (text.size() < 3500000) {
    ++lines;
    std::string line = "line " + std::to_string(lines) + " " + std::string(lines % 97, 'x');
    if (lines % 1013 == 0) line += " needle";
    line += "\n";
    if (lines % 1013 == 0) {
      ++needles;
      expected_numbers += std::to_string(lines) + ":" + line;
      expected_context += (needles > 1 ? "--\n" : "") + previous + line;
    }
    previous = line;
    text += line;
  }
  std::string long_line = std::string(2500000, 'y') + "needle\n";
  size_t long_offset = text.size() + 2500000;
  text += long_line + "tail needle\n";
  std::string path = write_temp_file(text);
  ASSERT_FALSE(path.empty());
  Outcome count = run_grep({"-c", "needle", path});
  EXPECT_EQ(count.out, std::to_string(needles + 2) + "\n");
  Outcome numbers = run_grep({"-n", "needle", path});
  EXPECT_EQ(numbers.out.substr(0, expected_numbers.size()), expected_numbers);
  EXPECT_EQ(numbers.out.substr(numbers.out.size() - 12), "tail needle\n");
  Outcome context = run_grep({"-B1", "ne+dle$", path});
  EXPECT_EQ(context.out.substr(0, expected_context.size()), expected_context);
  Outcome offsets = run_grep({"-o", "-b", "y{3}needle", path});
  EXPECT_EQ(offsets.out, std::to_string(long_offset - 3) + ":yyyneedle\n");
  Outcome inverted = run_grep({"-v", "-c", "needle", path});
  EXPECT_EQ(inverted.out, std::to_string(lines - needles) + "\n");
  Outcome from_stdin = run_grep({"-c", "needle"}, text);
  EXPECT_EQ(from_stdin.out, std::to_string(needles + 2) + "\n");
  std::remove(path.c_str());

  // A NUL in a later block: the earlier blocks' lines print, then one
  // binary match is reported for the rest.
  path = write_temp_file(text + std::string("needle\0\n", 8) + "needle\n");
  ASSERT_FALSE(path.empty());
  Outcome late_binary = run_grep({"needle", path});
  EXPECT_EQ(late_binary.out.rfind("line 1013 ", 0), 0u);
  EXPECT_EQ(late_binary.err, "tavix-grep: " + path + ": binary file matches\n");
  std::remove(path.c_str());
}

// Context on both sides of a block end: the first read fills exactly one
// block (1 MiB) of 64-byte lines, so line 16385 starts the second block.
TEST(GrepTool, ContextAcrossABlockEnd) {
  // The empty entry at index 0 makes lines[i] the line numbered i.
  std::vector<std::string> lines(1, "");
  std::string text;
  for (int i = 1; i <= 17000; ++i) {
    std::string line = i == 16383 ? "after" : i == 16385 ? "before" : "line";
    line += " " + std::to_string(i);
    // 63 characters and a newline make 64 bytes, and 1048576 / 64 = 16384 lines fill the first
    // block.
    line.resize(63, '.');
    lines.push_back(line + "\n");
    text += lines.back();
  }
  std::string path = write_temp_file(text);
  ASSERT_FALSE(path.empty());
  // Builds the output expected with -n for a range of lines; selected = 0 marks them all as
  // context.
  auto numbered = [&](int from, int to, int selected) {
    std::string out;
    for (int i = from; i <= to; ++i) {
      out += std::to_string(i) + (i == selected ? ":" : "-") + lines[static_cast<size_t>(i)];
    }
    return out;
  };
  // The match is in the first block, and two of its three context lines, 16385 and 16386, are in
  // the second.
  EXPECT_EQ(run_grep({"-n", "-A3", "^after", path}).out, numbered(16383, 16386, 16383));
  // Here the match is the first line of the second block, so its three context lines come from the
  // block before.
  EXPECT_EQ(run_grep({"-n", "-B3", "^before", path}).out, numbered(16382, 16385, 16385));
  EXPECT_EQ(run_grep({"-n", "-C1", "-v", "^line", path}).out,
            numbered(16382, 16382, 0) + numbered(16383, 16383, 16383) + numbered(16384, 16384, 0) +
                numbered(16385, 16385, 16385) + numbered(16386, 16386, 0));
  std::remove(path.c_str());
}

}  // namespace
