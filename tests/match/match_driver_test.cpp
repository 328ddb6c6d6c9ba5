// SPDX-License-Identifier: BSD-3-Clause
// tavix_match_8 on hand-assembled programs: argument checks, the bumpalong
// and its start-of-match shortcuts, the verbs' bumpalong decisions, partial
// matching, newline conventions, the UTF check and invalid-UTF fragments,
// the offset limit, and what the match data holds afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_cases.h"
#include "frame/context.h"
#include "support/failing_allocator.h"

namespace tavix::testing {
namespace {

// Holds the outcome of one search by value, so it stays usable after the match data it was read
// from has been freed. Offsets come in start/end pairs, with the whole match first.
struct Search {
  int rc;
  std::vector<size_t> ov;
  std::string mark;
};

// Runs one search with fresh match data of ten pairs, which is enough for the programs below, and
// copies the results out before freeing the block. A test that needs to look at the match data
// afterwards calls tavix_match_8 itself instead.
Search search(const Pattern &p, const std::string &subject, size_t start = 0, uint32_t options = 0,
              tavix_match_context *mc = nullptr) {
  tavix_match_data *md = tavix_match_data_create_8(10, nullptr);
  Search s;
  s.rc = tavix_match_8(p.code(), reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                       start, options, md, mc);
  // A positive code is the number of pairs set. Zero and a partial match are read as one pair, and
  // other codes as none, so a failed search compares equal to {}.
  size_t n = s.rc > 0 ? static_cast<size_t>(s.rc) : (s.rc == 0 || s.rc == TAVIX_RC_PARTIAL) ? 1 : 0;
  size_t *ov = tavix_get_ovector_pointer_8(md);
  s.ov.assign(ov, ov + 2 * n);
  // Errors found while preparing the match leave the rest of the block
  // undefined.
  if (s.rc >= TAVIX_RC_PARTIAL) {
    const uint8_t *mark = tavix_get_mark_8(md);
    // The length comes from the byte in front of the name, because ProgramBuilder::verb writes
    // opcode, length, name and a zero. For a mark named "B" that byte is 1.
    if (mark != nullptr) s.mark.assign(reinterpret_cast<const char *>(mark), mark[-1]);
    EXPECT_EQ(md->last_result, s.rc);
  }
  tavix_match_data_free_8(md);
  return s;
}

// Runs f on a new builder and finishes the program, so f writes just the items inside the outer
// group. The returned Pattern owns the block that code() points into and has to outlive the match.
// A temporary passed straight to search() lives long enough.
Pattern build(std::function<void(ProgramBuilder &)> f, uint32_t pattern_options = 0) {
  ProgramBuilder b(pattern_options);
  f(b);
  return b.finish();
}

TEST(MatchDriver, ArgumentChecks) {
  Pattern p = build([](auto &b) { b.lit("a"); });
  // With no items the program is an empty group followed by OPC_STOP, which matches the empty
  // string.
  Pattern empty = build([](auto &) {});
  tavix_match_data *md = tavix_match_data_create_8(2, nullptr);
  const uint8_t *s = reinterpret_cast<const uint8_t *>("ab");
  // A null subject is accepted when its length is zero, and the empty program matches there. With
  // length 1, the next check, the same null pointer is refused.
  EXPECT_EQ(tavix_match_8(empty.code(), nullptr, 0, 0, 0, md, nullptr), 1);
  EXPECT_EQ(tavix_match_8(p.code(), nullptr, 1, 0, 0, md, nullptr), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_match_8(nullptr, s, 2, 0, 0, md, nullptr), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_match_8(p.code(), s, 2, 0, 0, nullptr, nullptr), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_match_8(p.code(), s, 2, 0, 0x100, md, nullptr), TAVIX_RC_BAD_OPTION);
  EXPECT_EQ(tavix_match_8(p.code(), s, 2, 0, TAVIX_DFA_CONTINUE, md, nullptr), TAVIX_RC_BAD_OPTION);
  // The start offset may equal the length but not exceed it. Offset 3 in a subject of 2 is an
  // error, while offset 2 is a real attempt at the end, where the literal a finds nothing.
  EXPECT_EQ(tavix_match_8(p.code(), s, 2, 3, 0, md, nullptr), TAVIX_RC_BAD_OFFSET);
  EXPECT_EQ(tavix_match_8(p.code(), s, 2, 2, 0, md, nullptr), TAVIX_RC_NO_MATCH);
  // Either partial option may be tried on its own, but the combination with an anchored end is
  // refused before matching starts.
  EXPECT_EQ(
      tavix_match_8(p.code(), s, 2, 0, TAVIX_PARTIAL_FALLBACK | TAVIX_ANCHOR_END, md, nullptr),
      TAVIX_RC_BAD_OPTION);
  // The length is taken from the terminator of the string literal, so this searches "ab" and finds
  // the a.
  EXPECT_EQ(tavix_match_8(p.code(), s, TAVIX_ZERO_TERMINATED, 0, 0, md, nullptr), 1);

  // finish() runs the header callback last, so it can overwrite fields finish() has already filled
  // in, here the magic number.
  Pattern bad_magic =
      build([](auto &b) { b.lit("a").header([](tavix_code *c) { c->magic = 0; }); });
  EXPECT_EQ(tavix_match_8(bad_magic.code(), s, 2, 0, 0, md, nullptr), TAVIX_RC_BAD_MAGIC);
  // Plain assignment replaces the CF_WIDTH_8 bit that finish() set, which is what makes the driver
  // report the wrong mode. Other callbacks in this file use |= to keep that bit.
  Pattern wide =
      build([](auto &b) { b.lit("a").header([](tavix_code *c) { c->code_flags = 0x2; }); });
  EXPECT_EQ(tavix_match_8(wide.code(), s, 2, 0, 0, md, nullptr), TAVIX_RC_WRONG_MODE);

  // The pattern was built without TAVIX_USE_OFFSET_LIMIT, so a limit in the context is an error
  // rather than being ignored. The OffsetLimit test covers the permitted case.
  tavix_match_context mc = default_match_context;
  mc.offset_limit = 1;
  EXPECT_EQ(tavix_match_8(p.code(), s, 2, 0, 0, md, &mc), TAVIX_RC_OFFSET_LIMIT_NOT_ALLOWED);
  tavix_match_data_free_8(md);
}

TEST(MatchDriver, Bumpalong) {
  // The builder does not work out start-of-match facts from the items, so the flag and the unit
  // are set by hand. They must agree with the program: a wrong first unit would let the driver
  // skip starts that could match.
  auto first_b = [](auto &b) {
    b.lit("b").header([](tavix_code *c) {
      c->code_flags |= CF_FIRST_KNOWN;
      c->first_unit = 'b';
    });
  };
  auto first_b_nocase = [](auto &b) {
    b.lit("b", OPC_LIT_NC).header([](tavix_code *c) {
      c->code_flags |= CF_FIRST_KNOWN | CF_FIRST_NOCASE;
      c->first_unit = 'b';
    });
  };
  // The required unit need not be where the match starts. For a.*c it is the final c, so "xxabd",
  // which has no c, cannot match from any start.
  auto req_c = [](auto &b) {
    b.lit("a").rep(OPC_CTYPE_STAR, OPC_DOT).lit("c").header([](tavix_code *c) {
      c->code_flags |= CF_REQ_KNOWN;
      c->required_unit = 'c';
    });
  };
  // One search with its expected code and offsets, where -1 means no match. The shortcut rows must
  // give what a plain search would. In the NOTEMPTY row, a* matches empty at 0 in "baa", that
  // result is refused, and the next start gives {1, 3}.
  struct Row {
    const char *what;
    std::function<void(ProgramBuilder &)> f;
    std::string subject;
    size_t start;
    uint32_t options;
    int rc;
    std::vector<size_t> ov;
  } rows[] = {
      {"plain search", [](auto &b) { b.lit("b"); }, "aab", 0, 0, 1, {2, 3}},
      {"first code unit", first_b, "aab", 0, 0, 1, {2, 3}},
      {"first code unit absent", first_b, "aaa", 0, 0, -1, {}},
      {"caseless first code unit", first_b_nocase, "aaBb", 0, 0, 1, {2, 3}},
      {"required unit present", req_c, "xxabc", 0, 0, 1, {2, 5}},
      {"required unit absent", req_c, "xxabd", 0, 0, -1, {}},
      {"anchored by option", [](auto &b) { b.lit("b"); }, "ab", 0, TAVIX_ANCHOR_START, -1, {}},
      {"anchored at the start offset",
       [](auto &b) { b.lit("b"); },
       "ab",
       1,
       TAVIX_ANCHOR_START,
       1,
       {1, 2}},
      {"NOTEMPTY moves on to a non-empty match",
       [](auto &b) { b.rep(OPC_LIT_STAR, 'a'); },
       "baa",
       0,
       TAVIX_NOTEMPTY,
       1,
       {1, 3}},
      {"minimum length",
       [](auto &b) { b.lit("ab").header([](tavix_code *c) { c->length_min = 2; }); },
       "xa",
       0,
       0,
       -1,
       {}},
  };
  for (const Row &r : rows) {
    Search s = search(build(r.f), r.subject, r.start, r.options);
    EXPECT_EQ(s.rc, r.rc) << r.what;
    EXPECT_EQ(s.ov, r.ov) << r.what;
  }
}

TEST(MatchDriver, VerbsDecideTheBumpalong) {
  // Builds a+ VERB b. In "aaacab" the run of a's reaches offset 3, b fails against c, and
  // backtracking then meets the verb, which decides where the search goes next.
  auto a_plus_verb_b = [](uint8_t verb) {
    return build([verb](auto &b) { b.rep(OPC_LIT_PLUS, 'a').op(verb).lit("b"); });
  };
  // Backtracking onto COMMIT ends the whole search, so the "ab" at offset 4 is not found.
  EXPECT_EQ(search(a_plus_verb_b(OPC_VERB_COMMIT), "aaacab").rc, -1);
  // PRUNE gives up the current start only. Starts 1 and 2 fail in the same way, 3 is the c, and 4
  // matches.
  Search prune = search(a_plus_verb_b(OPC_VERB_PRUNE), "aaacab");
  EXPECT_EQ(prune.ov, (std::vector<size_t>{4, 6}));
  // SKIP restarts where the verb was passed, so after start 0 fails the next start is 3, then 4.
  // The result is the same as for PRUNE, reached with fewer attempts.
  Search skip = search(a_plus_verb_b(OPC_VERB_SKIP), "aaacab");
  EXPECT_EQ(skip.ov, (std::vector<size_t>{4, 6}));

  // (*SKIP:X) without a (*MARK:X) on the path is passed over.
  Pattern skip_named = build([](auto &b) { b.lit("a").verb(OPC_VERB_SKIP_NAMED, "X").lit("b"); });
  // The attempt at 0 fails on the c. As no mark X was passed, the search advances normally to 1
  // and then to 2, where "ab" matches.
  EXPECT_EQ(search(skip_named, "acab").ov, (std::vector<size_t>{2, 4}));
  // With the mark, it skips to where the mark was passed.
  Pattern skip_to_mark = build([](auto &b) {
    b.lit("a").verb(OPC_VERB_MARK, "X").lit("a").verb(OPC_VERB_SKIP_NAMED, "X").lit("b");
  });
  // From start 0 the mark is passed at offset 1, so the failure at b restarts the search at 1.
  // That attempt marks 2, and from 2 the program reads a, a, b and ends at 5.
  EXPECT_EQ(search(skip_to_mark, "aaaab").ov, (std::vector<size_t>{2, 5}));

  // The last mark passed on a failing path is reported with no match.
  Pattern marks =
      build([](auto &b) { b.verb(OPC_VERB_MARK, "A").verb(OPC_VERB_MARK, "B").lit("x"); });
  Search m = search(marks, "y");
  EXPECT_EQ(m.rc, -1);
  EXPECT_EQ(m.mark, "B");
  // And the success path's mark with a match.
  Pattern success = build([](auto &b) {
    // The first alternative passes mark A and then fails on x. The result must name B, so a mark
    // from an abandoned alternative must not survive into the match.
    b.open(OPC_GROUP)
        .verb(OPC_VERB_MARK, "A")
        .lit("x")
        .alt()
        .verb(OPC_VERB_MARK, "B")
        .lit("y")
        .close();
  });
  EXPECT_EQ(search(success, "y").mark, "B");

  // (*THEN) in a group with alternatives tries the next alternative.
  Pattern then = build([](auto &b) {
    // CF_HAS_THEN is set by hand because op() does not derive flags from the opcodes it adds. In
    // "ac" the a matches and b fails, and backtracking onto THEN moves to the second alternative,
    // which matches {0, 2}.
    b.flags(CF_HAS_THEN)
        .open(OPC_GROUP)
        .lit("a")
        .op(OPC_VERB_THEN)
        .lit("b")
        .alt()
        .lit("ac")
        .close();
  });
  EXPECT_EQ(search(then, "ac").ov, (std::vector<size_t>{0, 2}));
}

TEST(MatchDriver, PartialMatching) {
  Pattern abc = build([](auto &b) { b.lit("abc"); });
  // The alternation belongs to the outer group the builder opened, so the program is abc|b.
  Pattern abc_or_b = build([](auto &b) { b.lit("abc").alt().lit("b"); });
  // In "xab" the attempt at 1 runs out of subject after "ab", giving the partial {1, 3}. The hard
  // option stops there. The soft option remembers it and goes on, so abc|b can still find the
  // complete b at {2, 3}. The patterns are held by pointer and must outlive the table.
  struct Row {
    const char *what;
    const Pattern *p;
    std::string subject;
    uint32_t options;
    int rc;
    std::vector<size_t> ov;
  } rows[] = {
      {"soft partial", &abc, "xab", TAVIX_PARTIAL_FALLBACK, -2, {1, 3}},
      {"hard partial", &abc, "xab", TAVIX_PARTIAL_FIRST, -2, {1, 3}},
      {"soft prefers a complete match", &abc_or_b, "xab", TAVIX_PARTIAL_FALLBACK, 1, {2, 3}},
      {"hard reports the partial first", &abc_or_b, "xab", TAVIX_PARTIAL_FIRST, -2, {1, 3}},
      {"no partial matching", &abc, "xab", 0, -1, {}},
  };
  for (const Row &r : rows) {
    Search s = search(*r.p, r.subject, 0, r.options);
    EXPECT_EQ(s.rc, r.rc) << r.what;
    EXPECT_EQ(s.ov, r.ov) << r.what;
  }
}

TEST(MatchDriver, CrlfIsNotSplit) {
  Pattern not_cr = build([](auto &b) { b.newline(TAVIX_NL_CRLF).op(OPC_NOT_LIT).ch('\r'); });
  // Offset 1 is the CR, which the item refuses. The next start would be the LF at 2, but that is
  // the middle of a CR LF pair, so the search goes on at 3.
  EXPECT_EQ(search(not_cr, "a\r\nb", 1).ov, (std::vector<size_t>{3, 4}));
  // A caller may ask for a start between CR and LF, so the LF itself matches here.
  EXPECT_EQ(search(not_cr, "a\r\nb", 2).ov, (std::vector<size_t>{2, 3}));
  // CF_HAS_CR_OR_LF marks a pattern that names CR or LF explicitly. It turns the skip off, so the
  // same search from 1 now matches the LF at 2.
  Pattern explicit_lf = build(
      [](auto &b) { b.newline(TAVIX_NL_CRLF).flags(CF_HAS_CR_OR_LF).op(OPC_NOT_LIT).ch('\r'); });
  EXPECT_EQ(search(explicit_lf, "a\r\nb", 1).ov, (std::vector<size_t>{2, 3}));
}

// The same through the compiler, also from a start offset inside CR LF
// (allowed there) and without the start-of-match optimisations, which must
// not change the result.
TEST(MatchDriver, CompiledPatternsDoNotStartInsideCrLf) {
  // The class \x09-\x0b contains LF without naming it, so it must not start a match inside CR LF,
  // whereas an explicit \n may. With (*LF) the two characters are not one newline, so the class
  // matches the LF at 2.
  struct Row {
    const char *pattern;
    const char *subject;
    size_t start;
    int rc;
    std::vector<size_t> ov;
  } rows[] = {
      {"(*CRLF)[\\x09-\\x0b]", "a\r\nb", 0, TAVIX_RC_NO_MATCH, {}},
      {"(*CRLF)[\\x09-\\x0b]", "a\r\nb", 2, 1, {2, 3}},
      {"(*ANY)[\\x09-\\x0b]", "a\r\nb", 0, TAVIX_RC_NO_MATCH, {}},
      {"(*ANYCRLF)[\\x09-\\x0b]", "a\r\nb", 0, TAVIX_RC_NO_MATCH, {}},
      {"(*LF)[\\x09-\\x0b]", "a\r\nb", 0, 1, {2, 3}},
      {"(*CRLF)\\n", "a\r\nb", 0, 1, {2, 3}},
      {"(*CRLF)[\\x09-\\x0b]b", "a\r\nb", 0, TAVIX_RC_NO_MATCH, {}},
      {"(*CRLF).*?\\n", "kA\r\nA", 0, 1, {3, 4}},
      {"(*ANY).*?\\n", "kA\r\nA", 0, 1, {3, 4}},
      {"(*ANYCRLF).*?\\n", "kA\r\nA", 0, 1, {3, 4}},
      {"(*ANY).*b", "a\r\nb", 0, 1, {3, 4}},
  };
  tavix_match_data *md = tavix_match_data_create_8(4, nullptr);
  for (const Row &r : rows) {
    for (uint32_t compile_options : {0u, static_cast<uint32_t>(TAVIX_NO_START_OPT)}) {
      int error = 0;
      size_t offset = 0;
      tavix_code *code =
          tavix_compile_8(reinterpret_cast<const uint8_t *>(r.pattern), std::strlen(r.pattern),
                          compile_options, &error, &offset, nullptr);
      ASSERT_NE(code, nullptr) << r.pattern << ": error " << error;
      const int rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(r.subject),
                                   std::strlen(r.subject), r.start, 0, md, nullptr);
      EXPECT_EQ(rc, r.rc) << r.pattern << " from " << r.start << ", options " << compile_options;
      // The offsets are compared only after a match. One block serves all rows, so what it holds
      // after a failed search is not part of the expectation.
      if (rc > 0) {
        const size_t *ov = tavix_get_ovector_pointer_8(md);
        EXPECT_EQ(std::vector<size_t>(ov, ov + 2), r.ov) << r.pattern << " from " << r.start;
      }
      tavix_code_free_8(code);
    }
  }
  tavix_match_data_free_8(md);
}

TEST(MatchDriver, UtfChecks) {
  Pattern c = build([](auto &b) { b.lit("c"); }, TAVIX_UTF);
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  auto run = [&](const std::string &s, size_t start, uint32_t options = 0) {
    return tavix_match_8(c.code(), reinterpret_cast<const uint8_t *>(s.data()), s.size(), start,
                         options, md, nullptr);
  };
  // Offset 1 falls inside the two-byte character C3 A9, so it is refused as a start even though
  // the subject itself is valid UTF-8.
  EXPECT_EQ(run("\xC3\xA9"
                "c",
                1),
            TAVIX_RC_BAD_UTF_OFFSET);
  EXPECT_EQ(run("\x80"
                "c",
                0),
            TAVIX_RC_UTF8_ISOLATED_CONT);
  EXPECT_EQ(tavix_get_startchar_8(md), 0u);
  EXPECT_EQ(run("ab\xFF"
                "c",
                0),
            TAVIX_RC_UTF8_BYTE_FE_FF);
  // After a UTF error startchar gives the offset of the offending unit: 2 here, for the FF after
  // "ab".
  EXPECT_EQ(tavix_get_startchar_8(md), 2u);
  // With the check turned off, the same subject is searched as it stands and the c at offset 3 is
  // found.
  EXPECT_EQ(run("ab\xFF"
                "c",
                0, TAVIX_SKIP_UTF_CHECK),
            1);
  tavix_match_data_free_8(md);
}

TEST(MatchDriver, InvalidUtfFragments) {
  const uint32_t mode = TAVIX_UTF | TAVIX_MATCH_INVALID_UTF;
  // The FF at offset 2 cuts the subject into the fragments 0 to 2 and 3 to 5. Reported offsets
  // still count from the start of the whole subject, so c is found at {3, 4}.
  const std::string subject =
      "ab\xFF"
      "cd";
  EXPECT_EQ(search(build([](auto &b) { b.lit("c"); }, mode), subject).ov,
            (std::vector<size_t>{3, 4}));
  EXPECT_EQ(search(build([](auto &b) { b.lit("bc"); }, mode), subject).rc, -1);
  // A cut is not an end of subject: b is the last character of its fragment, yet the dollar fails.
  // It holds after the d, where the subject really ends.
  EXPECT_EQ(search(build([](auto &b) { b.lit("b").op(OPC_DOLLAR); }, mode), subject).rc, -1);
  EXPECT_EQ(search(build([](auto &b) { b.lit("d").op(OPC_DOLLAR); }, mode), subject).ov,
            (std::vector<size_t>{4, 5}));
  // In the same way, the start of the second fragment does not count as the start of the subject
  // for a circumflex.
  EXPECT_EQ(search(build([](auto &b) { b.op(OPC_CARET).lit("c"); }, mode), subject).rc, -1);
  // A fragment's first position is tried even by a pattern that may only
  // start after a newline (a leading .*).
  Pattern dotstar =
      build([](auto &b) { b.flags(CF_LINE_START).rep(OPC_CTYPE_STAR, OPC_DOT).lit("1"); }, mode);
  // The first fragment "ab" has no 1, and offset 3 does not follow a newline. The match at {3, 4}
  // therefore depends on that position being tried in spite of CF_LINE_START.
  EXPECT_EQ(search(dotstar,
                   "ab\xFF"
                   "1")
                .ov,
            (std::vector<size_t>{3, 4}));
  // An invalid unit in the part looked back over, before the start offset,
  // does not cut the subject.
  Pattern first_b = build(
      [](auto &b) {
        // A maximum lookbehind of 1 makes the driver take in one character before the start
        // offset, which is where the bad unit lies in the two searches that follow.
        b.lookbehind(1).lit("b").header([](tavix_code *c) {
          c->code_flags |= CF_FIRST_KNOWN;
          c->first_unit = 'b';
        });
      },
      mode);
  EXPECT_EQ(search(first_b,
                   "\xFF"
                   "ab",
                   1)
                .ov,
            (std::vector<size_t>{2, 3}));
  // The start offset is the end of the subject and its single unit is invalid. The first-unit
  // search has nothing to find and must report no match.
  EXPECT_EQ(search(first_b, "\xBD", 1).rc, -1);
  // No match reports the last invalid unit found as startchar.
  Pattern x = build([](auto &b) { b.lit("x"); }, mode);
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  const std::string two_bad =
      "a\xFF"
      "b\xFE"
      "c";
  EXPECT_EQ(tavix_match_8(x.code(), reinterpret_cast<const uint8_t *>(two_bad.data()),
                          two_bad.size(), 0, 0, md, nullptr),
            -1);
  // The bad units are at 1 and 3, and the later one is reported.
  EXPECT_EQ(tavix_get_startchar_8(md), 3u);
  tavix_match_data_free_8(md);
  // Two bad bytes in a row make an empty fragment, which is skipped.
  EXPECT_EQ(search(build([](auto &b) { b.lit("c"); }, mode),
                   "a\xFF\xFE"
                   "c")
                .ov,
            (std::vector<size_t>{3, 4}));
  // A start offset at the end, after a truncated character: the caseless
  // repeat reads nothing past the subject (held in a block of exactly its
  // size, so a sanitizer sees any read beyond it).
  int error = 0;
  size_t offset = 0;
  tavix_code *alt =
      tavix_compile_8(reinterpret_cast<const uint8_t *>("x|H?"), 4,
                      TAVIX_IGNORE_CASE | TAVIX_UCP | TAVIX_DOT_NEWLINE | TAVIX_MATCH_INVALID_UTF |
                          TAVIX_ALT_ESCAPES | TAVIX_UNSET_REF_EMPTY,
                      &error, &offset, nullptr);
  ASSERT_NE(alt, nullptr) << error;
  // Nine bytes, ending in D4, which begins a two-byte character whose second byte is absent.
  // Starting at 9, x fails and H? matches the empty string, giving {9, 9}.
  const std::vector<uint8_t> truncated = {0x08, 0, 0, '?', 0, 0, 0, 'b', 0xD4};
  md = tavix_match_data_create_8(1, nullptr);
  EXPECT_EQ(tavix_match_8(alt, truncated.data(), truncated.size(), 9, 0, md, nullptr), 1);
  EXPECT_EQ(tavix_get_ovector_pointer_8(md)[0], 9u);
  EXPECT_EQ(tavix_get_ovector_pointer_8(md)[1], 9u);
  tavix_match_data_free_8(md);
  tavix_code_free_8(alt);
}

// A callout sees the subject length of the fragment it runs in, so its
// position never lies beyond it.
TEST(MatchDriver, CalloutsSeeTheFragmentEnd) {
  int error = 0;
  size_t offset = 0;
  tavix_code *code =
      tavix_compile_8(reinterpret_cast<const uint8_t *>("(?C)z"), 5,
                      TAVIX_MATCH_INVALID_UTF | TAVIX_NO_START_OPT, &error, &offset, nullptr);
  ASSERT_NE(code, nullptr) << error;
  using Seen = std::vector<std::pair<size_t, size_t>>;
  Seen seen;
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_callout_8(
                mc,
                [](tavix_callout_info *info, void *data) {
                  // The lambda captures nothing, so it can convert to a plain function pointer,
                  // and the list arrives through the data pointer instead. Returning 0 lets
                  // matching carry on.
                  static_cast<Seen *>(data)->emplace_back(info->position, info->subject_len);
                  return 0;
                },
                &seen),
            0);
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  const std::string subject =
      "ab\xFF"
      "cd\xFE"
      "e";
  EXPECT_EQ(tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                          0, 0, md, mc),
            TAVIX_RC_NO_MATCH);
  // The bad units at 2 and 5 give fragments ending at 2, 5 and 7. The end of a fragment is tried
  // as a start too, which gives the pairs {2, 2}, {5, 5} and {7, 7}.
  EXPECT_EQ(seen, (Seen{{0, 2}, {1, 2}, {2, 2}, {3, 5}, {4, 5}, {5, 5}, {6, 7}, {7, 7}}));
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  tavix_code_free_8(code);
}

