// SPDX-License-Identifier: BSD-3-Clause
// Reader of the conformance case format (described in case_file.h).
#include "case_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tavix.h"

namespace tavix::cases {

namespace {

// Turns a case file into Case records in one pass over its lines. read_case_file picks the reader
// by a line's first character: a '/' line becomes a new Case through read_pattern, and an indented
// line goes through read_subject and read_expected and joins the latest Case, so subjects depend
// on the pattern above them. Option words are looked up in constant tables, and the readers fill
// the caller's record as they go. A reader that fails returns false and may leave that record half
// filled; read_case_file then drops it and puts file and line before the reason.
struct Word {
  const char *name;
  uint32_t options;
  uint32_t extra;
};

// A word sets bits in one of the two option sets and has 0 for the other, so read_pattern can OR
// in both without asking which applies. Words are compared whole, so "x" does not also match "xx".
constexpr Word compile_words[] = {
    {"i", TAVIX_IGNORE_CASE, 0},
    {"m", TAVIX_LINE_ANCHORS, 0},
    {"s", TAVIX_DOT_NEWLINE, 0},
    {"x", TAVIX_FREE_SPACING, 0},
    {"xx", TAVIX_FREE_SPACING_MORE, 0},
    {"n", TAVIX_NO_NUMBERED_CAPTURE, 0},
    {"U", TAVIX_INVERT_GREED, 0},
    {"J", TAVIX_DUPNAMES, 0},
    {"utf", TAVIX_UTF, 0},
    {"ucp", TAVIX_UCP, 0},
    {"anchored", TAVIX_ANCHOR_START, 0},
    {"endanchored", TAVIX_ANCHOR_END, 0},
    {"dollar_endonly", TAVIX_DOLLAR_AT_END, 0},
    {"firstline", TAVIX_START_IN_FIRST_LINE, 0},
    {"unset_ref_empty", TAVIX_UNSET_REF_EMPTY, 0},
    {"alt_caret", TAVIX_ALT_CARET, 0},
    {"alt_escapes", TAVIX_ALT_ESCAPES, 0},
    {"empty_class_ok", TAVIX_EMPTY_CLASS_OK, 0},
    {"callout_each_item", TAVIX_CALLOUT_EACH_ITEM, 0},
    {"no_auto_possess", TAVIX_NO_AUTO_POSSESS, 0},
    {"no_start_opt", TAVIX_NO_START_OPT, 0},
    {"no_dotstar_anchor", TAVIX_NO_DOTSTAR_ANCHOR, 0},
    {"literal", TAVIX_LITERAL, 0},
    {"match_invalid_utf", TAVIX_MATCH_INVALID_UTF, 0},
    {"use_offset_limit", TAVIX_USE_OFFSET_LIMIT, 0},
    {"verb_name_escapes", TAVIX_VERB_NAME_ESCAPES, 0},
    {"forbid_backslash_c", TAVIX_FORBID_BACKSLASH_C, 0},
    {"whole_word", 0, TAVIX_EXTRA_WHOLE_WORD},
    {"whole_line", 0, TAVIX_EXTRA_WHOLE_LINE},
    {"caseless_no_ascii_mix", 0, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX},
    {"ascii_d", 0, TAVIX_EXTRA_ASCII_D},
    {"ascii_s", 0, TAVIX_EXTRA_ASCII_S},
    {"ascii_w", 0, TAVIX_EXTRA_ASCII_W},
    {"ascii_posix", 0, TAVIX_EXTRA_ASCII_POSIX_CLASSES},
    {"backslash_r_is_lf", 0, TAVIX_EXTRA_BACKSLASH_R_IS_LF},
    {"unknown_escape_literal", 0, TAVIX_EXTRA_UNKNOWN_ESCAPE_LITERAL},
};

struct MatchWord {
  const char *name;
  uint32_t options;
};

constexpr MatchWord match_words[] = {
    {"notbol", TAVIX_NOT_BEGIN_LINE},       {"noteol", TAVIX_NOT_END_LINE},
    {"notempty", TAVIX_NOTEMPTY},           {"notempty_atstart", TAVIX_NOTEMPTY_ATSTART},
    {"soft", TAVIX_PARTIAL_FALLBACK},       {"hard", TAVIX_PARTIAL_FIRST},
    {"anchored", TAVIX_ANCHOR_START},       {"endanchored", TAVIX_ANCHOR_END},
    {"no_utf_check", TAVIX_SKIP_UTF_CHECK},
};

struct Value {
  const char *name;
  uint16_t value;
};
constexpr Value newlines[] = {{"cr", TAVIX_NL_CR},           {"lf", TAVIX_NL_LF},
                              {"crlf", TAVIX_NL_CRLF},       {"any", TAVIX_NL_ANY},
                              {"anycrlf", TAVIX_NL_ANYCRLF}, {"nul", TAVIX_NL_NUL}};
constexpr Value bsrs[] = {{"unicode", TAVIX_BSR_UNICODE}, {"anycrlf", TAVIX_BSR_ANYCRLF}};

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  // Blank text must return here: substr with npos as its start would throw.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Encodes c in one to four bytes, six bits per continuation byte: 0x20AC gives E2 82 AC.
// Surrogates are not rejected, so 0xD800 gives ED A0 80 and a case can hold ill-formed UTF-8 on
// purpose.
void append_utf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Returns -1 for anything but a hex digit, so callers must test the sign before combining digits.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decode_subject(const std::string &s, std::string *out) {
  out->clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      *out += s[i];
      continue;
    }
    // Moves on to the escape letter; a backslash that ends the text has none and is an error.
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'v':
        *out += '\v';
        break;
      case 'e':
        *out += '\x1b';
        break;
      // Takes just the one digit, so \012 is a zero byte followed by "12". The string carries its
      // own length, so the zero does not end it.
      case '0':
        *out += '\0';
        break;
      case '\\':
        *out += '\\';
        break;
      case 'x': {
        if (i + 1 < s.size() && s[i + 1] == '{') {
          // The braced form names a code point and is encoded: \x{e9} appends C3 A9. Setting i to
          // the closing brace lets the loop's own increment step past it.
          size_t close = s.find('}', i + 2);
          if (close == std::string::npos) return false;
          uint32_t c = static_cast<uint32_t>(
              std::strtoul(s.substr(i + 2, close - i - 2).c_str(), nullptr, 16));
          append_utf8(*out, c);
          i = close;
        } else {
          // The short form needs exactly two digits and appends one raw byte: \x41 gives 4 * 16 +
          // 1 = 65, and \xff stays a lone byte that is not valid UTF-8. The length test comes
          // first so that both digits exist when they are read.
          if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return false;
          *out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
          i += 2;
        }
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Writes *value only when w starts with prefix, so callers can try one prefix after another.
// Reading stops at the first non-digit, and text without digits gives 0.
bool number_after(const std::string &w, const char *prefix, unsigned long long *value) {
  size_t n = std::strlen(prefix);
  if (w.compare(0, n, prefix) != 0) return false;
  *value = std::strtoull(w.c_str() + n, nullptr, 10);
  return true;
}

// "(s,e)(-)..." into pairs.
bool read_pairs(const std::string &s, std::vector<size_t> *pairs) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '(') return false;
    size_t close = s.find(')', i);
    if (close == std::string::npos) return false;
    std::string inner = s.substr(i + 1, close - i - 1);
    if (inner == "-") {
      // An unset group takes two all-ones entries, the same value as TAVIX_UNSET, so the list can
      // be compared directly with the matcher's offsets. "(2,6)(-)" gives 2, 6 and two all-ones
      // values.
      pairs->push_back(~static_cast<size_t>(0));
      pairs->push_back(~static_cast<size_t>(0));
    } else {
      size_t comma = inner.find(',');
      if (comma == std::string::npos) return false;
      pairs->push_back(std::strtoull(inner.substr(0, comma).c_str(), nullptr, 10));
      pairs->push_back(std::strtoull(inner.substr(comma + 1).c_str(), nullptr, 10));
    }
    i = close + 1;
  }
  // Empty text fails, so a successful read has at least one pair and the pair count can serve as a
  // positive result code.
  return !pairs->empty();
}

