// SPDX-License-Identifier: BSD-3-Clause
// tavix-grep: searches files for a pattern of this library's language.
// Exit status: 0 when something was selected, 1 when nothing was, 2 after
// an error (also when only some files could not be read; with -q a
// selection wins).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tavix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "grep_matcher.h"
#include "grep_options.h"
#include "grep_output.h"
#include "grep_pool.h"

namespace tavix_grep {
namespace {

// A --include/--exclude/--exclude-dir glob, converted to a pattern by the
// library. Names found by recursion are matched by their base name; names
// from the command line by any suffix that follows a "/" (or the whole
// name), as grep does.
struct Glob {
  tavix_code *code = nullptr;
};

// A directory on the current path of the walk, for -R's loop check.
struct DirId {
  dev_t dev;
  ino_t ino;
};

class Run {
 public:
  explicit Run(const GrepOptions &options) : o_(options) {}
  // The glob lists own their compiled codes through plain pointers, so they are released here,
  // including those compiled before a later glob failed.
  ~Run() {
    for (auto *list : {&include_, &exclude_, &exclude_dir_}) {
      for (Glob &g : *list) tavix_code_free_8(g.code);
    }
    tavix_match_data_free_8(glob_match_);
  }

  int main();

 private:
  bool convert_globs(const std::vector<std::string> &texts, std::vector<Glob> &out);
  bool glob_matches(const std::vector<Glob> &globs, const std::string &path, bool any_suffix) const;
  bool wanted_file(const std::string &path, bool any_suffix) const;
  void search_path(const std::string &path);
  void walk(const std::string &dir, std::vector<DirId> &ancestors);
  void enter(const std::string &path, const struct stat &st, std::vector<DirId> &ancestors);
  void search_file(const std::string &path) { pool_->submit(path, path); }
  bool stopped() const { return pool_->stopped(); }
  void message(const std::string &name, const char *text) {
    if (!o_.no_messages) std::fprintf(stderr, "tavix-grep: %s: %s\n", name.c_str(), text);
  }

  const GrepOptions &o_;
  Pool *pool_ = nullptr;
  std::vector<Glob> include_, exclude_, exclude_dir_;
  // Scratch space shared by every glob match. glob_matches() looks only at the return code, so
  // nothing in it has to survive from one call to the next.
  tavix_match_data *glob_match_ = nullptr;
  bool implicit_dot_ = false;  // -r without a FILE: names are shown without "./"
  // Both flags are only ever raised, so one selected line or one failure counts for the whole run
  // whatever later files do.
  bool selected_ = false;
  bool error_ = false;
};

bool Run::convert_globs(const std::vector<std::string> &texts, std::vector<Glob> &out) {
  if (texts.empty()) return true;
  tavix_convert_context *cv = tavix_convert_context_create_8(nullptr);
  if (cv == nullptr || tavix_set_glob_separator_8(cv, '/') != 0 ||
      tavix_set_glob_escape_8(cv, '\\') != 0) {
    tavix_convert_context_free_8(cv);
    std::fprintf(stderr, "tavix-grep: cannot set up glob conversion\n");
    return false;
  }
  bool ok = true;
  for (const std::string &text : texts) {
    uint8_t *converted = nullptr;
    size_t length = 0;
    int rc = tavix_pattern_convert_8(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                     TAVIX_CONV_GLOB, &converted, &length, cv);
    if (rc != 0) {
      uint8_t buffer[256];
      (void)tavix_get_error_message_8(rc, buffer, sizeof buffer);
      std::fprintf(stderr, "tavix-grep: bad glob '%s' near offset %zu: %s\n", text.c_str(), length,
                   reinterpret_cast<const char *>(buffer));
      ok = false;
      break;
    }
    int errorcode = 0;
    size_t erroroffset = 0;
    Glob g;
    g.code = tavix_compile_8(converted, length, 0, &errorcode, &erroroffset, nullptr);
    tavix_converted_pattern_free_8(converted);
    if (g.code == nullptr) {
      std::fprintf(stderr, "tavix-grep: bad glob '%s'\n", text.c_str());
      ok = false;
      break;
    }
    out.push_back(g);
  }
  tavix_convert_context_free_8(cv);
  return ok;
}

bool Run::glob_matches(const std::vector<Glob> &globs, const std::string &path,
                       bool any_suffix) const {
  auto matches = [&](const std::string &subject) {
    for (const Glob &g : globs) {
      if (tavix_match_8(g.code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                        0, 0, glob_match_, nullptr) >= 0) {
        return true;
      }
    }
    return false;
  };
  if (globs.empty()) return false;
  if (!any_suffix) {
    size_t slash = path.find_last_of('/');
    return matches(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  if (matches(path)) return true;
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (matches(path.substr(slash + 1))) return true;
  }
  return false;
}

bool Run::wanted_file(const std::string &path, bool any_suffix) const {
  if (!include_.empty() && !glob_matches(include_, path, any_suffix)) return false;
  return !glob_matches(exclude_, path, any_suffix);
}

// Searches the directory `dir` in name order (so that output does not
// depend on the directory's order), hidden entries included. -r skips
// symbolic links; -R follows them and refuses to enter a directory that
// is already on the path being walked.
void Run::walk(const std::string &dir, std::vector<DirId> &ancestors) {
  DIR *d = ::opendir(dir.c_str());
  if (d == nullptr) {
    message(dir, std::strerror(errno));
    error_ = true;
    return;
  }
  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  errno = 0;
  while (const struct dirent *e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries.push_back(Entry{e->d_name, e->d_type});
  }
  if (errno != 0) {
    message(dir, std::strerror(errno));
    error_ = true;
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.name < b.name; });
  for (const Entry &entry : entries) {
    if (stopped()) return;
    std::string path = dir == "." && implicit_dot_ ? entry.name
                       : dir.back() == '/'         ? dir + entry.name
                                                   : dir + "/" + entry.name;
    // The entry's type from the directory saves a stat for plain files
    // and directories; links and unknown types are looked at.
    unsigned char type = entry.type;
    if (type == DT_REG) {
      if (wanted_file(path, false)) search_file(path);
      continue;
    }
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN || (type == DT_LNK && o_.dereference)) {
      if ((o_.dereference ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        message(path, std::strerror(errno));
        error_ = true;
        continue;
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      if (wanted_file(path, false)) search_file(path);
    } else if (type == DT_DIR && !glob_matches(exclude_dir_, path, false)) {
      if (!have_stat && ::stat(path.c_str(), &st) != 0) {
        message(path, std::strerror(errno));
        error_ = true;
        continue;
      }
      enter(path, st, ancestors);
    }
  }
}

void Run::enter(const std::string &path, const struct stat &st, std::vector<DirId> &ancestors) {
  for (const DirId &id : ancestors) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) {
      if (!o_.no_messages) {
        std::fprintf(stderr, "tavix-grep: %s: warning: recursive directory loop\n", path.c_str());
      }
      return;
    }
  }
  ancestors.push_back(DirId{st.st_dev, st.st_ino});
  walk(path, ancestors);
  ancestors.pop_back();
}

void Run::search_path(const std::string &path) {
  if (path == "-") {
    pool_->submit("-", o_.label);
    return;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    message(path, std::strerror(errno));
    error_ = true;
    return;
  }
  if (S_ISDIR(st.st_mode) && o_.skip_directories) return;
  if (o_.skip_devices && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
                          S_ISSOCK(st.st_mode))) {
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!o_.recursive) {
      message(path, "Is a directory");
      error_ = true;
    } else if (!glob_matches(exclude_dir_, path, true)) {
      std::vector<DirId> ancestors;
      enter(path, st, ancestors);
    }
    return;
  }
  if (!wanted_file(path, true)) return;
  search_file(path);
}