TEST(MatchDriver, OffsetLimit) {
  Pattern b_limited = build([](auto &b) { b.lit("b"); }, TAVIX_USE_OFFSET_LIMIT);
  tavix_match_context mc = default_match_context;
  // The limit applies to where a match starts and is inclusive. The b starts at 2, so a limit of 1
  // rules it out, while a limit of 2 allows it although the match ends at 3.
  mc.offset_limit = 1;
  EXPECT_EQ(search(b_limited, "aab", 0, 0, &mc).rc, -1);
  mc.offset_limit = 2;
  EXPECT_EQ(search(b_limited, "aab", 0, 0, &mc).ov, (std::vector<size_t>{2, 3}));
}

// The retries of one position after unmatched named skips share the match
// limit of that position, as one attempt would: each retry passes over one
// more skip, so n skips cost about n times the frames of the last retry.
TEST(MatchDriver, NamedSkipRetriesShareTheMatchLimit) {
  auto branches = [](bool skips) {
    return build([skips](auto &b) {
      b.open(OPC_GROUP);
      for (const char *last : {"b", "c", "d", "e", "f", "g"}) {
        b.lit("a");
        if (skips) b.verb(OPC_VERB_SKIP_NAMED, "Z");
        b.lit(last).alt();
      }
      b.lit("az").close();
    });
  };
  auto least_limit = [](const Pattern &p) {
    tavix_match_context mc = default_match_context;
    for (mc.match_limit = 1; mc.match_limit < 10000; ++mc.match_limit)
      if (search(p, "az", 0, TAVIX_ANCHOR_START, &mc).rc == 1) break;
    return mc.match_limit;
  };
  const Pattern plain = branches(false), skipping = branches(true);
  tavix_match_context mc = default_match_context;
  mc.match_limit = 2 * least_limit(plain);
  EXPECT_EQ(search(skipping, "az", 0, TAVIX_ANCHOR_START, &mc).rc, TAVIX_RC_MATCH_LIMIT);
  EXPECT_EQ(search(skipping, "az", 0, TAVIX_ANCHOR_START).ov, (std::vector<size_t>{0, 2}));
  EXPECT_LT(least_limit(skipping), 10000u);
}