// An outcome in the compact form of dfa= and jit=: "nomatch", "error:N",
// "partial(s,e)" or "(s,e)(s,e)...".
bool read_outcome(const std::string &v, int *rc, std::vector<size_t> *pairs) {
  if (v == "nomatch") {
    *rc = TAVIX_RC_NO_MATCH;
  } else if (v.compare(0, 6, "error:") == 0) {
    *rc = std::atoi(v.c_str() + 6);
  } else if (v.compare(0, 7, "partial") == 0) {
    if (!read_pairs(v.substr(7), pairs) || pairs->size() != 2) return false;
    *rc = TAVIX_RC_PARTIAL;
  } else {
    if (!read_pairs(v, pairs)) return false;
    *rc = static_cast<int>(pairs->size() / 2);
  }
  return true;
}

// "CATEGORY:OUTCOME" or "CATEGORY:callouts=K" after "jit=".
bool read_jit_note(const std::string &v, Subject *s) {
  const size_t colon = v.find(':');
  if (colon == std::string::npos) return false;
  s->jit_category = v.substr(0, colon);
  bool known = false;
  for (const char *category : jit_note_categories) known = known || s->jit_category == category;
  if (!known) return false;
  const std::string what = v.substr(colon + 1);
  if (what.compare(0, 9, "callouts=") == 0) {
    s->jit_callouts = std::atoi(what.c_str() + 9);
  } else {
    s->check_jit = true;
    if (!read_outcome(what, &s->jit_rc, &s->jit_pairs)) return false;
  }
  return true;
}

