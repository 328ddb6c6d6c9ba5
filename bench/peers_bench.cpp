// SPDX-License-Identifier: BSD-3-Clause
// Tavix beside other regex engines on one shared set of workloads.
//
// Every engine counts all non-overlapping leftmost matches over a whole
// haystack (after an empty match the search moves on by one character). Before
// any timing, each engine runs every workload once: the counts are printed and
// must agree, otherwise the run stops with a non-zero status (--keep-going
// marks the disagreeing cells and times them anyway). The same pass records
// the bytes a compiled pattern keeps and the peak bytes one find-all pass
// allocates, from a process-wide count of the C allocator.
//
// The haystacks come from bench/make_haystacks.py; their folder is given by
// --haystacks=DIR or TAVIX_HAYSTACKS. Without TAVIX_BENCH_PEERS the executable
// holds only the Tavix columns and the memchr/memmem limit, so that it builds
// cheaply anywhere.
//
// Benchmark names: "match/<workload>/<engine>" (bytes per second) and
// "compile/<workload>/<engine>"; counters "count", "pattern_bytes",
// "match_peak_bytes" and, for generated code, "code_bytes" (executable
// memory, which the allocator count does not see).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tavix.h"

#if TAVIX_PEER_RE2
#include <re2/re2.h>
#endif
#if TAVIX_PEER_BOOST
#include <boost/regex.hpp>
#include <boost/regex/icu.hpp>
#endif
#if TAVIX_PEER_ONIG
#include <oniguruma.h>
#endif
#if TAVIX_PEER_STD
#include <regex>
#endif
#if TAVIX_PEER_HS
#include <hs/hs.h>
#endif

// ---------------------------------------------------------------------------
// Allocation accounting: the C allocator is interposed for the whole process
// (operator new and every engine's allocations end up here), so one figure
// covers all engines alike. Left out under the sanitizers, which bring their
// own allocator.
// ---------------------------------------------------------------------------
#if defined(__SANITIZE_ADDRESS__)
#define TAVIX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// With the value 0 the wrappers below are not compiled, so g_live and g_peak stay at 0 and the
// byte counters read 0.
#define TAVIX_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(TAVIX_COUNT_ALLOCATIONS) && defined(__GLIBC__)
// glibc is required because the wrappers forward to its __libc_* entry points.
#define TAVIX_COUNT_ALLOCATIONS 1
#endif
#ifndef TAVIX_COUNT_ALLOCATIONS
#define TAVIX_COUNT_ALLOCATIONS 0
#endif