TEST(MatchDriver, HeapLimitAndMemory) {
  Pattern p = build([](auto &b) { b.lit("a"); });
  tavix_match_context mc = default_match_context;
  // With no heap allowed, even this one-character match must fail with the limit error and not
  // report a plain no match.
  mc.heap_limit = 0;
  EXPECT_EQ(search(p, "a", 0, 0, &mc).rc, TAVIX_RC_HEAP_LIMIT);

  FailingAllocator fa;
  for_each_allocation_failure(fa, [&] {
    // The block is created with the failing allocator's context. A failure here leaves nothing to
    // match with or to free, so the run ends early.
    tavix_match_data *md = tavix_match_data_create_8(1, fa.general_context());
    if (md == nullptr) return;
    int rc = tavix_match_8(p.code(), reinterpret_cast<const uint8_t *>("a"), 1, 0,
                           TAVIX_KEEP_SUBJECT_COPY, md, nullptr);
    // Keeping a subject copy adds an allocation to the match. A failed allocation has to surface
    // as TAVIX_RC_NO_MEMORY, and a run without one must succeed as usual.
    EXPECT_EQ(rc, fa.injected() ? TAVIX_RC_NO_MEMORY : 1);
    tavix_match_data_free_8(md);
  });
}

TEST(MatchDriver, MatchDataAfterMatches) {
  Pattern p = build([](auto &b) { b.lit("b"); });
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  // The string stays alive for the whole test, because after a match without a copy the match data
  // points straight into it.
  std::string subject = "ab";
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  ASSERT_EQ(tavix_match_8(p.code(), s, 2, 0, TAVIX_KEEP_SUBJECT_COPY, md, nullptr), 1);
  // A different pointer with equal contents shows that the block holds its own copy of the
  // subject.
  EXPECT_NE(md->matched_subject, s);
  EXPECT_EQ(std::memcmp(md->matched_subject, "ab", 2), 0);
  EXPECT_EQ(md->matched_pattern, p.code());
  EXPECT_EQ(tavix_get_startchar_8(md), 1u);
  // A failed argument check leaves the copy and the results alone.
  EXPECT_EQ(tavix_match_8(p.code(), s, 2, 5, 0, md, nullptr), TAVIX_RC_BAD_OFFSET);
  // Both values still come from the first match: the copy is still owned and the result is still
  // 1.
  EXPECT_EQ(md->block_flags & MD_OWNS_SUBJECT_COPY, MD_OWNS_SUBJECT_COPY);
  EXPECT_EQ(md->last_result, 1);
  // The next match frees it whatever its outcome.
  EXPECT_EQ(tavix_match_8(p.code(), s, 1, 0, 0, md, nullptr), -1);
  // The search over just "a" found nothing, so the old copy is released, the subject pointer is
  // cleared and the result becomes -1.
  EXPECT_EQ(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);
  EXPECT_EQ(md->matched_subject, nullptr);
  EXPECT_EQ(md->last_result, -1);
  ASSERT_EQ(tavix_match_8(p.code(), s, 2, 0, 0, md, nullptr), 1);
  EXPECT_EQ(md->matched_subject, s);
  // The match at {1, 2} looked at nothing before its start or beyond its end, so the inspected
  // range equals the match.
  EXPECT_EQ(md->inspected_left, 1u);
  EXPECT_EQ(md->inspected_right, 2u);
  // A copy of a zero-terminated subject keeps its terminator.
  ASSERT_EQ(
      tavix_match_8(p.code(), s, TAVIX_ZERO_TERMINATED, 0, TAVIX_KEEP_SUBJECT_COPY, md, nullptr),
      1);
  // Three bytes are compared so that the terminating zero after "ab" is checked as well.
  EXPECT_EQ(std::memcmp(md->matched_subject, "ab", 3), 0);
  tavix_match_data_free_8(md);
}

