// SPDX-License-Identifier: BSD-3-Clause
// Both optimisation passes only ever make matching faster: for many random
// patterns over a small alphabet and random subjects, matching with the
// passes gives exactly what matching without them gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optim_helpers.h"
#include "support/test_rng.h"

namespace tavix::test {
namespace {

class PatternMaker {
 public:
  explicit PatternMaker(uint32_t seed) : rng_(seed) {}

  std::string pattern() {
    groups_ = 0;
    return alternation(0);
  }

  std::string subject(bool with_cr) {
    static const char *const units[] = {
        "a", "b", "A", "1", " ", "\n", "\r", "k", "\xC3\xA9", "\xE2\x84\xAA", "_"};
    std::string s;
    const int n = pick(9);
    for (int i = 0; i < n; ++i) {
      const int u = pick(i % 3 == 0 ? 11 : 7);
      s += u == 6 && !with_cr ? "a" : units[u];
    }
    return s;
  }

  int pick(int n) { return static_cast<int>(rng_.below(static_cast<uint32_t>(n))); }

  // A pattern of a shape the start plan's shortcuts apply to: an
  // alternation of literal words, a leading unbounded repeat, a literal run
  // inside, or \b and a word unit, each with a random tail.
  std::string shortcut_pattern(std::vector<std::string> *words) {
    groups_ = 0;
    static const char *const repeats[] = {
        "\\w+",     "[a-c]*",    "a+",         "\\d{2,}", "[^b]+",    "\\S+?",
        "(?i)k*",   "\\W+",      ".+",         "b*+",     "(\\w+)",   "(a+ )",
        "(?:k*1)+", "(?>[ab]+)", "(\\S+ ){2}", "\\p{L}+", "\\P{Xan}", "(\\p{Ll}+?)"};
    words->clear();
    for (int n = 1 + pick(5); n > 0; n--) words->push_back(word());
    switch (pick(4)) {
      case 0: {
        std::string s = pick(3) == 0 ? "(?i)" : "";
        s += pick(2) == 0 ? "(?:" : "(";
        for (size_t i = 0; i < words->size(); i++) s += (i > 0 ? "|" : "") + (*words)[i];
        s += ")";
        return pick(2) == 0 ? s : s + sequence(1);
      }
      case 1: {
        const int r = pick(18);
        std::string s = std::string(repeats[r]) + (pick(4) == 0 ? "" : sequence(1));
        if (repeats[r][0] == '(' && repeats[r][1] != '?' && pick(3) == 0) s += "\\1";
        return s + (*words)[0];
      }
      case 3: {
        // \b and a word unit, then anything (a back reference included).
        static const char *const heads[] = {"(\\w+)", "\\w+", "(?:ab|k)", "[ak]\\w*", "(?i)a"};
        static const char *const tails[] = {"", "(?= )", "\\s+", "\\b", "(?=ab|1)", "(?=k)a"};
        const int head = pick(5);
        std::string s = std::string("\\b") + heads[head] + tails[pick(6)];
        if (head == 0 && pick(2) == 0) s += "\\s*\\1";
        return s + (pick(2) == 0 ? sequence(1) : (*words)[0]);
      }
      default:
        return sequence(1) + (*words)[0] + (pick(2) == 0 ? sequence(1) : "");
    }
  }

  // A longer subject (the shortcuts start after 64 units) that holds some of
  // the words.
  std::string long_subject(const std::vector<std::string> &words) {
    std::string s;
    while (s.size() < 70 + static_cast<size_t>(pick(100))) {
      if (pick(12) == 0)
        s += words[static_cast<size_t>(pick(static_cast<int>(words.size())))];
      else
        s += subject(true).substr(0, 3);
    }
    return s;
  }

 private:
  std::string word() {
    static const char *const units[] = {"a", "b", "k", "A", "1", " ", "\xC3\xA9", "ab", "\n"};
    std::string w;
    for (int n = 2 + pick(4); n > 0; n--) w += units[pick(9)];
    return w;
  }

  std::string alternation(int depth) {
    std::string s = sequence(depth);
    while (pick(4) == 0) s += "|" + sequence(depth);
    return s;
  }

  std::string sequence(int depth) {
    std::string s;
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) s += item(depth);
    return s;
  }

