// SPDX-License-Identifier: BSD-3-Clause
// tavix.hpp - a C++ interface over tavix.h, header only.
//
// C++17 or later; works with exceptions on or off. Every object that owns a
// library object (Pattern, MatchData, the contexts, JitStack) is move-only
// and releases what it owns in its destructor.
//
// Failures come back as values: calls that can fail return Result<T> (a T
// or an Error) or Status (an Error or nothing). With exceptions on,
// Result::value() on a failure throws tavix::Exception, and a few
// constructors (Pattern(std::string_view, ...)) throw; with exceptions off,
// value() on a failure aborts, so check ok() first.
//
//   tavix::Result<tavix::Pattern> re =
//       tavix::Pattern::compile(R"((?<key>\w+)=(?<value>\d+))");
//   if (!re) { /* re.error().code, .offset, .message */ }
//   for (const tavix::Match &m : re->search_all("a=1 b=22"))
//     use(m.group("key"), m.group("value"));   // std::optional<std::string_view>
//
// Views: a Match holds std::string_views into the subject it was found in
// and reads group names from its pattern; both must outlive it.
//
// Threads: a Pattern may be searched from any number of threads at once
// (search, match, replace and dfa_search make their own match data), but
// jit_compile() must not overlap any other use of that pattern. A MatchData,
// a MatchContext and a JitStack serve one match at a time.
#ifndef TAVIX_HPP
#define TAVIX_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix.h"

#if !defined(TAVIX_HPP_EXCEPTIONS)
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define TAVIX_HPP_EXCEPTIONS 1
#else
#define TAVIX_HPP_EXCEPTIONS 0
#endif
#endif
#if TAVIX_HPP_EXCEPTIONS
#include <stdexcept>
#endif

namespace tavix {

// ---------------------------------------------------------------------------
// Option sets
// ---------------------------------------------------------------------------

// A set of options of one kind: built from one option with |, tested with
// has(), turned into the C bits with bits().
template <class Option>
class OptionSet {
 public:
  constexpr OptionSet() = default;
  constexpr OptionSet(Option option) : bits_(static_cast<uint32_t>(option)) {}  // NOLINT
  static constexpr OptionSet from_bits(uint32_t bits) {
    OptionSet set;
    set.bits_ = bits;
    return set;
  }
  constexpr uint32_t bits() const { return bits_; }
  constexpr bool has(Option option) const {
    return (bits_ & static_cast<uint32_t>(option)) == static_cast<uint32_t>(option);
  }
  constexpr bool empty() const { return bits_ == 0; }
  friend constexpr OptionSet operator|(OptionSet a, OptionSet b) {
    return from_bits(a.bits_ | b.bits_);
  }
  constexpr OptionSet &operator|=(OptionSet other) {
    bits_ |= other.bits_;
    return *this;
  }
  constexpr OptionSet without(OptionSet other) const { return from_bits(bits_ & ~other.bits_); }
  constexpr bool operator==(OptionSet other) const { return bits_ == other.bits_; }
  constexpr bool operator!=(OptionSet other) const { return bits_ != other.bits_; }