namespace {
// Both counters are constant-initialised, so allocations made by static constructors that run
// before this file's own are counted correctly.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note_alloc(void *p) {
  if (p == nullptr) return;
  long long now =
      g_live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void note_free(void *p) {
  if (p != nullptr)
    g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

#if TAVIX_COUNT_ALLOCATIONS
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  note_alloc(p);
  return p;
}
void *calloc(size_t n, size_t m) {
  void *p = __libc_calloc(n, m);
  note_alloc(p);
  return p;
}
void *realloc(void *old, size_t n) {
  note_free(old);
  void *p = __libc_realloc(old, n);
  if (p != nullptr)
    note_alloc(p);
  else if (n != 0 && old != nullptr)
    note_alloc(old);  // the old block stays when realloc fails
  return p;
}
void free(void *p) {
  note_free(p);
  __libc_free(p);
}
void *memalign(size_t a, size_t n) {
  void *p = __libc_memalign(a, n);
  note_alloc(p);
  return p;
}
void *aligned_alloc(size_t a, size_t n) {
  return memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n) {
  void *p = memalign(a, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void *valloc(size_t n) {
  return memalign(4096, n);
}
}
#endif

namespace {

long long live_bytes() {
  return g_live.load(std::memory_order_relaxed);
}
void reset_peak() {
  g_peak.store(g_live.load(std::memory_order_relaxed));
}
long long peak_bytes() {
  return g_peak.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Workloads
// ---------------------------------------------------------------------------
enum Haystack { PROSE, UNICODE_TEXT, LOG, SHORT_CATASTROPHIC };
// Bits joined in Workload::flags, for example UTF | CASELESS is 4 | 1 = 5. Each matcher translates
// them into its own engine's options.
enum Flags : unsigned { NONE = 0, CASELESS = 1, MULTILINE = 2, UTF = 4, LITERAL_ROW = 8 };

struct Workload {
  const char *name;
  Haystack haystack;
  const char *pattern;  // Perl-style syntax, as all engines here take it
  unsigned flags;
  const char *literal;   // for the memchr/memmem column: the plain literal
  const char *excluded;  // engines left out by design, with the reason, "engine:why;..."
};

const std::vector<Workload> &workloads() {
  // The position of a row is its key in g_cells and in the registered benchmarks, so the list
  // stays fixed for the whole run.
  static const std::vector<Workload> all = {
      {"rare_literal", PROSE, "zymurgy", LITERAL_ROW, "zymurgy", ""},
      {"common_literal", PROSE, "the", LITERAL_ROW, "the", ""},
      {"caseless_literal", PROSE, "lantern", CASELESS, nullptr, ""},
      {"alt5_literals", PROSE, "river|castle|engine|garden|silver", NONE, nullptr, ""},
      {"alt20_literals", PROSE,
       "river|castle|engine|garden|silver|window|mountain|station|harbour|village|winter|"
       "summer|forest|bridge|market|captain|doctor|teacher|soldier|kingdom",
       NONE, nullptr, ""},
      {"words", PROSE, "\\w+", NONE, nullptr, ""},
      {"ing_words", PROSE, "[a-zA-Z]+ing", NONE, nullptr, ""},
      {"date", PROSE, "\\d{4}-\\d{2}-\\d{2}", NONE, nullptr, ""},
      {"email", PROSE, "[\\w.+-]+@[\\w-]+\\.[\\w.-]+", NONE, nullptr, ""},
      {"url", PROSE, "https?://[^\\s\"<>]+", NONE, nullptr, ""},
      {"quoted", PROSE, "\"[^\"]*\"", NONE, nullptr, ""},
      {"log_line", LOG, "^(\\S+) \\S+ \\S+ \\[([^\\]]+)\\] \"(\\w+) ([^\"]*)\" (\\d+)", MULTILINE,
       nullptr, ""},
      {"lazy_tag", PROSE, "<.*?>", NONE, nullptr,
       "tavix-dfa:the DFA matcher reports the longest match, not the lazy one;"
       "hyperscan:reports every end offset with its leftmost start, so lazy matches cannot be "
       "separated"},
      {"words_then_digit", PROSE, "(\\w+\\s+){3}\\d", NONE, nullptr,
       "hyperscan:its leftmost-start reports do not give the leftmost-first matches here (6265 "
       "against 6300 from every other engine, the first one missing being \"7 this\\ndielhe 2\" "
       "at offset 50458 of prose.txt)"},
      {"unicode_letters", UNICODE_TEXT, "\\p{L}+", UTF, nullptr,
       "boost:its \\p{L} leaves out the CJK ideographs (category Lo), so it counts 189061 "
       "against 234250 from every other engine"},
      {"unicode_greek", UNICODE_TEXT, "\\p{Greek}+", UTF, nullptr, ""},
      {"unicode_caseless_word", UNICODE_TEXT, "москва", UTF | CASELESS, nullptr, ""},
      {"lookahead", PROSE, "\\b\\w+(?=,)", NONE, nullptr, ""},
      {"backreference", PROSE, "\\b(\\w+)\\s+\\1\\b", NONE, nullptr, ""},
      {"catastrophic", SHORT_CATASTROPHIC, "(a+)+$", NONE, nullptr,
       "std::regex:has no step limit, so the run would take hours"},
  };
  return all;
}

// Filled by load_haystacks before the agreement pass. haystack() hands out references into the
// map, which stay valid because map nodes do not move.
std::map<int, std::string> g_haystacks;

const std::string &haystack(Haystack h) {
  return g_haystacks[h];
}

bool load_haystacks(const std::string &dir) {
  const char *files[] = {"prose.txt", "unicode.txt", "log.txt"};
  for (int i = 0; i < 3; i++) {
    std::ifstream in(dir + "/" + files[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s/%s: run bench/make_haystacks.py %s first\n", dir.c_str(),
                   files[i], dir.c_str());
      return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    g_haystacks[i] = ss.str();
  }
  g_haystacks[SHORT_CATASTROPHIC] = std::string(28, 'a') + "!";
  return true;
}

// ---------------------------------------------------------------------------
// Engines
// ---------------------------------------------------------------------------
struct Outcome {
  long long count = 0;
  std::string error;         // empty when the scan completed
  bool unsupported = false;  // the engine refused the pattern only when matching
};

class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual Outcome count(const std::string &text) = 0;
  // Bytes of executable memory the compiled pattern holds (generated code).
  virtual size_t code_bytes() const { return 0; }
};

// Moves past an empty match at `end`: one byte, or one UTF-8 character.
size_t step_over_empty(const std::string &text, size_t end, bool utf) {
  // With utf set, continuation bytes (10xxxxxx) are skipped too: from offset 0 of the bytes C3 A9
  // the result is 2, not 1. An empty match at the end of the text gives size + 1, which ends the
  // callers' start <= size loops.
  size_t next = end + 1;
  if (utf)
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) next++;
  return next;
}

// Gives the number and the library's text for it, or the number alone when the message call
// returns a negative value.
std::string tavix_message(int code) {
  uint8_t buffer[256];
  if (tavix_get_error_message_8(code, buffer, sizeof buffer) < 0) return std::to_string(code);
  return std::to_string(code) + " " + reinterpret_cast<char *>(buffer);
}

class TavixMatcher : public Matcher {
 public:
  enum Mode { INTERPRETER, DFA, JIT };
  TavixMatcher(const Workload &w, Mode mode, std::string *error)
      : dfa_(mode == DFA), jit_(mode == JIT), utf_(w.flags & UTF) {
    uint32_t options = 0;
    if (w.flags & CASELESS) options |= TAVIX_IGNORE_CASE;
    if (w.flags & MULTILINE) options |= TAVIX_LINE_ANCHORS;
    if (w.flags & UTF) options |= TAVIX_UTF;
    int code = 0;
    size_t offset = 0;
    code_ = tavix_compile_8(reinterpret_cast<const uint8_t *>(w.pattern), TAVIX_ZERO_TERMINATED,
                            options, &code, &offset, nullptr);
    if (code_ == nullptr) {
      *error = "compile error " + tavix_message(code);
    } else if (jit_) {
      uint32_t jit = 0;
      tavix_config_8(TAVIX_CFG_JIT, &jit);
      int rc = jit == 0 ? 0 : tavix_jit_compile_8(code_, TAVIX_JIT_FULL);
      if (jit == 0 || rc != 0) {
        *error = jit == 0 ? "no JIT code generator in this build"
                          : "the JIT refused the pattern: " + tavix_message(rc);
        tavix_code_free_8(code_);
        code_ = nullptr;
      }
    }
  }
  ~TavixMatcher() override { tavix_code_free_8(code_); }
  size_t code_bytes() const override {
    size_t size = 0;
    if (jit_ && tavix_pattern_info_8(code_, TAVIX_INFO_JIT_CODE_SIZE, &size) != 0) size = 0;
    return size;
  }
  bool ok() const { return code_ != nullptr; }

  Outcome count(const std::string &text) override {
    Outcome out;
    tavix_match_data *md = dfa_ ? tavix_match_data_create_8(64, nullptr)
                                : tavix_match_data_create_from_pattern_8(code_, nullptr);
    std::vector<int32_t> workspace(dfa_ ? 4096 : 0);
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text.data());
    size_t length = text.size();
    size_t *ov = tavix_get_ovector_pointer_8(md);
    uint32_t options = 0;
    for (size_t start = 0; start <= length;) {
      int rc = dfa_   ? tavix_dfa_match_8(code_, s, length, start, options, md, nullptr,
                                          workspace.data(), workspace.size())
               : jit_ ? tavix_jit_match_8(code_, s, length, start, options, md, nullptr)
                      : tavix_match_8(code_, s, length, start, options, md, nullptr);
      if (rc == TAVIX_RC_NO_MATCH) break;
      if (rc < 0) {
        out.error = tavix_message(rc);
        out.unsupported = rc == TAVIX_RC_DFA_UNSUPPORTED_ITEM;
        break;
      }
      out.count++;
      // The subject was checked once; the rest of the scan reuses that.
      if (utf_) options = TAVIX_SKIP_UTF_CHECK;
      start = ov[1] > ov[0] ? ov[1] : step_over_empty(text, ov[1], utf_);
    }
    tavix_match_data_free_8(md);
    return out;
  }

 private:
  tavix_code *code_ = nullptr;
  bool dfa_;
  bool jit_;
  bool utf_;
};

class MemmemMatcher : public Matcher {
 public:
  explicit MemmemMatcher(const char *literal) : literal_(literal) {}
  Outcome count(const std::string &text) override {
    Outcome out;
    const char *p = text.data(), *end = p + text.size();
    size_t n = literal_.size();
    // A single byte goes to memchr; longer literals go to memmem.
    if (n == 1) {
      while ((p = static_cast<const char *>(std::memchr(p, literal_[0], end - p))) != nullptr) {
        out.count++;
        p++;
      }
      return out;
    }
    while ((p = static_cast<const char *>(memmem(p, end - p, literal_.data(), n))) != nullptr) {
      out.count++;
      // Jumping over the whole literal keeps matches from overlapping: "aa" in "aaaa" is counted
      // twice, not three times.
      p += n;
    }
    return out;
  }

 private:
  std::string literal_;
};

#if TAVIX_PEER_RE2
class Re2Matcher : public Matcher {
 public:
  Re2Matcher(const Workload &w, std::string *error) : utf_(w.flags & UTF) {
    RE2::Options o;
    // Patterns with a look-ahead or a back reference are refused by RE2. That is expected here and
    // reported through error(), so its own logging is turned off.
    o.set_log_errors(false);
    // Latin-1 makes each byte one character, in line with the other engines' non-UTF mode.
    o.set_encoding(utf_ ? RE2::Options::EncodingUTF8 : RE2::Options::EncodingLatin1);
    o.set_case_sensitive(!(w.flags & CASELESS));
    // The inline flag makes ^ and $ match at line ends too, which the log_line row needs.
    std::string p = (w.flags & MULTILINE) ? std::string("(?m)") + w.pattern : w.pattern;
    re_ = std::make_unique<RE2>(p, o);
    if (!re_->ok()) *error = "compile error: " + re_->error();
  }
  bool ok() const { return re_->ok(); }
  Outcome count(const std::string &text) override {
    Outcome out;
    re2::StringPiece all(text), m;
    for (size_t start = 0; start <= text.size();) {
      // One submatch is requested, the whole match, so no time goes into group positions. The full
      // text is passed with a start offset to keep the context for \b and ^.
      if (!re_->Match(all, start, text.size(), RE2::UNANCHORED, &m, 1)) break;
      out.count++;
      // m points into text, so the difference of the pointers is the byte offset of the match.
      size_t b = static_cast<size_t>(m.data() - text.data()), e = b + m.size();
      start = e > b ? e : step_over_empty(text, e, utf_);
    }
    return out;
  }

 private:
  bool utf_;
  std::unique_ptr<RE2> re_;
};
#endif

#if TAVIX_PEER_BOOST
class BoostMatcher : public Matcher {
 public:
  BoostMatcher(const Workload &w, std::string *error) : utf_(w.flags & UTF) {
    auto f = boost::regex_constants::perl | boost::regex_constants::no_mod_s;
    // Boost's Perl syntax lets ^ and $ match at embedded newlines by default, so rows without
    // MULTILINE have to switch that off. no_mod_s above keeps the dot from matching a newline.
    if (!(w.flags & MULTILINE)) f |= boost::regex_constants::no_mod_m;
    if (w.flags & CASELESS) f |= boost::regex_constants::icase;
    try {
      if (utf_)
        u_ = boost::make_u32regex(w.pattern, f);
      else
        re_ = boost::regex(w.pattern, f);
      ok_ = true;
    } catch (const std::exception &e) {
      *error = std::string("compile error: ") + e.what();
    }
  }
  bool ok() const { return ok_; }
  Outcome count(const std::string &text) override {
    Outcome out;
    try {
      const char *b = text.data(), *e = b + text.size();
      if (utf_) {
        // In UTF mode the iterator finds the successive matches and steps over empty ones itself,
        // so step_over_empty is not used on this path.
        for (auto it = boost::make_u32regex_iterator(text, u_), end = decltype(it)(); it != end;
             ++it)
          out.count++;
        return out;
      }
      boost::cmatch m;
      for (size_t start = 0; start <= text.size();) {
        // The search gets a pointer into the middle of the text. match_prev_avail tells the engine
        // that the character before it may be read, which \b needs to judge the start correctly.
        auto flags = start > 0 ? boost::match_prev_avail : boost::match_default;
        if (!boost::regex_search(b + start, e, m, re_, flags)) break;
        out.count++;
        size_t mb = static_cast<size_t>(m[0].first - b), me = static_cast<size_t>(m[0].second - b);
        start = me > mb ? me : step_over_empty(text, me, false);
      }
    } catch (const std::exception &ex) {
      // Boost throws when a match becomes too complex; the cell then shows the message as an error
      // and the run goes on.
      out.error = ex.what();
    }
    return out;
  }

 private:
  bool utf_;
  bool ok_ = false;
  boost::regex re_;
  boost::u32regex u_;
};
#endif

#if TAVIX_PEER_ONIG
class OnigMatcher : public Matcher {
 public:
  OnigMatcher(const Workload &w, std::string *error) : utf_(w.flags & UTF) {
    // The library is initialised once, by the first matcher built; later constructors skip the
    // static's initialiser.
    static const bool initialized = [] {
      OnigEncoding both[2] = {ONIG_ENCODING_UTF8, ONIG_ENCODING_ASCII};
      return onig_initialize(both, 2) == ONIG_NORMAL;
    }();
    (void)initialized;
    OnigEncoding enc = utf_ ? ONIG_ENCODING_UTF8 : ONIG_ENCODING_ASCII;
    std::string p = (w.flags & MULTILINE) ? std::string("(?m)") + w.pattern : w.pattern;
    OnigErrorInfo info;
    OnigOptionType o = (w.flags & CASELESS) ? ONIG_OPTION_IGNORECASE : ONIG_OPTION_NONE;
    const auto *up = reinterpret_cast<const OnigUChar *>(p.data());
    int r = onig_new(&reg_, up, up + p.size(), o, enc, ONIG_SYNTAX_PERL_NG, &info);
    if (r != ONIG_NORMAL) {
      OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(msg, r, &info);
      *error = std::string("compile error: ") + reinterpret_cast<char *>(msg);
      reg_ = nullptr;
    }
  }
  ~OnigMatcher() override {
    // reg_ is null after a failed compile, so there is nothing to free then.
    if (reg_ != nullptr) onig_free(reg_);
  }
  bool ok() const { return reg_ != nullptr; }
  Outcome count(const std::string &text) override {
    Outcome out;
    OnigRegion *region = onig_region_new();
    const auto *s = reinterpret_cast<const OnigUChar *>(text.data());
    const OnigUChar *end = s + text.size();
    for (size_t start = 0; start <= text.size();) {
      // s stays at the start of the text and the third pointer gives the start of the search, so
      // anchors and \b see what comes before.
      int r = onig_search(reg_, s, end, s + start, end, region, ONIG_OPTION_NONE);
      // ONIG_MISMATCH is negative as well, so it has to be tested before r < 0.
      if (r == ONIG_MISMATCH) break;
      if (r < 0) {
        OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(msg, r);
        out.error = reinterpret_cast<char *>(msg);
        break;
      }
      out.count++;
      size_t b = static_cast<size_t>(region->beg[0]), e = static_cast<size_t>(region->end[0]);
      start = e > b ? e : step_over_empty(text, e, utf_);
    }
    // The second argument frees the region object itself and not just its arrays. Both ways out of
    // the loop pass here.
    onig_region_free(region, 1);
    return out;
  }

 private:
  bool utf_;
  OnigRegex reg_ = nullptr;
};
#endif

#if TAVIX_PEER_STD
class StdMatcher : public Matcher {
 public:
  StdMatcher(const Workload &w, std::string *error) {
    // UTF rows are refused before anything is compiled, so the cell is reported as missing with
    // this reason.
    if (w.flags & UTF) {
      *error = "no Unicode properties or UTF-8 mode";
      return;
    }
    auto f = std::regex::ECMAScript;
    if (w.flags & CASELESS) f |= std::regex::icase;
    if (w.flags & MULTILINE) f |= std::regex::multiline;
    try {
      re_ = std::regex(w.pattern, f);
      ok_ = true;
    } catch (const std::exception &e) {
      *error = std::string("compile error: ") + e.what();
    }
  }
  bool ok() const { return ok_; }
  Outcome count(const std::string &text) override {
    Outcome out;
    try {
      const char *b = text.data(), *e = b + text.size();
      std::cmatch m;
      for (size_t start = 0; start <= text.size();) {
        // As in the Boost matcher, the flag lets assertions look at the character before b + start
        // on each search after the first.
        auto flags = start > 0 ? std::regex_constants::match_prev_avail
                               : std::regex_constants::match_default;
        if (!std::regex_search(b + start, e, m, re_, flags)) break;
        out.count++;
        size_t mb = static_cast<size_t>(m[0].first - b), me = static_cast<size_t>(m[0].second - b);
        start = me > mb ? me : step_over_empty(text, me, false);
      }
    } catch (const std::exception &ex) {
      out.error = ex.what();
    }
    return out;
  }

 private:
  bool ok_ = false;
  std::regex re_;
};
#endif

#if TAVIX_PEER_HS
// The engine reports every end offset of every match (with the leftmost start
// for that end); a report is counted when it starts at or after the end of the
// last counted one, which gives the leftmost non-overlapping count for
// patterns whose matches from one start cannot be told apart by their ends.
class HsMatcher : public Matcher {
 public:
  HsMatcher(const Workload &w, std::string *error) {
    unsigned f = HS_FLAG_SOM_LEFTMOST;
    if (w.flags & CASELESS) f |= HS_FLAG_CASELESS;
    if (w.flags & MULTILINE) f |= HS_FLAG_MULTILINE;
    if (w.flags & UTF) f |= HS_FLAG_UTF8 | HS_FLAG_UCP;
    hs_compile_error_t *err = nullptr;
    if (hs_compile(w.pattern, f, HS_MODE_BLOCK, nullptr, &db_, &err) != HS_SUCCESS) {
      *error = std::string("compile error: ") + (err != nullptr ? err->message : "?");
      hs_free_compile_error(err);
      db_ = nullptr;
    }
  }
  ~HsMatcher() override {
    if (db_ != nullptr) hs_free_database(db_);
  }
  bool ok() const { return db_ != nullptr; }
  Outcome count(const std::string &text) override {
    Outcome out;
    hs_scratch_t *scratch = nullptr;
    if (hs_alloc_scratch(db_, &scratch) != HS_SUCCESS) {
      out.error = "scratch allocation failed";
      return out;
    }
    struct State {
      long long count = 0;
      unsigned long long last_end = 0;
      bool any = false;
    } st;
    auto on_match = [](unsigned, unsigned long long from, unsigned long long to, unsigned,
                       void *ctx) -> int {
      auto *s = static_cast<State *>(ctx);
      if (!s->any || from >= s->last_end) {
        s->count++;
        s->last_end = to;
        s->any = true;
      }
      return 0;
    };
    if (hs_scan(db_, text.data(), static_cast<unsigned>(text.size()), 0, scratch, on_match, &st) !=
        HS_SUCCESS)
      out.error = "scan failed";
    out.count = st.count;
    hs_free_scratch(scratch);
    return out;
  }

 private:
  hs_database_t *db_ = nullptr;
};
#endif

struct Engine {
  // Used in the output and benchmark names and as the key in Workload::excluded, so a renamed
  // engine must be renamed there too.
  const char *name;
  // Builds the engine's matcher for a workload, or returns null with a reason.
  std::unique_ptr<Matcher> (*make)(const Workload &, std::string *why);
};

template <class M, class... A>
std::unique_ptr<Matcher> checked(std::string *why, A &&...args) {
  // why goes last, so each matcher's constructor must take its error string as the final
  // parameter.
  auto m = std::make_unique<M>(std::forward<A>(args)..., why);
  if (!m->ok()) return nullptr;
  return m;
}

template <class M>
std::unique_ptr<Matcher> make_peer(const Workload &w, std::string *why) {
  return checked<M>(why, w);
}

const std::vector<Engine> &engines() {
  static const std::vector<Engine> all = {
    {"tavix",
     [](const Workload &w, std::string *why) -> std::unique_ptr<Matcher> {
       return checked<TavixMatcher>(why, w, TavixMatcher::INTERPRETER);
     }},
    {"tavix-dfa",
     [](const Workload &w, std::string *why) -> std::unique_ptr<Matcher> {
       return checked<TavixMatcher>(why, w, TavixMatcher::DFA);
     }},
    {"tavix-jit",
     [](const Workload &w, std::string *why) -> std::unique_ptr<Matcher> {
       return checked<TavixMatcher>(why, w, TavixMatcher::JIT);
     }},
#if TAVIX_PEER_RE2
    {"re2", make_peer<Re2Matcher>},
#endif
#if TAVIX_PEER_BOOST
    {"boost", make_peer<BoostMatcher>},
#endif
#if TAVIX_PEER_ONIG
    {"oniguruma", make_peer<OnigMatcher>},
#endif
#if TAVIX_PEER_STD
    {"std::regex", make_peer<StdMatcher>},
#endif
#if TAVIX_PEER_HS
    {"hyperscan", make_peer<HsMatcher>},
#endif
    {"memchr",
     [](const Workload &w, std::string *why) -> std::unique_ptr<Matcher> {
       if (w.literal == nullptr) {
         *why = "not a literal row";
         return nullptr;
       }
       return std::make_unique<MemmemMatcher>(w.literal);
     }},
  };
  return all;
}

// Returns the reason an engine is left out of a workload by design, or "".
std::string exclusion(const Workload &w, const char *engine) {
  // The colon is part of the key, so "tavix" does not pick up an entry written for "tavix-dfa".
  // Entries end at ";", so a reason cannot contain one.
  std::string list = w.excluded, key = std::string(engine) + ":";
  for (size_t at = 0; at < list.size();) {
    size_t semi = list.find(';', at);
    if (semi == std::string::npos) semi = list.size();
    std::string item = list.substr(at, semi - at);
    if (item.compare(0, key.size(), key) == 0) return item.substr(key.size());
    at = semi + 1;
  }
  return "";
}

// ---------------------------------------------------------------------------
// The agreement pass and the benchmark registrations
// ---------------------------------------------------------------------------
struct Cell {
  bool supported = false;
  std::string why;  // the reason when not supported
  Outcome outcome;
  long long pattern_bytes = 0;
  long long match_peak_bytes = 0;
  long long code_bytes = 0;
  bool disagrees = false;
};

// Keyed by workload index and engine index. The agreement pass fills it and the benchmarks read it
// later for their counters.
std::map<std::pair<size_t, size_t>, Cell> g_cells;

bool agreement_pass() {
  bool all_agree = true;
  const auto &ws = workloads();
  const auto &es = engines();
  for (size_t wi = 0; wi < ws.size(); wi++) {
    const Workload &w = ws[wi];
    const std::string &text = haystack(w.haystack);
    std::map<long long, std::vector<std::string>> by_count;
    for (size_t ei = 0; ei < es.size(); ei++) {
      Cell &c = g_cells[{wi, ei}];
      c.why = exclusion(w, es[ei].name);
      if (!c.why.empty()) continue;
      long long before = live_bytes();
      std::unique_ptr<Matcher> m = es[ei].make(w, &c.why);
      if (m == nullptr) continue;
      c.supported = true;
      c.pattern_bytes = live_bytes() - before;
      c.code_bytes = static_cast<long long>(m->code_bytes());
      long long base = live_bytes();
      reset_peak();
      c.outcome = m->count(text);
      c.match_peak_bytes = peak_bytes() - base;
      if (c.outcome.unsupported) {
        c.supported = false;
        c.why = c.outcome.error;
        continue;
      }
      if (c.outcome.error.empty()) by_count[c.outcome.count].push_back(es[ei].name);
    }
    std::printf("%-22s", w.name);
    for (size_t ei = 0; ei < es.size(); ei++) {
      const Cell &c = g_cells[{wi, ei}];
      if (!c.supported)
        std::printf(" %s=-", es[ei].name);
      else if (!c.outcome.error.empty())
        std::printf(" %s=[%s]", es[ei].name, c.outcome.error.c_str());
      else
        std::printf(" %s=%lld", es[ei].name, c.outcome.count);
    }
    std::printf("\n");
    if (by_count.size() > 1) {
      all_agree = false;
      // The count most engines report is taken as the reference for marking.
      long long majority = 0;
      size_t most = 0;
      for (auto &[n, names] : by_count)
        if (names.size() > most) most = names.size(), majority = n;
      std::fprintf(stderr, "\n*** COUNT DISAGREEMENT on %s (pattern %s):", w.name, w.pattern);
      for (auto &[n, names] : by_count) {
        std::fprintf(stderr, "  %lld by", n);
        for (auto &name : names) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, ";");
      }
      std::fprintf(stderr, " ***\n\n");
      for (size_t ei = 0; ei < es.size(); ei++) {
        Cell &c = g_cells[{wi, ei}];
        if (c.supported && c.outcome.error.empty() && c.outcome.count != majority)
          c.disagrees = true;
      }
    }
  }
  // Why each missing cell is missing, for the results page.
  for (size_t wi = 0; wi < ws.size(); wi++)
    for (size_t ei = 0; ei < es.size(); ei++) {
      const Cell &c = g_cells[{wi, ei}];
      if (!c.supported) std::printf("why %s %s %s\n", ws[wi].name, es[ei].name, c.why.c_str());
      if (c.supported && !c.outcome.error.empty())
        std::printf("error %s %s %s\n", ws[wi].name, es[ei].name, c.outcome.error.c_str());
      if (c.disagrees) std::printf("disagrees %s %s\n", ws[wi].name, es[ei].name);
    }
  std::fflush(stdout);
  return all_agree;
}

void set_counters(benchmark::State &state, const Cell &c) {
  state.counters["count"] = static_cast<double>(c.outcome.count);
  state.counters["pattern_bytes"] = static_cast<double>(c.pattern_bytes);
  state.counters["match_peak_bytes"] = static_cast<double>(c.match_peak_bytes);
  if (c.code_bytes != 0) state.counters["code_bytes"] = static_cast<double>(c.code_bytes);
  if (c.disagrees) state.SetLabel("DISAGREES");
  if (!c.outcome.error.empty()) state.SetLabel("error: " + c.outcome.error);
}

void register_benchmarks() {
  const auto &ws = workloads();
  const auto &es = engines();
  for (size_t wi = 0; wi < ws.size(); wi++) {
    for (size_t ei = 0; ei < es.size(); ei++) {
      const Cell &cell = g_cells[{wi, ei}];
      if (!cell.supported) continue;
      std::string suffix = std::string(ws[wi].name) + "/" + es[ei].name;
      benchmark::RegisterBenchmark(("match/" + suffix).c_str(), [wi, ei](benchmark::State &state) {
        const Workload &w = workloads()[wi];
        const Cell &c = g_cells[{wi, ei}];
        std::string why;
        auto m = engines()[ei].make(w, &why);
        const std::string &text = haystack(w.haystack);
        for (auto _ : state) {
          Outcome o = m->count(text);
          benchmark::DoNotOptimize(o.count);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(text.size()));
        set_counters(state, c);
      })->Unit(benchmark::kMillisecond);
      if (std::strcmp(es[ei].name, "memchr") == 0) continue;
      benchmark::RegisterBenchmark(("compile/" + suffix).c_str(), [wi,
                                                                   ei](benchmark::State &state) {
        const Workload &w = workloads()[wi];
        std::string why;
        for (auto _ : state) {
          auto m = engines()[ei].make(w, &why);
          benchmark::DoNotOptimize(m.get());
        }
        set_counters(state, g_cells[{wi, ei}]);
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir;
  bool keep_going = false;
  std::vector<char *> rest;
  for (int i = 0; i < argc; i++) {
    if (std::strncmp(argv[i], "--haystacks=", 12) == 0)
      dir = argv[i] + 12;
    else if (std::strcmp(argv[i], "--keep-going") == 0)
      keep_going = true;
    else
      rest.push_back(argv[i]);
  }
  if (dir.empty() && std::getenv("TAVIX_HAYSTACKS") != nullptr)
    dir = std::getenv("TAVIX_HAYSTACKS");
  if (dir.empty()) dir = "haystacks";
  if (!load_haystacks(dir)) return 2;

  bool agree = agreement_pass();
  if (!agree && !keep_going) {
    std::fprintf(stderr, "match counts disagree between engines: no timings taken\n");
    return 1;
  }
  register_benchmarks();
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return agree ? 0 : 1;
}
