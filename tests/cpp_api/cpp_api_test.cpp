// SPDX-License-Identifier: BSD-3-Clause
// tavix.hpp as a program sees it: compile errors, groups by number and
// name, anchoring, iteration with the empty-match advance, replacement,
// JIT and DFA calls, contexts, and that the owning types free what they
// own. Built twice, with exceptions and without.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavix.hpp"

namespace {

using tavix::CompileOption;
using tavix::MatchOption;
using tavix::Pattern;
using Spans = std::vector<std::pair<size_t, size_t>>;

Pattern compile(std::string_view pattern, tavix::CompileOptions options = {}) {
  tavix::Result<Pattern> p = Pattern::compile(pattern, options);
  EXPECT_TRUE(p.ok()) << pattern << ": " << p.error().message;
  return p.ok() ? std::move(p).value() : Pattern();
}

Spans spans_of(tavix::MatchRange range) {
  Spans spans;
  for (const tavix::Match &m : range) spans.emplace_back(m.start(), m.end());
  EXPECT_EQ(range.error().code, 0) << range.error().message;
  return spans;
}

static_assert(!std::is_copy_constructible_v<Pattern>);
static_assert(!std::is_copy_assignable_v<tavix::MatchData>);
static_assert(std::is_nothrow_move_constructible_v<Pattern>);
static_assert(std::is_nothrow_move_assignable_v<tavix::MatchContext>);
static_assert((CompileOption::utf | CompileOption::ucp).has(CompileOption::ucp));
static_assert((MatchOption::not_empty | MatchOption::anchor_start).bits() ==
              (TAVIX_NOTEMPTY | TAVIX_ANCHOR_START));
static_assert(!tavix::CompileOptions().has(CompileOption::utf));

TEST(CppApi, CompileErrorsCarryCodeOffsetAndMessage) {
  struct Row {
    const char *pattern;
    int code;
    size_t offset;
    const char *message;
  } rows[] = {
      {"a(b", TAVIX_CERR_MISSING_CLOSE_PAREN, 3, "missing closing parenthesis"},
      {"x{2,1}", TAVIX_CERR_QUANTIFIER_OUT_OF_ORDER, 5, nullptr},
      {"ab)", TAVIX_CERR_UNMATCHED_CLOSE_PAREN, 2, nullptr},
  };
  for (const Row &r : rows) {
    tavix::Result<Pattern> p = Pattern::compile(r.pattern);
    ASSERT_FALSE(p.ok()) << r.pattern;
    EXPECT_EQ(p.error().code, r.code) << r.pattern;
    EXPECT_EQ(p.error().offset, r.offset) << r.pattern;
    EXPECT_EQ(p.error().message, tavix::Error::message_of(r.code));
    if (r.message != nullptr) {
      EXPECT_EQ(p.error().message, r.message);
    }
  }
  // A pattern with a NUL in it is compiled with its length.
  Pattern nul = compile(std::string_view("a\0b", 3));
  EXPECT_TRUE(nul.search(std::string_view("xa\0b", 4)).value().matched());
  EXPECT_EQ(tavix::Error::message_of(12345), "unknown error 12345");
#if TAVIX_HPP_EXCEPTIONS
  try {
    Pattern bad("a(b");
    ADD_FAILURE() << "no exception";
  } catch (const tavix::Exception &e) {
    EXPECT_EQ(e.error().code, TAVIX_CERR_MISSING_CLOSE_PAREN);
    EXPECT_EQ(e.error().offset, 3u);
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos);
  }
  EXPECT_THROW(Pattern::compile("(").value(), tavix::Exception);
#endif
}