 private:
  uint32_t bits_ = 0;
};

// Options of Pattern::compile (the compile options of tavix.h).
enum class CompileOption : uint32_t {
  empty_class_ok = TAVIX_EMPTY_CLASS_OK,
  alt_escapes = TAVIX_ALT_ESCAPES,
  callout_each_item = TAVIX_CALLOUT_EACH_ITEM,
  ignore_case = TAVIX_IGNORE_CASE,
  dollar_at_end = TAVIX_DOLLAR_AT_END,
  dot_newline = TAVIX_DOT_NEWLINE,
  dupnames = TAVIX_DUPNAMES,
  free_spacing = TAVIX_FREE_SPACING,
  start_in_first_line = TAVIX_START_IN_FIRST_LINE,
  unset_ref_empty = TAVIX_UNSET_REF_EMPTY,
  line_anchors = TAVIX_LINE_ANCHORS,
  forbid_ucp = TAVIX_FORBID_UCP,
  forbid_utf = TAVIX_FORBID_UTF,
  no_numbered_capture = TAVIX_NO_NUMBERED_CAPTURE,
  no_auto_possess = TAVIX_NO_AUTO_POSSESS,
  no_dotstar_anchor = TAVIX_NO_DOTSTAR_ANCHOR,
  no_start_opt = TAVIX_NO_START_OPT,
  ucp = TAVIX_UCP,
  invert_greed = TAVIX_INVERT_GREED,
  utf = TAVIX_UTF,
  forbid_backslash_c = TAVIX_FORBID_BACKSLASH_C,
  alt_caret = TAVIX_ALT_CARET,
  verb_name_escapes = TAVIX_VERB_NAME_ESCAPES,
  use_offset_limit = TAVIX_USE_OFFSET_LIMIT,
  free_spacing_more = TAVIX_FREE_SPACING_MORE,
  literal = TAVIX_LITERAL,
  match_invalid_utf = TAVIX_MATCH_INVALID_UTF,
  anchor_end = TAVIX_ANCHOR_END,
  skip_utf_check = TAVIX_SKIP_UTF_CHECK,
  anchor_start = TAVIX_ANCHOR_START,
};
using CompileOptions = OptionSet<CompileOption>;

// Extra compile options, set on a CompileContext.
enum class ExtraOption : uint32_t {
  allow_surrogate_escapes = TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES,
  unknown_escape_literal = TAVIX_EXTRA_UNKNOWN_ESCAPE_LITERAL,
  whole_word = TAVIX_EXTRA_WHOLE_WORD,
  whole_line = TAVIX_EXTRA_WHOLE_LINE,
  backslash_r_is_lf = TAVIX_EXTRA_BACKSLASH_R_IS_LF,
  alt_escapes = TAVIX_EXTRA_ALT_ESCAPES,
  allow_lookaround_bsk = TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK,
  caseless_no_ascii_mix = TAVIX_EXTRA_CASELESS_NO_ASCII_MIX,
  ascii_d = TAVIX_EXTRA_ASCII_D,
  ascii_s = TAVIX_EXTRA_ASCII_S,
  ascii_w = TAVIX_EXTRA_ASCII_W,
  ascii_posix_classes = TAVIX_EXTRA_ASCII_POSIX_CLASSES,
  ascii_posix_digit = TAVIX_EXTRA_ASCII_POSIX_DIGIT,
};
using ExtraOptions = OptionSet<ExtraOption>;

// Options of search, match, search_all, replace and dfa_search.
enum class MatchOption : uint32_t {
  not_begin_line = TAVIX_NOT_BEGIN_LINE,
  not_end_line = TAVIX_NOT_END_LINE,
  not_empty = TAVIX_NOTEMPTY,
  not_empty_at_start = TAVIX_NOTEMPTY_ATSTART,
  partial_fallback = TAVIX_PARTIAL_FALLBACK,  // a partial match only when no complete one
  partial_first = TAVIX_PARTIAL_FIRST,        // a partial match as soon as one is found
  interpret_only = TAVIX_INTERPRET_ONLY,
  anchor_end = TAVIX_ANCHOR_END,
  skip_utf_check = TAVIX_SKIP_UTF_CHECK,
  anchor_start = TAVIX_ANCHOR_START,
  dfa_stop_at_shortest = TAVIX_DFA_STOP_AT_SHORTEST,  // dfa_search only
};
using MatchOptions = OptionSet<MatchOption>;

// Options of replace and replace_all besides the match options.
enum class ReplaceOption : uint32_t {
  rich_syntax = TAVIX_SUBSTITUTE_RICH_SYNTAX,
  empty_for_unset = TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET,
  unset_for_unknown = TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN,
  verbatim = TAVIX_SUBSTITUTE_VERBATIM,
  only_replacements = TAVIX_SUBSTITUTE_ONLY_REPLACEMENTS,
};
using ReplaceOptions = OptionSet<ReplaceOption>;

// The machine-code modes of Pattern::jit_compile.
enum class JitOption : uint32_t {
  complete = TAVIX_JIT_FULL,
  partial_fallback = TAVIX_JIT_PARTIAL_FALLBACK,
  partial_first = TAVIX_JIT_PARTIAL_FIRST,
  bad_utf_ok = TAVIX_JIT_BAD_UTF_OK,
};
using JitOptions = OptionSet<JitOption>;

template <class Option>
constexpr OptionSet<Option> option_or(Option a, Option b) {
  return OptionSet<Option>(a) | OptionSet<Option>(b);
}
constexpr CompileOptions operator|(CompileOption a, CompileOption b) {
  return option_or(a, b);
}
constexpr ExtraOptions operator|(ExtraOption a, ExtraOption b) {
  return option_or(a, b);
}
constexpr MatchOptions operator|(MatchOption a, MatchOption b) {
  return option_or(a, b);
}
constexpr ReplaceOptions operator|(ReplaceOption a, ReplaceOption b) {
  return option_or(a, b);
}
constexpr JitOptions operator|(JitOption a, JitOption b) {
  return option_or(a, b);
}

enum class Newline : uint32_t {
  cr = TAVIX_NL_CR,
  lf = TAVIX_NL_LF,
  crlf = TAVIX_NL_CRLF,
  any = TAVIX_NL_ANY,
  anycrlf = TAVIX_NL_ANYCRLF,
  nul = TAVIX_NL_NUL,
};

// What \R matches.
enum class Bsr : uint32_t { unicode = TAVIX_BSR_UNICODE, anycrlf = TAVIX_BSR_ANYCRLF };

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// A failure: the library's code (a compile error from 101 to 200, or a
// negative TAVIX_RC_ code), the pattern offset of a compile error (npos
// otherwise) and the library's text for the code.
struct Error {
  static constexpr size_t npos = static_cast<size_t>(-1);