bool read_expected(const std::string &text, Subject *s) {
  std::vector<std::string> w = words(text);
  if (w.empty()) return false;
  size_t used = 1;
  if (w[0] == "nomatch") {
    s->rc = TAVIX_RC_NO_MATCH;
  } else if (w[0] == "partial") {
    if (w.size() < 2 || !read_pairs(w[1], &s->pairs) || s->pairs.size() != 2) return false;
    s->rc = TAVIX_RC_PARTIAL;
    used = 2;
  } else if (w[0] == "error") {
    if (w.size() < 2) return false;
    s->rc = std::atoi(w[1].c_str());
    used = 2;
  } else {
    if (!read_pairs(w[0], &s->pairs)) return false;
    s->rc = static_cast<int>(s->pairs.size() / 2);
  }
  for (; used < w.size(); used++) {
    if (w[used].compare(0, 5, "mark=") == 0) {
      s->check_mark = true;
      s->mark = w[used].substr(5);
    } else if (w[used].compare(0, 9, "callouts=") == 0) {
      s->expect_callouts = std::atoi(w[used].c_str() + 9);
    } else if (w[used].compare(0, 4, "dfa=") == 0) {
      s->check_dfa = true;
      if (!read_outcome(w[used].substr(4), &s->dfa_rc, &s->dfa_pairs)) return false;
    } else if (w[used].compare(0, 4, "jit=") == 0) {
      if (!read_jit_note(w[used].substr(4), s)) return false;
    } else {
      return false;
    }
  }
  if (w.size() == 1 && w[0].compare(0, 5, "mark=") == 0) return false;
  return true;
}

bool read_subject(const std::string &line, Subject *s, std::string *why) {
  // The search runs from the right, so the subject itself may contain " ->".
  size_t arrow = line.rfind(" ->");
  if (arrow == std::string::npos) {
    *why = "subject line without \" ->\"";
    return false;
  }
  std::string left = line.substr(0, arrow);
  std::string expected = trim(line.substr(arrow + 3));
  // The first " @" ends the subject, so a literal one has to be written with an escape, as in
  // \x20@. An '@' with no space before it, as in "a@b", stays in the subject.
  size_t at = left.find(" @");
  std::string subject_text = trim(at == std::string::npos ? left : left.substr(0, at));
  if (at != std::string::npos) {
    for (const std::string &w : words(left.substr(at))) {
      if (w[0] != '@') {
        *why = "match option without '@': " + w;
        return false;
      }
      std::string name = w.substr(1);
      unsigned long long v;
      bool known = false;
      for (const MatchWord &m : match_words)
        if (name == m.name) {
          s->options |= m.options;
          known = true;
        }
      if (!known) {
        // Each prefix includes its '=', so "offset=" cannot match "offset_limit=" and the order of
        // these tests does not matter.
        if (number_after(name, "offset=", &v)) {
          s->start_offset = v;
        } else if (number_after(name, "match_limit=", &v)) {
          s->match_limit = static_cast<int64_t>(v);
        } else if (number_after(name, "depth_limit=", &v)) {
          s->depth_limit = static_cast<int64_t>(v);
        } else if (number_after(name, "heap_limit=", &v)) {
          s->heap_limit = static_cast<int64_t>(v);
        } else if (number_after(name, "offset_limit=", &v)) {
          s->offset_limit = v;
        } else if (name.compare(0, 8, "callout=") == 0 && name.find(':') != std::string::npos) {
          size_t colon = name.find(':');
          // For "callout=2:1", strtoul starts after the '=' and stops at the colon, giving callout
          // number 2; atoi reads the 1 after the colon as the value to return.
          s->callout_results.push_back(
              {static_cast<uint32_t>(std::strtoul(name.c_str() + 8, nullptr, 10)),
               std::atoi(name.c_str() + colon + 1)});
        } else {
          *why = "unknown match option " + w;
          return false;
        }
      }
    }
  }
  s->source = subject_text;
  // Decoding comes after the split and the trim, so escaped spaces and '@' signs are neither cut
  // off nor taken for options.
  if (!decode_subject(subject_text, &s->text)) {
    *why = "bad escape in subject";
    return false;
  }
  if (!read_expected(expected, s)) {
    *why = "bad expected outcome \"" + expected + "\"";
    return false;
  }
  return true;
}