TEST(CppApi, GroupsByNumberAndName) {
  Pattern date = compile(R"((?<year>\d{4})-(?<month>\d\d)(?:-(?<day>\d\d))?)");
  EXPECT_EQ(date.group_count(), 3u);
  EXPECT_EQ(date.group_number("month"), 2);
  EXPECT_EQ(date.group_number("week"), TAVIX_RC_UNKNOWN_SUBSTRING);
  const std::string subject = "due 2024-05, not 1999";
  tavix::Match m = date.search(subject).value();
  ASSERT_TRUE(m);
  EXPECT_EQ(m[0], "2024-05");
  EXPECT_EQ(m.start(), 4u);
  EXPECT_EQ(m.end(), 11u);
  EXPECT_EQ(m.group("year"), std::optional<std::string_view>("2024"));
  EXPECT_EQ(m["month"], "05");
  EXPECT_EQ(m.group("day"), std::nullopt);  // did not take part
  EXPECT_EQ(m.group(3), std::nullopt);
  EXPECT_EQ(m.group(9), std::nullopt);  // no such group
  EXPECT_EQ(m.group("week"), std::nullopt);
  EXPECT_EQ(m.start(3), TAVIX_UNSET);
  // The views point into the caller's subject.
  EXPECT_EQ(m[0].data(), subject.data() + 4);

  // A name several groups share gives the one that was set.
  Pattern shared = compile(R"((?J)(?:(?<n>a)|(?<n>b))x)");
  EXPECT_EQ(shared.search("bx").value()["n"], "b");
  EXPECT_EQ(shared.group_number("n"), TAVIX_RC_AMBIGUOUS_NAME);

  // No match: an empty Match, with the last mark passed.
  tavix::Match none = compile("(*MARK:here)x", CompileOption::no_start_opt).search("y").value();
  EXPECT_FALSE(none);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none[0], "");
  EXPECT_EQ(none.mark(), std::optional<std::string>("here"));
}

TEST(CppApi, SearchMatchAndFullMatchAnchoring) {
  Pattern p = compile("b+");
  struct Row {
    int kind;  // 0 search, 1 match, 2 full_match
    const char *subject;
    size_t start;
    bool matched;
  } rows[] = {
      {0, "abb", 0, true},   {1, "abb", 0, false}, {1, "abb", 1, true},
      {2, "abba", 1, false}, {2, "abb", 1, true},  {0, "aaa", 0, false},
  };
  for (const Row &r : rows) {
    tavix::Result<tavix::Match> m = r.kind == 0   ? p.search(r.subject, r.start)
                                    : r.kind == 1 ? p.match(r.subject, r.start)
                                                  : p.full_match(r.subject, r.start);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->matched(), r.matched) << r.kind << " " << r.subject << " " << r.start;
  }
  // A start beyond the subject is an error, not a failed match.
  tavix::Result<tavix::Match> bad = p.search("ab", 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, TAVIX_RC_BAD_OFFSET);
  // A partial match reports group 0 only.
  tavix::Match partial = compile("abc").search("xab", 0, MatchOption::partial_first).value();
  EXPECT_TRUE(partial.partial());
  EXPECT_EQ(partial[0], "ab");
}

TEST(CppApi, SearchAllAdvancesOverEmptyMatches) {
  struct Row {
    const char *pattern;
    std::string subject;
    Spans spans;
  } rows[] = {
      {"x*", "axb", {{0, 0}, {1, 2}, {2, 2}, {3, 3}}},
      {"\\d+", "a1b22c333", {{1, 2}, {3, 5}, {6, 9}}},
      {"", "ab", {{0, 0}, {1, 1}, {2, 2}}},
      // A CR LF pair is one step where CR alone is not the newline.
      {"(*CRLF)", "a\r\nb", {{0, 0}, {1, 1}, {3, 3}, {4, 4}}},
      {"(*ANYCRLF)", "\r\n", {{0, 0}, {2, 2}}},
      {"(*LF)", "\r\n", {{0, 0}, {1, 1}, {2, 2}}},
      // A UTF-8 character is one step in UTF mode, its bytes otherwise.
      {"(*UTF)", "\xC3\xA9!", {{0, 0}, {2, 2}, {3, 3}}},
      {"", "\xC3\xA9", {{0, 0}, {1, 1}, {2, 2}}},
      {"(?=b)|b", "abb", {{1, 1}, {1, 2}, {2, 2}, {2, 3}}},
      {"z", "abc", {}},
  };
  for (const Row &r : rows) {
    Pattern p = compile(r.pattern);
    EXPECT_EQ(spans_of(p.search_all(r.subject)), r.spans) << r.pattern;
    // The same matches as global replacement: put the pieces together.
    std::string rebuilt;
    size_t at = 0;
    for (const tavix::Match &m : p.search_all(r.subject)) {
      rebuilt += r.subject.substr(at, m.start() - at) + "<" + std::string(m[0]) + ">";
      at = m.end();
    }
    rebuilt += r.subject.substr(at);
    EXPECT_EQ(rebuilt, p.replace_all(r.subject, "<$0>").value()) << r.pattern;
  }
  // From a start offset, with match options.
  Pattern digits = compile("\\d");
  EXPECT_EQ(spans_of(digits.search_all("1a2b3", 1)), (Spans{{2, 3}, {4, 5}}));
  EXPECT_EQ(spans_of(compile("^\\w").search_all("ab\ncd", 0, MatchOption::not_begin_line)),
            Spans{});
  // A partial match at the subject's end is the last one reported.
  std::vector<bool> partial;
  Pattern abc = compile("abc");
  for (const tavix::Match &m : abc.search_all("xabcxab", 0, MatchOption::partial_first)) {
    partial.push_back(m.partial());
    EXPECT_EQ(m[0], std::string_view("abc").substr(0, m.end() - m.start()));
  }
  EXPECT_EQ(partial, (std::vector<bool>{false, true}));
}