  int code = 0;
  size_t offset = npos;
  std::string message;

  Error() = default;
  explicit Error(int error_code, size_t error_offset = npos)
      : code(error_code), offset(error_offset), message(message_of(error_code)) {}

  // The library's text for any code, or "unknown error N".
  static std::string message_of(int error_code) {
    uint8_t buffer[256];
    const int n = tavix_get_error_message_8(error_code, buffer, sizeof buffer);
    if (n < 0) return "unknown error " + std::to_string(error_code);
    return std::string(reinterpret_cast<const char *>(buffer), static_cast<size_t>(n));
  }
};

#if TAVIX_HPP_EXCEPTIONS
// What value() and the throwing constructors throw.
class Exception : public std::runtime_error {
 public:
  explicit Exception(Error error) : std::runtime_error(describe(error)), error_(std::move(error)) {}
  const Error &error() const noexcept { return error_; }

 private:
  static std::string describe(const Error &e) {
    std::string s = "tavix error " + std::to_string(e.code);
    if (e.offset != Error::npos) s += " at offset " + std::to_string(e.offset);
    return s + ": " + e.message;
  }
  Error error_;
};
#endif

namespace detail {
[[noreturn]] inline void fail(const Error &error) {
#if TAVIX_HPP_EXCEPTIONS
  throw Exception(error);
#else
  (void)error;
  std::abort();
#endif
}

inline const uint8_t *units(std::string_view s) {
  static const uint8_t empty[1] = {0};
  return s.data() == nullptr ? empty : reinterpret_cast<const uint8_t *>(s.data());
}
}  // namespace detail

// A T, or the Error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The failure; a default Error (code 0) when there is none.
  const Error &error() const { return error_; }

  T &value() & {
    if (!ok()) detail::fail(error_);
    return *value_;
  }
  const T &value() const & {
    if (!ok()) detail::fail(error_);
    return *value_;
  }
  T &&value() && {
    if (!ok()) detail::fail(error_);
    return std::move(*value_);
  }
  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }
  T &&operator*() && { return std::move(*this).value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

 private:
  std::optional<T> value_;
  Error error_;
};