TEST(MatchData, CreationAndSizes) {
  tavix_match_data *zero = tavix_match_data_create_8(0, nullptr);
  // The requested pair count is clamped to the range 1 to 65535: 0 becomes 1, and 70000 becomes
  // 65535.
  EXPECT_EQ(tavix_get_ovector_count_8(zero), 1u);
  tavix_match_data *big = tavix_match_data_create_8(70000, nullptr);
  EXPECT_EQ(tavix_get_ovector_count_8(big), 65535u);
  tavix_match_data *two = tavix_match_data_create_8(2, nullptr);
  // The offset pairs are part of the block, so going from one pair to two adds exactly two size_t
  // values.
  EXPECT_EQ(tavix_get_match_data_size_8(two) - tavix_get_match_data_size_8(zero),
            2 * sizeof(size_t));
  if (sizeof(void *) == 4) {
    EXPECT_EQ(tavix_get_match_data_size_8(zero), 60u);
  }
  // No match has been run with this block yet, so it holds no memory for frames.
  EXPECT_EQ(tavix_get_match_data_heapframes_size_8(two), 0u);
  tavix_match_data_free_8(zero);
  tavix_match_data_free_8(big);
  tavix_match_data_free_8(two);
  tavix_match_data_free_8(nullptr);

  ProgramBuilder b;
  // Three empty capturing groups. open() records the highest number in the header, and the block
  // made from the pattern gets one pair for the whole match plus one for each group, four in all.
  b.open(OPC_CAPTURE, 1).close().open(OPC_CAPTURE, 2).close().open(OPC_CAPTURE, 3).close();
  Pattern p = b.finish();
  tavix_match_data *from = tavix_match_data_create_from_pattern_8(p.code(), nullptr);
  EXPECT_EQ(tavix_get_ovector_count_8(from), 4u);
  tavix_match_data_free_8(from);

  FailingAllocator fa;
  for_each_allocation_failure(fa, [&] {
    tavix_match_data *md = tavix_match_data_create_from_pattern_8(p.code(), fa.general_context());
    EXPECT_EQ(md == nullptr, fa.injected());
    // Freeing is done even when creation failed, since a null pointer is accepted.
    tavix_match_data_free_8(md);
  });
}

}  // namespace
}  // namespace tavix::testing