TEST(CppApi, SearchAllStopsAtAnError) {
  // The lookahead keeps the automaton out: the interpreter runs away.
  Pattern runaway = compile("(?=a)(a+)+$");
  tavix::MatchContext context = tavix::MatchContext::create().value();
  ASSERT_TRUE(context.set_match_limit(1000).ok());
  const std::string subject = "ok aaaaaaaaaaaaaaaaaaaaaaaaaaab";
  Pattern words = compile("\\w+");
  tavix::MatchRange range = words.search_all(subject, 0, {}, &context);
  size_t seen = 0;
  for (const tavix::Match &m : range) seen += m[0].size();
  EXPECT_EQ(seen, 2u + 28u);
  EXPECT_EQ(range.error().code, 0);

  tavix::MatchRange failing = runaway.search_all(subject, 0, {}, &context);
#if TAVIX_HPP_EXCEPTIONS
  EXPECT_THROW(failing.begin(), tavix::Exception);
#else
  EXPECT_TRUE(failing.begin() == failing.end());
#endif
  EXPECT_EQ(failing.error().code, TAVIX_RC_MATCH_LIMIT);
}

TEST(CppApi, Replacement) {
  Pattern kv = compile(R"((?<key>\w+)=(?<value>\w*))");
  struct Row {
    bool all;
    const char *replacement;
    tavix::ReplaceOptions options;
    std::string want;
  } rows[] = {
      {false, "$2:$1", {}, "b:a c=d"},
      {true, "${value}:${key}", {}, "b:a d:c"},
      {true, "[${value:-none}]", tavix::ReplaceOption::rich_syntax, "[b] [d]"},
      {true, "$1", tavix::ReplaceOption::verbatim, "$1 $1"},
      {true, "<$0>", tavix::ReplaceOption::only_replacements, "<a=b><c=d>"},
  };
  for (const Row &r : rows) {
    tavix::Result<std::string> out = r.all ? kv.replace_all("a=b c=d", r.replacement, r.options)
                                           : kv.replace("a=b c=d", r.replacement, r.options);
    ASSERT_TRUE(out.ok()) << r.replacement << ": " << out.error().message;
    EXPECT_EQ(*out, r.want) << r.replacement;
  }
  // Output far longer than the first guess.
  const std::string wide(5000, 'w');
  EXPECT_EQ(compile("x").replace_all("xxx", wide).value(), wide + wide + wide);
  EXPECT_EQ(compile("x").replace_all("", "y").value(), "");
  // A bad replacement: its code and the offset in the replacement.
  tavix::Result<std::string> bad = kv.replace("a=b", "${key");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, TAVIX_RC_REPLACEMENT_MISSING_BRACE);
  EXPECT_EQ(bad.error().offset, 5u);
  EXPECT_EQ(kv.replace_all("a=b", "$9").error().code, TAVIX_RC_UNKNOWN_SUBSTRING);
}

TEST(CppApi, JitOnRequest) {
  Pattern p = compile("(\\w+)@(\\w+)");
  tavix::Status s = p.jit_compile();
  if (tavix::jit_available()) {
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_TRUE(p.has_jit_code());
  } else {
    EXPECT_EQ(s.error().code, TAVIX_RC_BAD_JIT_OPTION);
    EXPECT_FALSE(p.has_jit_code());
  }
  // Machine code or not, the results are the interpreter's.
  tavix::Match jit = p.search("mail ann@host now").value();
  tavix::Match interpreted = p.search("mail ann@host now", 0, MatchOption::interpret_only).value();
  EXPECT_EQ(jit[1], "ann");
  EXPECT_EQ(jit[2], interpreted[2]);
  EXPECT_EQ(Pattern().jit_compile().error().code, TAVIX_RC_NULL_ARGUMENT);
}