  std::string item(int depth) {
    static const char *const atoms[] = {
        "a",           "b",        "1",       " ",
        "\\n",         "[ab]",     "[^a]",    "[a1]",
        "[^\\s]",      "\\d",      "\\D",     "\\s",
        "\\S",         "\\w",      "\\W",     ".",
        "\\R",         "\\h",      "\\v",     "A",
        "k",           "(?i:k)",   "\\x{e9}", "\\p{L}",
        "\\p{Xwd}",    "\\P{Xsp}", "\\p{Nd}", "[\\x{100}-\\x{3000}a]",
        "[^\\x{e9}b]", "\\x{212A}"};
    constexpr int ATOMS = 30;
    static const char *const anchors[] = {"^", "$", "\\b", "\\B", "\\z", "\\Z", "\\A"};
    static const char *const quantifiers[] = {"*", "+", "?", "{0,2}", "{1,3}", "{2}", "{2,}"};
    static const char *const kinds[] = {"", "?", "+"};
    std::string atom;
    const int choice = pick(depth < 3 ? 10 : 6);
    if (choice < 4) {
      atom = atoms[pick(ATOMS)];
    } else if (choice == 4) {
      return anchors[pick(7)];
    } else if (choice == 5) {
      if (groups_ > 0 && pick(2) == 0) {
        atom = "\\" + std::to_string(1 + pick(groups_));
      } else if (groups_ > 0 && pick(3) == 0) {
        atom = "(?" + std::to_string(1 + pick(groups_)) + ")";
      } else if (groups_ > 0 && pick(2) == 0) {
        atom = "(?(" + std::to_string(1 + pick(groups_)) + ")" + sequence(depth + 1) + "|" +
               sequence(depth + 1) + ")";
      } else {
        atom = atoms[pick(ATOMS)];
      }
    } else if (choice == 6) {
      ++groups_;
      atom = "(" + alternation(depth + 1) + ")";
    } else if (choice == 7) {
      static const char *const opens[] = {"(?:", "(?>", "(?=", "(?!", "(*sr:"};
      atom = opens[pick(5)] + alternation(depth + 1) + ")";
    } else if (choice == 8) {
      static const char *const behinds[] = {"(?<=a)", "(?<!b)", "(?<=\\s)", "(?<!a|1)"};
      return behinds[pick(4)];
    } else {
      atom = "(?:" + alternation(depth + 1) + ")";
    }
    if (pick(2) == 0) atom += std::string(quantifiers[pick(7)]) + kinds[pick(3)];
    return atom;
  }