bool read_pattern(const std::string &line, Case *c, std::string *why) {
  // The last slash closes the pattern, so slashes inside it need no escape, but the words after it
  // must not contain one. The caller has checked that the line starts with '/', so a slash is
  // always found; index 0 means that it is the only one.
  size_t last = line.rfind('/');
  if (last == 0) {
    *why = "pattern line without closing '/'";
    return false;
  }
  c->pattern = line.substr(1, last - 1);
  std::string rest = line.substr(last + 1);
  size_t arrow = rest.find("->");
  if (arrow != std::string::npos) {
    std::vector<std::string> w = words(rest.substr(arrow + 2));
    if (w.size() < 2 || w[0] != "error") {
      *why = "a pattern line may only expect \"error N\"";
      return false;
    }
    c->compile_error = std::atoi(w[1].c_str());
    if (w.size() >= 4 && w[2] == "at") c->compile_error_offset = std::atoi(w[3].c_str());
    // Cuts off the expected error, so that its words are not looked up as options.
    rest = rest.substr(0, arrow);
  }
  c->options_text = trim(rest);
  // Option bits add up over the words, while a later newline= or bsr= replaces an earlier one.
  for (const std::string &w : words(rest)) {
    bool known = false;
    for (const Word &k : compile_words)
      if (w == k.name) {
        c->options |= k.options;
        c->extra_options |= k.extra;
        known = true;
      }
    if (known) continue;
    if (w.compare(0, 8, "newline=") == 0) {
      for (const Value &v : newlines)
        if (w.substr(8) == v.name) {
          c->newline = v.value;
          known = true;
        }
    } else if (w.compare(0, 4, "bsr=") == 0) {
      for (const Value &v : bsrs)
        if (w.substr(4) == v.name) {
          c->bsr = v.value;
          known = true;
        }
    }
    if (!known) {
      *why = "unknown pattern option " + w;
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_case_file(const std::string &path, std::vector<Case> *cases, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string name = path.substr(path.find_last_of('/') + 1);
  const bool markdown = path.size() > 3 && path.compare(path.size() - 3, 3, ".md") == 0;
  bool in_block = false;  // inside a ```cases block of a document
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (markdown) {
      if (line.compare(0, 3, "```") == 0) {
        in_block = !in_block && line == "```cases";
        continue;
      }
      if (!in_block) continue;
    }
    if (trim(line).empty() || line[0] == '#') continue;
    std::string why;
    if (line[0] == '/') {
      Case c;
      c.file = name;
      c.line = number;
      if (!read_pattern(line, &c, &why)) {
        *error = name + ":" + std::to_string(number) + ": " + why;
        return false;
      }
      cases->push_back(c);
    } else if (line[0] == ' ' || line[0] == '\t') {
      if (cases->empty() || cases->back().compile_error != 0) {
        *error = name + ":" + std::to_string(number) + ": subject without a pattern that compiles";
        return false;
      }
      Subject s;
      s.line = number;
      if (!read_subject(line, &s, &why)) {
        *error = name + ":" + std::to_string(number) + ": " + why;
        return false;
      }
      cases->back().subjects.push_back(s);
    } else {
      *error = name + ":" + std::to_string(number) + ": line is neither a pattern nor a subject";
      return false;
    }
  }
  return true;
}

}  // namespace tavix::cases