TEST(CppApi, DfaAllMatches) {
  Pattern tags = compile("<.*>");
  tavix::DfaMatches all = tags.dfa_search("x <a><b> y").value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.start(), 2u);
  EXPECT_EQ(all.longest(), "<a><b>");
  EXPECT_EQ(all.shortest(), "<a>");
  EXPECT_FALSE(tags.dfa_search("none").value().matched());
  // More matches than the first match data holds, and a deep workspace.
  const std::string many(300, 'a');
  tavix::DfaMatches runs = compile("a+", CompileOption::no_auto_possess).dfa_search(many).value();
  EXPECT_EQ(runs.size(), 300u);
  EXPECT_EQ(runs.shortest(), "a");
  // Items the DFA matcher does not run are an error.
  EXPECT_EQ(compile("(a)\\1").dfa_search("aa").error().code, TAVIX_RC_DFA_UNSUPPORTED_ITEM);
}

TEST(CppApi, Contexts) {
  // An empty context refuses setters rather than crash.
  tavix::CompileContext none;
  EXPECT_EQ(none.set_newline(tavix::Newline::crlf).error().code, TAVIX_RC_NULL_ARGUMENT);
  tavix::MatchContext no_match_context;
  EXPECT_FALSE(no_match_context.set_match_limit(5).ok());

  tavix::CompileContext crlf = tavix::CompileContext::create().value();
  ASSERT_TRUE(crlf.set_newline(tavix::Newline::crlf).ok());
  EXPECT_EQ(crlf.set_newline(static_cast<tavix::Newline>(9)).error().code, TAVIX_RC_BAD_DATA);
  tavix::Result<Pattern> line_end = Pattern::compile("a$", CompileOption::line_anchors, &crlf);
  ASSERT_TRUE(line_end.ok());
  EXPECT_FALSE(line_end->search("a\nb").value().matched());
  EXPECT_TRUE(line_end->search("a\r\nb").value().matched());

  tavix::CompileContext words = tavix::CompileContext::create().value();
  ASSERT_TRUE(words.set_extra_options(tavix::ExtraOption::whole_word).ok());
  EXPECT_EQ(spans_of(Pattern::compile("cat", {}, &words)->search_all("cat concat cat")),
            (Spans{{0, 3}, {11, 14}}));
}

// Counts the blocks the library takes and gives back through a general
// context.
struct Counter {
  int live = 0;
  int total = 0;
};
void *counted_allocate(size_t size, void *data) {
  auto *c = static_cast<Counter *>(data);
  ++c->live;
  ++c->total;
  return std::malloc(size);
}
void counted_release(void *block, void *data) {
  if (block == nullptr) return;
  --static_cast<Counter *>(data)->live;
  std::free(block);
}

TEST(CppApi, OwnersReleaseWhatTheyOwn) {
  Counter counter;
  {
    tavix::GeneralContext general =
        tavix::GeneralContext::create(counted_allocate, counted_release, &counter).value();
    tavix::CompileContext cc = tavix::CompileContext::create(&general).value();
    tavix::MatchContext mc = tavix::MatchContext::create(&general).value();
    Pattern p = Pattern::compile("(\\w)(\\d)", {}, &cc).value();
    Pattern moved = std::move(p);
    EXPECT_FALSE(p.valid());  // NOLINT: a moved-from owner is empty
    Pattern copy = moved.clone().value();
    tavix::MatchData md = tavix::MatchData::for_pattern(copy.get(), &general).value();
    EXPECT_EQ(md.pair_count(), 3u);
    EXPECT_TRUE(copy.search_with(md, "a1", 0, {}, &mc).value().matched());
    Pattern other = Pattern::compile("x", {}, &cc).value();
    other = std::move(moved);  // frees the pattern "x"
    EXPECT_EQ(other.search("..b2").value()[0], "b2");
    EXPECT_GT(counter.live, 0);
  }
  EXPECT_GT(counter.total, 4);
  EXPECT_EQ(counter.live, 0);
}

TEST(CppApi, UtfAndAdoptedPatterns) {
  Pattern letters = compile("\\p{L}+", CompileOption::utf);
  EXPECT_TRUE(letters.effective_options().has(CompileOption::utf));
  EXPECT_EQ(letters.search("12 \xCE\xB1\xCE\xB2 3").value()[0], "\xCE\xB1\xCE\xB2");
  EXPECT_EQ(letters.search("\xFF").error().code, TAVIX_RC_UTF8_BYTE_FE_FF);

  int code = 0;
  size_t offset = 0;
  tavix_code *raw =
      tavix_compile_8(reinterpret_cast<const uint8_t *>("b"), 1, 0, &code, &offset, nullptr);
  Pattern adopted = Pattern::adopt(raw);
  EXPECT_EQ(adopted.get(), raw);
  EXPECT_EQ(adopted.search("ab").value().start(), 1u);
  EXPECT_FALSE(tavix::version().empty());
}

}  // namespace