  tavix::testing::TestRng rng_;
  int groups_ = 0;
};

struct Variant {
  const char *name;
  uint32_t options;
};

// Compiles `count` random patterns with and without the passes and compares
// the results over random subjects. With `conventions`, each pattern starts
// with a newline item and each match takes a random match option; the
// subjects then hold no CR, because under the CR LF conventions a pattern
// that starts with .* and can match LF explicitly may match from between a
// CR and its LF only when the start-of-line shortcut is off. Partial
// matching is left out: there the start-of-match shortcuts pass over
// positions whose attempts could only have ended in a partial match through
// an assertion that looked ahead.
void check_passes(uint32_t seed, int count, bool conventions) {
  constexpr uint32_t OFF = TAVIX_NO_AUTO_POSSESS | TAVIX_NO_START_OPT;
  const uint32_t modes[] = {0, TAVIX_IGNORE_CASE, TAVIX_LINE_ANCHORS, TAVIX_UTF,
                            TAVIX_UTF | TAVIX_UCP | TAVIX_IGNORE_CASE};
  static const char *const newlines[] = {"(*CR)",      "(*CRLF)", "(*ANY)",
                                         "(*ANYCRLF)", "(*NUL)",  "(*LF)"};
  const uint32_t match_options[] = {0,
                                    TAVIX_NOTEMPTY,
                                    TAVIX_NOTEMPTY_ATSTART,
                                    TAVIX_NOT_BEGIN_LINE,
                                    TAVIX_NOT_END_LINE,
                                    TAVIX_ANCHOR_START,
                                    TAVIX_ANCHOR_END};
  const Variant variants[] = {
      {"both passes", 0},
      {"auto-possessification only", TAVIX_NO_START_OPT},
      {"study only", TAVIX_NO_AUTO_POSSESS},
  };
  PatternMaker maker(seed);
  int compiled = 0, failures = 0;
  for (int i = 0; i < count && failures < 10; ++i) {
    std::string pattern = maker.pattern();
    if (conventions) pattern = newlines[maker.pick(6)] + pattern;
    const uint32_t mode = modes[maker.pick(5)];
    const uint32_t mopt = conventions ? match_options[maker.pick(7)] : 0;
    const CodePtr plain = compile(pattern, mode | OFF);
    if (plain == nullptr) continue;
    ++compiled;
    std::vector<std::string> subjects;
    for (int k = 0; k < 8; ++k) subjects.push_back(maker.subject(!conventions));
    for (const Variant &v : variants) {
      const CodePtr code = compile(pattern, mode | v.options);
      ASSERT_NE(code, nullptr) << pattern;
      for (const std::string &subject : subjects) {
        for (const size_t start : {size_t{0}, size_t{1}}) {
          if (start > subject.size()) continue;
          const MatchResult want = match(plain.get(), subject, mopt, start);
          // A search that runs into a limit without the shortcuts may end
          // sooner with them.
          if (want.rc < TAVIX_RC_NO_MATCH) continue;
          const MatchResult got = match(code.get(), subject, mopt, start);
          if (!(want == got)) {
            ++failures;
            ADD_FAILURE() << v.name << ": /" << pattern << "/ options 0x" << std::hex << mode
                          << " match options 0x" << mopt << std::dec << " subject \"" << subject
                          << "\" start " << start << ": rc " << got.rc << " instead of " << want.rc
                          << "\n"
                          << listing(code.get());
          }
        }
      }
    }
  }
  EXPECT_GT(compiled, count * 3 / 4);
}

struct SearchOutcome {
  int rc;
  std::vector<size_t> pair0;
  bool operator==(const SearchOutcome &) const = default;
};

SearchOutcome dfa_match(const tavix_code *code, const std::string &subject, uint32_t options,
                        size_t start) {
  tavix_match_data *md = tavix_match_data_create_8(10, nullptr);
  int workspace[200];
  SearchOutcome r;
  r.rc = tavix_dfa_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                           start, options, md, nullptr, workspace, 200);
  if (r.rc >= 0) {
    const size_t *ov = tavix_get_ovector_pointer_8(md);
    r.pair0.assign(ov, ov + 2);
  }
  tavix_match_data_free_8(md);
  return r;
}

// The start plan's shortcuts (literal prefixes, required strings, run
// skipping, vector scans) never change what the interpreter or the DFA
// matcher finds, over patterns they fire on and subjects long enough for
// them to start.
TEST(OptimProperty, StartShortcutsNeverChangeAResult) {
  const uint32_t modes[] = {0,         TAVIX_IGNORE_CASE, TAVIX_UTF, TAVIX_UTF | TAVIX_IGNORE_CASE,
                            TAVIX_UCP, TAVIX_LINE_ANCHORS};
  const uint32_t match_options[] = {
      0, 0, 0, TAVIX_NOTEMPTY, TAVIX_NOTEMPTY_ATSTART, TAVIX_ANCHOR_END, TAVIX_ANCHOR_START};
  PatternMaker maker(90210);
  int compiled = 0, failures = 0;
  for (int i = 0; i < 3000 && failures < 10; ++i) {
    std::vector<std::string> words;
    const std::string pattern = maker.shortcut_pattern(&words);
    const uint32_t mode = modes[maker.pick(6)];
    const CodePtr plain = compile(pattern, mode | TAVIX_NO_START_OPT);
    const CodePtr code = compile(pattern, mode);
    if (plain == nullptr || code == nullptr) continue;
    ++compiled;
    for (int k = 0; k < 4; ++k) {
      const std::string subject = maker.long_subject(words);
      const uint32_t mopt = match_options[maker.pick(7)];
      for (const size_t start : {size_t{0}, static_cast<size_t>(1 + maker.pick(10))}) {
        const MatchResult want = match(plain.get(), subject, mopt, start);
        if (want.rc < TAVIX_RC_NO_MATCH) continue;
        const MatchResult got = match(code.get(), subject, mopt, start);
        const SearchOutcome dfa_want = dfa_match(plain.get(), subject, mopt, start);
        const SearchOutcome dfa_got = dfa_match(code.get(), subject, mopt, start);
        const bool dfa_ok = dfa_want.rc < TAVIX_RC_NO_MATCH || dfa_want == dfa_got;
        if (!(want == got) || !dfa_ok) {
          ++failures;
          ADD_FAILURE() << (want == got ? "DFA: " : "") << "/" << pattern << "/ options 0x"
                        << std::hex << mode << " match options 0x" << mopt << std::dec
                        << " subject \"" << subject << "\" start " << start << ": rc " << got.rc
                        << " instead of " << want.rc << " (DFA " << dfa_got.rc << " instead of "
                        << dfa_want.rc << ")\n"
                        << listing(code.get());
        }
      }
    }
  }
  EXPECT_GT(compiled, 2000);
}