int Run::main() {
  Matcher matcher;
  if (!matcher.compile(o_)) return 2;
  if (o_.debug) matcher.print_debug(stderr);
  // As grep: -m 0 reads nothing, and only -L has something to print.
  if (o_.max_count == 0 && !o_.files_without) return 1;
  glob_match_ = tavix_match_data_create_8(1, nullptr);
  if (glob_match_ == nullptr || !convert_globs(o_.include, include_) ||
      !convert_globs(o_.exclude, exclude_) || !convert_globs(o_.exclude_dir, exclude_dir_)) {
    return 2;
  }
  std::vector<std::string> files = o_.files;
  if (files.empty()) {
    files.push_back(o_.recursive ? "." : "-");
    implicit_dot_ = o_.recursive;
  }
  // Names are shown for several operands, or for a directory searched
  // recursively; -r with one file operand shows none, as grep.
  bool show_names = o_.with_filename == 1;
  if (o_.with_filename == -1) {
    struct stat st;
    show_names = files.size() > 1 || (o_.recursive && files[0] != "-" &&
                                      ::stat(files[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  }
  bool color = o_.color == ColorWhen::always;
  if (o_.color == ColorWhen::automatic) {
    const char *term = std::getenv("TERM");
    color = ::isatty(1) && term != nullptr && std::strcmp(term, "dumb") != 0;
  }
  // Threads pay for a tree or several files; the order is fixed with one
  // thread, with --sort=path, and for files named on the command line.
  // --line-buffered asks for lines as they are found, so one thread.
  unsigned threads = o_.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if ((!o_.recursive && files.size() < 2) || o_.line_buffered) threads = 1;
  Pool pool(o_, matcher, show_names, color, threads, o_.sort_by_path || !o_.recursive);
  if (!pool.start()) return 2;
  if (threads > 1) prepare_output();
  pool_ = &pool;
  for (const std::string &f : files) {
    if (pool.stopped()) break;
    search_path(f);
  }
  pool.finish();
  bool selected = pool.selected(), error = error_ || pool.error();
  if (o_.quiet && selected) return 0;
  if (error) return 2;
  return selected ? 0 : 1;
}

}  // namespace
}  // namespace tavix_grep

int main(int argc, char **argv) {
  tavix_grep::GrepOptions options;
  switch (tavix_grep::parse_options(argc, argv, options)) {
    case tavix_grep::ParseOutcome::exit_success:
      tavix_grep::finish_stdio_output();
      return 0;
    case tavix_grep::ParseOutcome::usage_error:
      return 2;
    case tavix_grep::ParseOutcome::run:
      break;
  }
  tavix_grep::Run run(options);
  return run.main();
}