// Success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT
  // 0 and positive results are successes.
  static Status of(int rc) { return rc < 0 ? Status(Error(rc)) : Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error &error() const { return error_; }
  // Throws (or aborts, with exceptions off) on a failure.
  void check() const {
    if (failed_) detail::fail(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

// Whether this build's JIT produces machine code.
inline bool jit_available() {
  uint32_t yes = 0;
  return tavix_config_8(TAVIX_CFG_JIT, &yes) >= 0 && yes != 0;
}

// The library's version text, e.g. "10.43-DEV 2023-04-14".
inline std::string version() {
  char buffer[64];
  const int n = tavix_config_8(TAVIX_CFG_VERSION, buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

// ---------------------------------------------------------------------------
// Owning handles
// ---------------------------------------------------------------------------

namespace detail {
// A move-only owner of one C object, released with Free.
template <class T, void (*Free)(T *)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T *p) : p_(p) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  Handle(Handle &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      Free(p_);
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Handle() { Free(p_); }
  T *get() const { return p_; }
  T *release() { return std::exchange(p_, nullptr); }

 private:
  T *p_ = nullptr;
};

// The base of the owners of contexts, stacks and match data: the handle,
// the creation result and the setters' shape.
template <class Self, class T, void (*Free)(T *)>
class Owner {
 public:
  T *get() const { return h_.get(); }

 protected:
  // The owner of what a create call returned, or no memory.
  static Result<Self> made(T *p) {
    if (p == nullptr) return Error(TAVIX_RC_NO_MEMORY);
    Self self;
    self.h_ = Handle<T, Free>(p);
    return self;
  }
  // Runs a C setter; an empty owner refuses it.
  template <class F>
  Status set(F f) {
    if (h_.get() == nullptr) return Status(Error(TAVIX_RC_NULL_ARGUMENT));
    return Status::of(f(h_.get()));
  }

 private:
  Handle<T, Free> h_;
};
}  // namespace detail

// Memory functions for every object made with it. Without one (or with an
// empty one) the library uses malloc and free.
class GeneralContext
    : public detail::Owner<GeneralContext, tavix_general_context, tavix_general_context_free_8> {
 public:
  static Result<GeneralContext> create(tavix_allocate_function allocate,
                                       tavix_release_function release, void *data) {
    return made(tavix_general_context_create_8(allocate, release, data));
  }
};

namespace detail {
inline tavix_general_context *general_of(const GeneralContext *g) {
  return g != nullptr ? g->get() : nullptr;
}
}  // namespace detail

// Settings for compiling: newline convention, \R, extra options, limits,
// character tables. An empty context (default-constructed) stands for the
// built-in defaults and refuses setters.
class CompileContext
    : public detail::Owner<CompileContext, tavix_compile_context, tavix_compile_context_free_8> {
 public:
  static Result<CompileContext> create(const GeneralContext *general = nullptr) {
    return made(tavix_compile_context_create_8(detail::general_of(general)));
  }
  Status set_newline(Newline newline) {
    return set([&](tavix_compile_context *c) {
      return tavix_set_newline_8(c, static_cast<uint32_t>(newline));
    });
  }
  Status set_bsr(Bsr bsr) {
    return set(
        [&](tavix_compile_context *c) { return tavix_set_bsr_8(c, static_cast<uint32_t>(bsr)); });
  }
  Status set_extra_options(ExtraOptions extra) {
    return set([&](tavix_compile_context *c) {
      return tavix_set_compile_extra_options_8(c, extra.bits());
    });
  }
  Status set_max_pattern_length(size_t length) {
    return set([&](tavix_compile_context *c) { return tavix_set_max_pattern_length_8(c, length); });
  }
  Status set_parens_nest_limit(uint32_t limit) {
    return set([&](tavix_compile_context *c) { return tavix_set_parens_nest_limit_8(c, limit); });
  }
  Status set_max_varlookbehind(uint32_t limit) {
    return set([&](tavix_compile_context *c) { return tavix_set_max_varlookbehind_8(c, limit); });
  }
  // Tables from tavix_maketables_8; they must outlive every pattern compiled
  // with them. nullptr: the built-in tables.
  Status set_character_tables(const uint8_t *tables) {
    return set([&](tavix_compile_context *c) { return tavix_set_character_tables_8(c, tables); });
  }
};

// A stack for the machine code's backtracking data, for long or deep matches.
class JitStack : public detail::Owner<JitStack, tavix_jit_stack, tavix_jit_stack_free_8> {
 public:
  static Result<JitStack> create(size_t start_size, size_t max_size,
                                 const GeneralContext *general = nullptr) {
    return made(tavix_jit_stack_create_8(start_size, max_size, detail::general_of(general)));
  }
};

// Settings for matching: limits, the offset limit, callouts, a JIT stack.
class MatchContext
    : public detail::Owner<MatchContext, tavix_match_context, tavix_match_context_free_8> {
 public:
  static Result<MatchContext> create(const GeneralContext *general = nullptr) {
    return made(tavix_match_context_create_8(detail::general_of(general)));
  }
  Status set_match_limit(uint32_t limit) {
    return set([&](tavix_match_context *c) { return tavix_set_match_limit_8(c, limit); });
  }
  Status set_depth_limit(uint32_t limit) {
    return set([&](tavix_match_context *c) { return tavix_set_depth_limit_8(c, limit); });
  }
  // In kibibytes.
  Status set_heap_limit(uint32_t limit) {
    return set([&](tavix_match_context *c) { return tavix_set_heap_limit_8(c, limit); });
  }
  // Honoured for patterns compiled with CompileOption::use_offset_limit.
  Status set_offset_limit(size_t limit) {
    return set([&](tavix_match_context *c) { return tavix_set_offset_limit_8(c, limit); });
  }
  Status set_callout(tavix_callout_function callout, void *data) {
    return set([&](tavix_match_context *c) { return tavix_set_callout_8(c, callout, data); });
  }
  // The stack must outlive the matches that use this context.
  Status set_jit_stack(const JitStack &stack) {
    return set([&](tavix_match_context *c) {
      tavix_jit_stack_assign_8(c, nullptr, stack.get());
      return 0;
    });
  }
};

namespace detail {
inline tavix_match_context *context_of(const MatchContext *c) {
  return c != nullptr ? c->get() : nullptr;
}
}  // namespace detail

// A block that receives the offsets of a match; made for a pattern, reused
// by search_all across its matches.
class MatchData : public detail::Owner<MatchData, tavix_match_data, tavix_match_data_free_8> {
 public:
  static Result<MatchData> for_pattern(const tavix_code *code,
                                       const GeneralContext *general = nullptr) {
    return made(tavix_match_data_create_from_pattern_8(code, detail::general_of(general)));
  }
  static Result<MatchData> with_pairs(uint32_t pairs, const GeneralContext *general = nullptr) {
    return made(tavix_match_data_create_8(pairs, detail::general_of(general)));
  }
  uint32_t pair_count() const { return tavix_get_ovector_count_8(get()); }
  const size_t *offsets() const { return tavix_get_ovector_pointer_8(get()); }
};

// ---------------------------------------------------------------------------
// Matches
// ---------------------------------------------------------------------------

// The outcome of one search: no match, a match or a partial match, with its
// groups as views into the subject.
class Match {
 public:
  Match() = default;

  bool matched() const { return !offsets_.empty(); }
  explicit operator bool() const { return matched(); }
  // A partial match (MatchOption::partial_*): group 0 only.
  bool partial() const { return partial_; }

  // Group 0 and one more for each group up to the highest that was set.
  size_t size() const { return offsets_.size() / 2; }

  // Group n, or nullopt when it did not take part (or there is no such
  // group, or no match).
  std::optional<std::string_view> group(size_t n) const {
    if (n >= size() || offsets_[2 * n] == TAVIX_UNSET) return std::nullopt;
    return subject_.substr(offsets_[2 * n], offsets_[2 * n + 1] - offsets_[2 * n]);
  }
  // The group of that name (the first that was set, for a shared name).
  std::optional<std::string_view> group(std::string_view name) const {
    const std::string key(name);
    const uint8_t *first = nullptr;
    const uint8_t *last = nullptr;
    const int entry_size = code_ == nullptr ? -1
                                            : tavix_substring_nametable_scan_8(
                                                  code_, detail::units(key), &first, &last);
    if (entry_size <= 0) return std::nullopt;
    for (const uint8_t *e = first; e <= last; e += entry_size) {
      const size_t number = (size_t{e[0]} << 8) | e[1];
      if (std::optional<std::string_view> g = group(number)) return g;
    }
    return std::nullopt;
  }
  // Group n, or an empty view when it is unset.
  std::string_view operator[](size_t n) const { return group(n).value_or(std::string_view()); }
  std::string_view operator[](std::string_view name) const {
    return group(name).value_or(std::string_view());
  }

  // Offsets of group n in the subject (TAVIX_UNSET when unset). The start
  // can lie after the end when \K moved it.
  size_t start(size_t n = 0) const { return n < size() ? offsets_[2 * n] : TAVIX_UNSET; }
  size_t end(size_t n = 0) const { return n < size() ? offsets_[2 * n + 1] : TAVIX_UNSET; }

  // The last (*MARK) name passed (also after a failed match), if any.
  const std::optional<std::string> &mark() const { return mark_; }

  // Fills a Match from match data after a search that returned rc.
  static Match from(const tavix_code *code, std::string_view subject, tavix_match_data *md,
                    int rc) {
    Match m;
    m.code_ = code;
    m.subject_ = subject;
    if (const uint8_t *mark = tavix_get_mark_8(md)) {
      m.mark_ = std::string(reinterpret_cast<const char *>(mark), mark[-1]);
    }
    if (rc < 0 && rc != TAVIX_RC_PARTIAL) return m;
    const size_t pairs = rc > 0    ? static_cast<size_t>(rc)
                         : rc == 0 ? size_t{tavix_get_ovector_count_8(md)}
                                   : 1;
    const size_t *ov = tavix_get_ovector_pointer_8(md);
    m.offsets_.assign(ov, ov + 2 * pairs);
    m.partial_ = rc == TAVIX_RC_PARTIAL;
    return m;
  }

 private:
  const tavix_code *code_ = nullptr;
  std::string_view subject_;
  std::vector<size_t> offsets_;
  std::optional<std::string> mark_;
  bool partial_ = false;
};

// All matches of the DFA matcher at the first start position that has one,
// longest first.
class DfaMatches {
 public:
  bool matched() const { return !spans_.empty(); }
  explicit operator bool() const { return matched(); }
  bool partial() const { return partial_; }
  size_t size() const { return spans_.size(); }
  std::string_view operator[](size_t i) const {
    return subject_.substr(start_, spans_[i] - start_);
  }
  size_t start() const { return start_; }
  // End offset of match i.
  size_t end(size_t i) const { return spans_[i]; }
  std::string_view longest() const { return (*this)[0]; }
  std::string_view shortest() const { return (*this)[size() - 1]; }

 private:
  friend class Pattern;
  std::string_view subject_;
  size_t start_ = 0;
  std::vector<size_t> spans_;  // end offsets
  bool partial_ = false;
};

class MatchRange;

// ---------------------------------------------------------------------------
// Compiled patterns
// ---------------------------------------------------------------------------

class Pattern {
 public:
  Pattern() = default;

  static Result<Pattern> compile(std::string_view pattern, CompileOptions options = {},
                                 const CompileContext *context = nullptr) {
    int code = 0;
    size_t offset = 0;
    tavix_code *p = tavix_compile_8(detail::units(pattern), pattern.size(), options.bits(), &code,
                                    &offset, context != nullptr ? context->get() : nullptr);
    if (p == nullptr) return Error(code, offset);
    return Pattern(p);
  }
#if TAVIX_HPP_EXCEPTIONS
  // Compiles or throws tavix::Exception.
  explicit Pattern(std::string_view pattern, CompileOptions options = {},
                   const CompileContext *context = nullptr)
      : Pattern(compile(pattern, options, context).value()) {}
#endif

  // Takes ownership of a pattern compiled through the C interface.
  static Pattern adopt(tavix_code *code) {
    return Pattern(code);
  }

  // A copy (without machine code).
  Result<Pattern> clone() const {
    tavix_code *p = tavix_code_copy_8(h_.get());
    if (p == nullptr)
      return Error(h_.get() == nullptr ? TAVIX_RC_NULL_ARGUMENT : TAVIX_RC_NO_MEMORY);
    return Pattern(p);
  }

  bool valid() const {
    return h_.get() != nullptr;
  }
  const tavix_code *get() const {
    return h_.get();
  }
  tavix_code *get() {
    return h_.get();
  }

  // Number of capturing groups.
  uint32_t group_count() const {
    return info(TAVIX_INFO_GROUP_COUNT);
  }
  // The number of a group name; TAVIX_RC_UNKNOWN_SUBSTRING for no such name,
  // TAVIX_RC_AMBIGUOUS_NAME for a name several groups share.
  int group_number(std::string_view name) const {
    const std::string key(name);
    return tavix_substring_number_from_name_8(h_.get(), detail::units(key));
  }
  // The options in force after the pattern's own settings ((*UTF), (?i) at
  // the start, ...).
  CompileOptions effective_options() const {
    return CompileOptions::from_bits(info(TAVIX_INFO_EFFECTIVE_OPTIONS));
  }

  // A match starting anywhere at or after `start`.
  Result<Match> search(std::string_view subject, size_t start = 0, MatchOptions options = {},
                       const MatchContext *context = nullptr) const {
    Result<MatchData> md = MatchData::for_pattern(h_.get());
    if (!md) return md.error();
    return search_with(*md, subject, start, options, context);
  }
  // A match that starts at `start`.
  Result<Match> match(std::string_view subject, size_t start = 0, MatchOptions options = {},
                      const MatchContext *context = nullptr) const {
    return search(subject, start, options | MatchOption::anchor_start, context);
  }
  // A match of the whole subject from `start` to its end.
  Result<Match> full_match(std::string_view subject, size_t start = 0, MatchOptions options = {},
                           const MatchContext *context = nullptr) const {
    return search(subject, start, options | MatchOption::anchor_start | MatchOption::anchor_end,
                  context);
  }
  // search() into caller-owned match data, which a loop can reuse.
  Result<Match> search_with(MatchData &md, std::string_view subject, size_t start = 0,
                            MatchOptions options = {},
                            const MatchContext *context = nullptr) const {
    const int rc = tavix_match_8(h_.get(), detail::units(subject), subject.size(), start,
                                 options.bits(), md.get(), detail::context_of(context));
    if (rc < 0 && rc != TAVIX_RC_NO_MATCH && rc != TAVIX_RC_PARTIAL) return Error(rc);
    return Match::from(h_.get(), subject, md.get(), rc);
  }

  // Every match from `start` on, in order, as a range of Match. After an
  // empty match the next one may not be empty at the same place, and the
  // search then moves on by one character (a CR LF pair counts as one
  // where CR alone is not the newline; a UTF-8 character as one in UTF
  // mode), as replace_all does.
  MatchRange search_all(std::string_view subject, size_t start = 0, MatchOptions options = {},
                        const MatchContext *context = nullptr) const;

  // The subject with the first match (replace) or every match (replace_all)
  // replaced; the replacement's syntax is the library's ($1, ${name}, ...).
  Result<std::string> replace(std::string_view subject, std::string_view replacement,
                              ReplaceOptions replace_options = {}, MatchOptions options = {},
                              size_t start = 0, const MatchContext *context = nullptr) const {
    return substitute(subject, replacement, replace_options.bits() | options.bits(), start,
                      context);
  }
  Result<std::string> replace_all(std::string_view subject, std::string_view replacement,
                                  ReplaceOptions replace_options = {}, MatchOptions options = {},
                                  size_t start = 0, const MatchContext *context = nullptr) const {
    return substitute(subject, replacement,
                      replace_options.bits() | options.bits() | TAVIX_SUBSTITUTE_ALL, start,
                      context);
  }

  // Machine code for the modes asked for; search() then uses it unless
  // MatchOption::interpret_only is given. Must not overlap any other use of
  // this pattern.
  Status jit_compile(JitOptions modes = JitOption::complete) {
    return Status::of(tavix_jit_compile_8(h_.get(), modes.bits()));
  }
  bool has_jit_code() const {
    size_t size = 0;  // this item is a size_t, not a uint32_t
    return tavix_pattern_info_8(h_.get(), TAVIX_INFO_JIT_CODE_SIZE, &size) == 0 && size != 0;
  }

  // The DFA matcher: every match at the first start position that has one.
  Result<DfaMatches> dfa_search(std::string_view subject, size_t start = 0,
                                MatchOptions options = {},
                                const MatchContext *context = nullptr) const {
    std::vector<int32_t> workspace(256);
    uint32_t pairs = 16;
    for (;;) {
      Result<MatchData> md = MatchData::with_pairs(pairs);
      if (!md) return md.error();
      const int rc = tavix_dfa_match_8(h_.get(), detail::units(subject), subject.size(), start,
                                       options.bits(), md->get(), detail::context_of(context),
                                       workspace.data(), workspace.size());
      if (rc == TAVIX_RC_DFA_WORKSPACE_FULL && workspace.size() < (size_t{1} << 24)) {
        workspace.resize(workspace.size() * 4);
        continue;
      }
      if (rc == 0 && pairs < 65535) {  // more matches than pairs
        pairs = pairs > 16383 ? 65535 : pairs * 4;
        continue;
      }
      DfaMatches result;
      result.subject_ = subject;
      if (rc == TAVIX_RC_NO_MATCH) return result;
      if (rc < 0 && rc != TAVIX_RC_PARTIAL) return Error(rc);
      const size_t *ov = md->offsets();
      const size_t n = rc > 0 ? static_cast<size_t>(rc) : rc == 0 ? size_t{pairs} : 1;
      result.start_ = ov[0];
      result.partial_ = rc == TAVIX_RC_PARTIAL;
      for (size_t i = 0; i < n; ++i) result.spans_.push_back(ov[2 * i + 1]);
      return result;
    }
  }

 private:
  explicit Pattern(tavix_code *p) : h_(p) {}

  uint32_t info(uint32_t what) const {
    uint32_t value = 0;
    return tavix_pattern_info_8(h_.get(), what, &value) == 0 ? value : 0;
  }

  Result<std::string> substitute(std::string_view subject, std::string_view replacement,
                                 uint32_t options, size_t start,
                                 const MatchContext *context) const {
    std::string out(subject.size() + replacement.size() + 64, '\0');
    for (int round = 0; round < 2; ++round) {
      size_t length = out.size() + 1;  // room for the terminating NUL
      const int rc =
          tavix_substitute_8(h_.get(), detail::units(subject), subject.size(), start,
                             options | TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH, nullptr,
                             detail::context_of(context), detail::units(replacement),
                             replacement.size(), reinterpret_cast<uint8_t *>(&out[0]), &length);
      if (rc >= 0) {
        out.resize(length);
        return out;
      }
      if (rc != TAVIX_RC_NO_MEMORY || length == TAVIX_UNSET) return Error(rc, length);
      out.resize(length);  // the length needed, without the NUL
    }
    return Error(TAVIX_RC_NO_MEMORY);
  }

  detail::Handle<tavix_code, tavix_code_free_8> h_;
};

// The matches of Pattern::search_all. Iterating stops at the last match or
// at an error, which error() then holds; with exceptions on, an error also
// throws tavix::Exception from the iterator. With a partial-match option a
// partial match (Match::partial()) is the last one reported.
class MatchRange {
 public:
  class iterator {
   public:
    using value_type = Match;
    using reference = const Match &;
    using pointer = const Match *;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    iterator() = default;
    reference operator*() const { return range_->current_; }
    pointer operator->() const { return &range_->current_; }
    iterator &operator++() {
      range_->advance();
      if (range_->done_) range_ = nullptr;
      return *this;
    }
    bool operator==(const iterator &other) const { return range_ == other.range_; }
    bool operator!=(const iterator &other) const { return range_ != other.range_; }

   private:
    friend class MatchRange;
    explicit iterator(MatchRange *range) : range_(range) {}
    MatchRange *range_ = nullptr;
  };

  // Starts the search; a range can be iterated once.
  iterator begin() {
    if (!started_) {
      started_ = true;
      advance();
    }
    return iterator(done_ ? nullptr : this);
  }
  iterator end() { return iterator(); }

  // Why the iteration stopped early; code 0 when it did not.
  const Error &error() const { return error_; }

 private:
  friend class Pattern;
  MatchRange(const Pattern &pattern, std::string_view subject, size_t start, MatchOptions options,
             const MatchContext *context)
      : pattern_(&pattern),
        subject_(subject),
        offset_(start),
        options_(options),
        context_(context) {
    Result<MatchData> md = MatchData::for_pattern(pattern.get());
    if (md) {
      md_ = std::move(*md);
    } else {
      error_ = md.error();
    }
    uint32_t value = 0;
    if (tavix_pattern_info_8(pattern.get(), TAVIX_INFO_NEWLINE_CONVENTION, &value) == 0) {
      crlf_is_one_ = value != TAVIX_NL_CR && value != TAVIX_NL_LF;
    }
    utf_ = pattern.effective_options().has(CompileOption::utf);
  }

  void stop_with(Error error) {
    error_ = std::move(error);
    done_ = true;
#if TAVIX_HPP_EXCEPTIONS
    throw Exception(error_);
#endif
  }

  // One character on from offset_.
  void step() {
    const size_t from = offset_++;
    if (subject_[from] == '\r' && crlf_is_one_ && offset_ < subject_.size() &&
        subject_[offset_] == '\n') {
      ++offset_;
    } else if (utf_) {
      while (offset_ < subject_.size() && (static_cast<uint8_t>(subject_[offset_]) & 0xC0) == 0x80)
        ++offset_;
    }
  }

  void advance() {
    if (done_) return;
    if (last_) {
      done_ = true;
      return;
    }
    if (md_.get() == nullptr) return stop_with(error_);
    for (;;) {
      const MatchOptions options =
          retry_ ? options_ | MatchOption::not_empty_at_start | MatchOption::anchor_start
                 : options_;
      Result<Match> r = pattern_->search_with(md_, subject_, offset_, options, context_);
      if (!r) return stop_with(r.error());
      Match m = std::move(*r);
      if (m.partial()) {
        // The subject ends inside a possible match: it is the last one.
        current_ = std::move(m);
        last_ = true;
        return;
      }
      if (!m.matched()) {
        if (!retry_ || offset_ >= subject_.size()) {
          done_ = true;
          return;
        }
        // No non-empty match where the last empty one was: one character on.
        retry_ = false;
        step();
        continue;
      }
      // A match that ends before the search started (\K in a lookahead)
      // would make no progress.
      if (m.end() < offset_) return stop_with(Error(TAVIX_RC_BAD_START_OR_END));
      if (have_last_ && m.start() == last_start_ && m.end() == last_end_) {
        // The same empty match again (a lookbehind can give it from a
        // later offset): look for a non-empty one here instead.
        if (m.start() != m.end() || retry_)
          return stop_with(Error(TAVIX_RC_DUPLICATE_SUBSTITUTION));
        retry_ = true;
        continue;
      }
      have_last_ = true;
      last_start_ = m.start();
      last_end_ = m.end();
      offset_ = m.end();
      retry_ = m.start() == m.end();
      current_ = std::move(m);
      return;
    }
  }

  const Pattern *pattern_;
  std::string_view subject_;
  size_t offset_;
  MatchOptions options_;
  const MatchContext *context_;
  MatchData md_;
  Match current_;
  Error error_;
  bool crlf_is_one_ = false;
  bool utf_ = false;
  bool started_ = false;
  bool done_ = false;
  bool retry_ = false;  // the last match was empty: next, a non-empty one here
  bool last_ = false;   // the current match was partial: nothing follows it
  bool have_last_ = false;
  size_t last_start_ = 0, last_end_ = 0;
};

inline MatchRange Pattern::search_all(std::string_view subject, size_t start, MatchOptions options,
                                      const MatchContext *context) const {
  return MatchRange(*this, subject, start, options, context);
}

}  // namespace tavix

#endif  // TAVIX_HPP