// Pair 0 as a block of one pair receives it (the automaton alone answers
// for a pattern without groups).
MatchResult match_group0(const tavix_code *code, const std::string &subject, uint32_t options,
                         size_t start) {
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  MatchResult r;
  r.rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                       start, options, md, nullptr);
  if (r.rc >= 0) {
    const size_t *ov = tavix_get_ovector_pointer_8(md);
    r.pairs.assign(ov, ov + 2);
  }
  tavix_match_data_free_8(md);
  return r;
}

// The automaton fast path gives the interpreter's result, pair for pair,
// on random patterns that qualify for it, under every newline convention
// and the match options it takes. Where the interpreter hits a limit the
// automaton may answer instead.
TEST(OptimProperty, AutomatonFastPathAgreesWithTheInterpreter) {
  const uint32_t modes[] = {0, TAVIX_IGNORE_CASE, TAVIX_LINE_ANCHORS, TAVIX_UTF,
                            TAVIX_UTF | TAVIX_IGNORE_CASE | TAVIX_LINE_ANCHORS};
  static const char *const newlines[] = {"",       "(*CR)",      "(*CRLF)", "(*ANY)",
                                         "(*NUL)", "(*ANYCRLF)", "(*LF)"};
  const uint32_t match_options[] = {
      0, TAVIX_NOT_BEGIN_LINE, TAVIX_NOT_END_LINE, TAVIX_ANCHOR_START, TAVIX_ANCHOR_END, 0};
  PatternMaker maker(4242);
  int taken = 0, failures = 0;
  for (int i = 0; i < 6000 && failures < 10; ++i) {
    const std::string pattern = newlines[maker.pick(7)] + maker.pattern();
    const uint32_t mode = modes[maker.pick(5)];
    const CodePtr code = compile(pattern, mode);
    if (code == nullptr) continue;
    uint32_t has = 0;
    ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_HAS_AUTOMATON, &has), 0);
    if (has == 0) continue;
    ++taken;
    for (int k = 0; k < 8; ++k) {
      const std::string subject = maker.subject(true);
      const uint32_t mopt = match_options[maker.pick(6)];
      for (const size_t start : {size_t{0}, size_t{1}}) {
        if (start > subject.size()) continue;
        const MatchResult want = match(code.get(), subject, mopt | TAVIX_INTERPRET_ONLY, start);
        if (want.rc < TAVIX_RC_NO_MATCH) continue;
        const MatchResult got = match(code.get(), subject, mopt, start);
        MatchResult want0 = want;
        if (want0.rc >= 0) {
          want0.pairs.resize(2);
          if (want0.rc > 1) want0.rc = 0;
        }
        const MatchResult got0 = match_group0(code.get(), subject, mopt, start);
        if (!(want == got) || !(want0 == got0)) {
          ++failures;
          ADD_FAILURE() << "/" << pattern << "/ options 0x" << std::hex << mode
                        << " match options 0x" << mopt << std::dec << " subject \"" << subject
                        << "\" start " << start << ": rc " << got.rc << " (group 0 only " << got0.rc
                        << ") instead of " << want.rc << "\n"
                        << listing(code.get());
        }
      }
    }
  }
  // The fast path must keep taking a good share of the patterns.
  EXPECT_GT(taken, 800) << taken;
}

TEST(OptimProperty, PassesNeverChangeAResult) {
  check_passes(20240613, 4000, false);
}

TEST(OptimProperty, PassesNeverChangeAResultUnderNewlinesAndMatchOptions) {
  check_passes(777, 3000, true);
}

}  // namespace
}  // namespace tavix::test
