// SPDX-License-Identifier: BSD-3-Clause
// The parser's handling of everything that starts with "(": capturing and
// named groups, (?...) groups and inline option settings, lookaround and
// alpha assertions, conditions, callouts, subroutine calls, back references
// by name and backtracking verbs. ptr is just after the "(" on entry.
#include <cstring>

#include "chars/char_tables.h"
#include "compile/format.h"
#include "compile/parse_internal.h"

namespace tavix {

namespace {

// Tests the ASCII digits directly, so number syntax does not depend on the character tables in
// use.
bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// The name lies inside the pattern and has no terminating zero. Comparing lengths first keeps
// memcmp within both strings.
bool name_is(const uint8_t *name, uint32_t length, const char *text) {
  return length == std::strlen(text) && std::memcmp(name, text, length) == 0;
}

// ---- Lookups in the named-group list ----
// While the list is in place (a few records) they scan it; once it is on the
// heap they go through the hash tables kept in the same block, so that each
// new name costs the same however many came before.

constexpr int NO_RECORD = -1;

// The unsigned product wraps by design. Equal hashes prove nothing; the lookups still compare the
// name itself.
uint32_t name_hash(const uint8_t *name, uint32_t length) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < length; i++) h = (h ^ name[i]) * 16777619u;
  return h;
}

// The multiplier is odd and the table size a power of two, so numbers that differ modulo the table
// size start at different slots. Consecutive group numbers therefore do not collide until the
// table has been gone round.
uint32_t number_hash(uint32_t number) {
  return number * 2654435761u;
}

// A record holds an offset into the pattern, not the text, so the pattern must remain in place for
// as long as records are compared.
bool same_name(const ParseState *ps, const NamedGroup &g, const uint8_t *name, uint32_t length) {
  return g.length == length && std::memcmp(ps->pattern + g.offset, name, length) == 0;
}

// The record of this group number (there is at most one: a second name for
// a number is an error, the same name again is not recorded again).
int find_number(const ParseState *ps, uint32_t number) {
  if (ps->number_index == nullptr) {
    for (uint32_t i = 0; i < ps->name_count; i++)
      if (ps->named_groups[i].number == number) return static_cast<int>(i);
    return NO_RECORD;
  }
  // Same probing as for names, but every record is in this table, including those that share a
  // name.
  for (uint32_t slot = number_hash(number) & ps->index_mask;; slot = (slot + 1) & ps->index_mask) {
    const uint32_t entry = ps->number_index[slot];
    if (entry == 0) return NO_RECORD;
    if (ps->named_groups[entry - 1].number == number) return static_cast<int>(entry - 1);
  }
}

// Enters record i into the tables (its name only when it is the first with
// that name).
void index_record(ParseState *ps, uint32_t i, bool first_of_name) {
  // While the list is still in place there are no tables, and the lookups scan it instead.
  if (ps->name_index == nullptr) return;
  const NamedGroup &g = ps->named_groups[i];
  // The index plus one must fit in 16 bits, so a list of more than 65535 records would need wider
  // table entries.
  const auto entry = static_cast<uint16_t>(i + 1);
  uint32_t slot;
  if (first_of_name) {
    slot = name_hash(ps->pattern + g.offset, g.length) & ps->index_mask;
    while (ps->name_index[slot] != 0) slot = (slot + 1) & ps->index_mask;
    ps->name_index[slot] = entry;
  }
  // The number is entered even for a repeated name, since two groups sharing a name still have
  // different numbers.
  slot = number_hash(g.number) & ps->index_mask;
  while (ps->number_index[slot] != 0) slot = (slot + 1) & ps->index_mask;
  ps->number_index[slot] = entry;
}

// Moves the list into a heap block of twice its capacity, with hash tables
// of at least twice that many slots, and indexes the records there.
bool grow_named_groups(ParseState *ps) {
  const size_t capacity = static_cast<size_t>(ps->named_group_capacity) * 2;
  size_t slots = 1;
  while (slots < 2 * capacity) slots *= 2;
  size_t records, tables, bytes;
  if (!size_mul(capacity, sizeof(NamedGroup), &records) ||
      !size_mul(slots, 2 * sizeof(uint16_t), &tables) || !size_add(records, tables, &bytes))
    return false;
  auto *block = static_cast<uint8_t *>(ps->memory.alloc(bytes));
  if (block == nullptr) return false;
  auto *grown = reinterpret_cast<NamedGroup *>(block);
  std::memcpy(grown, ps->named_groups, ps->name_count * sizeof(NamedGroup));
  std::memset(block + records, 0, tables);
  ps->release_named_groups();
  ps->named_groups = grown;
  ps->named_group_capacity = static_cast<uint32_t>(capacity);
  ps->name_index = reinterpret_cast<uint16_t *>(block + records);
  ps->number_index = ps->name_index + slots;
  ps->index_mask = static_cast<uint32_t>(slots - 1);
  for (uint32_t i = 0; i < ps->name_count; i++) {
    const NamedGroup &g = ps->named_groups[i];
    index_record(ps, i, find_named_group(ps, ps->pattern + g.offset, g.length) == NO_RECORD);
  }
  return true;
}

}  // namespace

int find_named_group(const ParseState *ps, const uint8_t *name, uint32_t length) {
  if (ps->name_index == nullptr) {
    for (uint32_t i = 0; i < ps->name_count; i++)
      if (same_name(ps, ps->named_groups[i], name, length)) return static_cast<int>(i);
    return NO_RECORD;
  }
  for (uint32_t slot = name_hash(name, length) & ps->index_mask;;
       slot = (slot + 1) & ps->index_mask) {
    const uint32_t entry = ps->name_index[slot];
    if (entry == 0) return NO_RECORD;
    if (same_name(ps, ps->named_groups[entry - 1], name, length))
      return static_cast<int>(entry - 1);
  }
}

// Chooses the handler by the character after "(". Here and in the functions below, at is the
// position of the "(" and serves for error reports and for the offsets written into the output.
int Parser::parse_open(const uint8_t *at) {
  if (ptr < end && *ptr == '?') return parse_question(at);
  if (ptr < end && *ptr == '*') return parse_star(at);

  // A capturing group.
  depth++;
  quantifiable = false;
  // A plain "(" then only groups and takes no number. Named groups go through parse_named_group,
  // which does not test this option, and still capture.
  if (has(TAVIX_NO_NUMBERED_CAPTURE)) {
    if (int e = need(1, at)) return e;
    put(PP_GROUP_OPEN);
    return 0;
  }
  // Tested before the count goes up, so group_count stays within MAX_GROUP_NUMBER. The number
  // shares a word with PP_CAPTURE_OPEN and must fit its data bits.
  if (ps->group_count >= MAX_GROUP_NUMBER) return fail(TAVIX_CERR_TOO_MANY_GROUPS, at);
  ps->group_count++;
  if (int e = need(1, at)) return e;
  put(PP_CAPTURE_OPEN | ps->group_count);
  return 0;
}

// "(*": an alpha assertion, a verb, or nothing at all.
int Parser::parse_star(const uint8_t *at) {
  // Covers "(*" at the end of the pattern and "(*)". ptr stays on the "*", depth is not raised and
  // no word is written. It also guarantees that ptr[1] can be read below.
  if (ptr + 1 >= end || ptr[1] == ')') {
    // Nothing is opened; the "*" is then read as a quantifier with nothing
    // to repeat.
    quantifiable = false;
    return 0;
  }
  // The case of the first letter decides: lower case means an alpha assertion, anything else a
  // verb, including the ":" of (*:name).
  if ((table_ctype(tables, ptr[1]) & CTYPE_LOWER) != 0) return parse_alpha_assertion(at);
  return parse_verb(at);
}

int Parser::open_assertion(uint32_t meta, const uint8_t *at) {
  depth++;
  quantifiable = false;
  const bool behind = pp_is_lookbehind(meta);
  if (int e = need(behind ? 2 : 1, at)) return e;
  put(meta);
  if (behind) {
    put(off32(at));
    ps->has_lookbehind = true;
  }
  if (expect_cond_assert != 0) {
    expect_cond_assert = 0;
    return push_nest(NEST_COND_ASSERT, at);
  }
  return 0;
}

int Parser::parse_alpha_assertion(const uint8_t *at) {
  struct Alpha {
    const char *name;
    uint32_t meta;
  };
  static constexpr Alpha alphas[] = {
      {"pla", PP_AHEAD},
      {"positive_lookahead", PP_AHEAD},
      {"plb", PP_BEHIND},
      {"positive_lookbehind", PP_BEHIND},
      {"napla", PP_AHEAD_NA},
      {"non_atomic_positive_lookahead", PP_AHEAD_NA},
      {"naplb", PP_BEHIND_NA},
      {"non_atomic_positive_lookbehind", PP_BEHIND_NA},
      {"nla", PP_AHEAD_NEG},
      {"negative_lookahead", PP_AHEAD_NEG},
      {"nlb", PP_BEHIND_NEG},
      {"negative_lookbehind", PP_BEHIND_NEG},
      {"atomic", PP_ATOMIC_OPEN},
      {"sr", PP_SCRIPT_RUN_OPEN},
      {"script_run", PP_SCRIPT_RUN_OPEN},
      {"asr", 0},
      {"atomic_script_run", 0},
  };
  const uint8_t *p = ptr;  // at the "*"
  size_t name_offset;
  const uint8_t *name;
  uint32_t length;
  int error;
  if (!read_group_name(&p, end, utf, 0, &name_offset, &name, &length, &error, ps))
    return fail(error, p);
  const Alpha *found = nullptr;
  for (const Alpha &a : alphas) {
    if (name_is(name, length, a.name)) found = &a;
  }
  if (found == nullptr || p >= end || *p != ':') return fail(TAVIX_CERR_UNKNOWN_ALPHA_ASSERTION, p);
  ptr = p + 1;

  const uint32_t meta = found->meta;
  const bool assertion = pp_is_lookahead(meta) || pp_is_lookbehind(meta);
  if (expect_cond_assert != 0) {
    if (meta == PP_AHEAD_NA || meta == PP_BEHIND_NA)
      return fail(TAVIX_CERR_ATOMIC_ASSERTION_EXPECTED, at);
    if (!assertion) return fail(TAVIX_CERR_ASSERTION_EXPECTED, at);
  }
  if (assertion) return open_assertion(meta, at);

  depth++;
  quantifiable = false;
  if (meta == 0) {  // atomic script run: two groups, closed together
    if (int e = need(2, at)) return e;
    put(PP_SCRIPT_RUN_OPEN);
    put(PP_ATOMIC_OPEN);
    return push_nest(NEST_ATOMIC_SR, at);
  }
  if (int e = need(1, at)) return e;
  put(meta);
  return 0;
}

int Parser::parse_verb(const uint8_t *at) {
  // REQUIRED verbs must have a name. AS_MARK verbs have no named form, so their name is written as
  // a separate mark before them. OPTIONAL verbs switch to the code in the named field.
  enum Arg { REQUIRED, AS_MARK, OPTIONAL };
  struct Verb {
    const char *name;
    uint32_t meta;
    uint32_t named;
    Arg arg;
  };
  static constexpr Verb verbs[] = {
      {"", PP_VERB_MARK, PP_VERB_MARK, REQUIRED},
      {"MARK", PP_VERB_MARK, PP_VERB_MARK, REQUIRED},
      {"ACCEPT", PP_VERB_ACCEPT, PP_VERB_MARK, AS_MARK},
      {"F", PP_VERB_FAIL, PP_VERB_MARK, AS_MARK},
      {"FAIL", PP_VERB_FAIL, PP_VERB_MARK, AS_MARK},
      {"COMMIT", PP_VERB_COMMIT, PP_VERB_COMMIT_NAMED, OPTIONAL},
      {"PRUNE", PP_VERB_PRUNE, PP_VERB_PRUNE_NAMED, OPTIONAL},
      {"SKIP", PP_VERB_SKIP, PP_VERB_SKIP_NAMED, OPTIONAL},
      {"THEN", PP_VERB_THEN, PP_VERB_THEN_NAMED, OPTIONAL},
  };
  const uint8_t *p = ptr;  // at the "*"
  size_t name_offset;
  const uint8_t *name;
  uint32_t length;
  int error;
  if (!read_group_name(&p, end, utf, 0, &name_offset, &name, &length, &error, ps))
    return fail(error, p);
  if (p >= end || (*p != ':' && *p != ')')) return fail(TAVIX_CERR_BAD_VERB, p);
  const Verb *verb = nullptr;
  for (const Verb &v : verbs) {
    if (name_is(name, length, v.name)) verb = &v;
  }
  if (verb == nullptr) return fail(TAVIX_CERR_BAD_VERB, p);

  // An empty argument counts as none, so (*PRUNE:) equals (*PRUNE). A ":" at the very end of the
  // pattern does count as an argument, and the name is then left open.
  const bool has_argument = *p == ':' && !(p + 1 < end && p[1] == ')');
  if (!has_argument) {
    if (verb->arg == REQUIRED) return fail(TAVIX_CERR_MARK_NEEDS_NAME, p);
    // Steps over ":)" or over ")" alone.
    ptr = p + (*p == ':' ? 2 : 1);
    if (int e = need(1, at)) return e;
    // ACCEPT is the one verb that may be followed by a quantifier. accept_start keeps the place
    // where its words begin.
    if (verb->meta == PP_VERB_ACCEPT) {
      accept_start = out;
      quantifiable = true;
    } else {
      quantifiable = false;
    }
    put(verb->meta);
    return 0;
  }

  ptr = p + 1;
  if (int e = need(2, at)) return e;
  // With a name, the mark comes first, so accept_start points at the mark and not at the later
  // ACCEPT word.
  accept_start = verb->meta == PP_VERB_ACCEPT ? out : nullptr;
  put(verb->named);
  // The length is not known yet. A 0 holds its place, and this pointer is kept so that it can be
  // filled in.
  verb_length_word = out;
  put(0);
  // For (*FAIL:x) the order is mark, length, "x", and then the FAIL code, which waits here until
  // the name is done.
  verb_after_name = verb->arg == AS_MARK ? verb->meta : 0;
  verb_name_required = verb->arg == REQUIRED;
  verb_name_start = ptr;
  // The characters of the name are not read in this function; the fields set above hand the state
  // over to the code that reads them.
  in_verb_name = true;
  quantifiable = false;
  return 0;
}

// A call by name, \g<name>, \g'name' or (?&name): reads the name from its
// opener up to `terminator` and writes PP_CALL_NAME.
int Parser::call_by_name(const uint8_t *name_opener, uint32_t terminator, const uint8_t *at) {
  const uint8_t *q = name_opener;
  size_t name_offset;
  const uint8_t *name;
  uint32_t length;
  int error;
  if (!read_group_name(&q, end, utf, terminator, &name_offset, &name, &length, &error, ps))
    return fail(error, q);
  ptr = q;
  quantifiable = true;
  // Writes the code, the length and the offset of the name. No lookup takes place here, so the
  // group may not have been met yet.
  if (int e = need(3, at)) return e;
  put(PP_CALL_NAME);
  put(length);
  put(static_cast<uint32_t>(name_offset));
  return 0;
}

// "(?" ...; ptr at the "?".
int Parser::parse_question(const uint8_t *at) {
  const uint8_t *q = ptr + 1;
  // For a pattern that ends in "(?", parse_options finds no letters and reports the missing ")".
  if (q >= end) return parse_options(at);
  int error;
  switch (*q) {
    case '=':
      ptr = q + 1;
      return open_assertion(PP_AHEAD, at);
    case '!':
      ptr = q + 1;
      return open_assertion(PP_AHEAD_NEG, at);
    case '*':
      ptr = q + 1;
      return open_assertion(PP_AHEAD_NA, at);
    case '<':
      // "<" starts a lookbehind only before "=", "!" or "*"; otherwise it opens a group name.
      if (q + 1 < end && (q[1] == '=' || q[1] == '!' || q[1] == '*')) {
        ptr = q + 2;
        return open_assertion(q[1] == '='   ? PP_BEHIND
                              : q[1] == '!' ? PP_BEHIND_NEG
                                            : PP_BEHIND_NA,
                              at);
      }
      return parse_named_group(q, '>', at);
    case '\'':
      return parse_named_group(q, '\'', at);
    case '>':
      ptr = q + 1;
      depth++;
      quantifiable = false;
      if (int e = need(1, at)) return e;
      put(PP_ATOMIC_OPEN);
      return 0;
    case '|':
      ptr = q + 1;
      depth++;
      quantifiable = false;
      // Alternatives of (?| reuse the same group numbers, so the group needs its own kind of nest
      // record, and the flag notes that a number may occur more than once.
      if (int e = push_nest(NEST_RESET, at)) return e;
      ps->code_flags |= CF_DUP_CAPTURE_USED;
      if (int e = need(1, at)) return e;
      put(PP_GROUP_OPEN);
      return 0;
    case 'P':
      if (q + 1 < end && q[1] == '<') return parse_named_group(q + 1, '>', at);
      // (?P=name) refers back and (?P>name) calls. They differ just in the code written, and q
      // still points at the "P" when it is chosen.
      if (q + 1 < end && (q[1] == '=' || q[1] == '>')) {
        const uint8_t *p = q + 1;
        size_t name_offset;
        const uint8_t *name;
        uint32_t length;
        if (!read_group_name(&p, end, utf, ')', &name_offset, &name, &length, &error, ps))
          return fail(error, p);
        ptr = p;
        quantifiable = true;
        if (int e = need(3, at)) return e;
        put(q[1] == '=' ? PP_REF_NAME : PP_CALL_NAME);
        put(length);
        put(static_cast<uint32_t>(name_offset));
        return 0;
      }
      return fail(TAVIX_CERR_BAD_P_GROUP, q + 1);
    case '&':
      return call_by_name(q, ')', at);
    case 'R':
      if (q + 1 >= end || q[1] != ')') return fail(TAVIX_CERR_BAD_RECURSION_SYNTAX, q + 1);
      ptr = q + 2;
      quantifiable = true;
      if (int e = need(2, at)) return e;
      // No number is added to the code, so (?R) gives the same words as (?0).
      put(PP_CALL);
      put(off32(at));
      return 0;
    case 'C':
      return parse_callout(at);
    case '(':
      return parse_condition(at);
    default:
      break;
  }

  // A sign must have a digit after it to be a relative call. (?-i) therefore goes on to the option
  // letters, while a "+" without a digit is refused below, as no option starts with it.
  if (is_digit(*q) || ((*q == '+' || *q == '-') && q + 1 < end && is_digit(q[1]))) {
    const uint8_t *p = q;
    int32_t n;
    // group_count is passed in as the base for signed numbers. A result below zero is refused, but
    // 0 is allowed and calls the whole pattern.
    if (!read_group_number(&p, end, static_cast<int32_t>(ps->group_count), MAX_GROUP_NUMBER,
                           TAVIX_CERR_GROUP_NUMBER_TOO_BIG, &n, &error))
      return fail(error, p);
    if (p >= end || *p != ')') return fail(TAVIX_CERR_MISSING_CLOSE_PAREN, p);
    if (n < 0) return fail(TAVIX_CERR_NO_SUCH_GROUP, p);
    ptr = p + 1;
    quantifiable = true;
    if (int e = need(2, at)) return e;
    put(PP_CALL | static_cast<uint32_t>(n));
    put(off32(at));
    return 0;
  }
  if (*q == '+') return fail(TAVIX_CERR_DIGIT_EXPECTED, q + 1);
  return parse_options(at);
}

// A named capturing group; name_opener is the "<" or quote before the name.
int Parser::parse_named_group(const uint8_t *name_opener, uint32_t terminator, const uint8_t *at) {
  const uint8_t *p = name_opener;
  size_t name_offset;
  const uint8_t *name;
  uint32_t length;
  int error;
  if (!read_group_name(&p, end, utf, terminator, &name_offset, &name, &length, &error, ps))
    return fail(error, p);
  ptr = p;
  depth++;
  quantifiable = false;
  if (ps->group_count >= MAX_GROUP_NUMBER) return fail(TAVIX_CERR_TOO_MANY_GROUPS, at);
  ps->group_count++;
  // The count is raised first because the record needs the new number. The name is passed as the
  // error position, so a duplicate is reported there and not at the "(".
  if (int e = add_named_group(name_offset, length, ps->group_count, name)) return e;
  if (int e = need(1, at)) return e;
  put(PP_CAPTURE_OPEN | ps->group_count);
  return 0;
}

int Parser::add_named_group(size_t name_offset, uint32_t length, uint32_t number,
                            const uint8_t *at) {
  if (length + NAME_ENTRY_OVERHEAD > ps->name_slot_size)
    ps->name_slot_size = static_cast<uint32_t>(length + NAME_ENTRY_OVERHEAD);
  const uint8_t *name = pattern + name_offset;
  // Taken in list order, the first record with this name or this number
  // decides: the same name without DUPNAMES is an error, the same name and
  // number was seen before (e.g. in another (?| alternative), another name
  // for the number is an error.
  const int by_name = find_named_group(ps, name, length);
  const int by_number = find_number(ps, number);
  if (by_name != NO_RECORD && !has(TAVIX_DUPNAMES) &&
      (by_number == NO_RECORD || by_name < by_number))
    return fail(TAVIX_CERR_DUPLICATE_NAME, at);
  if (by_number != NO_RECORD) {
    if (same_name(ps, ps->named_groups[by_number], name, length)) return 0;
    return fail(TAVIX_CERR_NAME_NUMBER_CLASH, at);
  }
  // A shared name: every earlier record with it is already marked but for a
  // first one that was alone so far.
  const bool duplicate = by_name != NO_RECORD;
  if (duplicate) {
    ps->named_groups[by_name].duplicate = 1;
    ps->dupnames_seen = true;
  }
  if (ps->name_count >= MAX_NAMED_GROUPS) return fail(TAVIX_CERR_TOO_MANY_NAMES, at);
  if (ps->name_count >= ps->named_group_capacity && !grow_named_groups(ps))
    return fail(TAVIX_CERR_NO_MEMORY, at);
  const uint32_t i = ps->name_count++;
  NamedGroup &g = ps->named_groups[i];
  g.offset = name_offset;
  g.number = number;
  g.length = static_cast<uint16_t>(length);
  g.duplicate = duplicate ? 1 : 0;
  index_record(ps, i, !duplicate);
  return 0;
}

// (?letters) and (?letters:...); ptr at the "?".
int Parser::parse_options(const uint8_t *at) {
  depth++;
  // The nest record saves the options in force, so it has to be pushed before they are replaced
  // further down.
  if (int e = push_nest(0, at)) return e;
  const uint8_t *p = ptr + 1;
  // Letters change copies, which allows the result to be compared with the old settings and leaves
  // those alone if a later letter is bad.
  uint32_t new_options = options;
  uint32_t new_extra = extra;
  bool unset = false;
  bool caret = false;
  if (p < end && *p == '^') {
    // "^" turns off i, m, n, s, x, xx and r. J, U and the ASCII settings keep their values.
    caret = true;
    new_options &= ~(TAVIX_IGNORE_CASE | TAVIX_DOT_NEWLINE | TAVIX_FREE_SPACING |
                     TAVIX_FREE_SPACING_MORE | TAVIX_LINE_ANCHORS | TAVIX_NO_NUMBERED_CAPTURE);
    new_extra &= ~TAVIX_EXTRA_CASELESS_NO_ASCII_MIX;
    p++;
  }
  for (;;) {
    if (p >= end) return fail(TAVIX_CERR_MISSING_CLOSE_PAREN, end);
    const uint8_t c = *p;
    if (c == ')' || c == ':') break;
    const uint8_t *letter = p++;
    uint32_t bits = 0, extra_bits = 0;
    switch (c) {
      case '-':
        // One hyphen is allowed, and none after "^", which has already cleared the settings. The
        // continue skips the update at the bottom of the loop, as a hyphen has no bits to apply.
        if (unset || caret) return fail(TAVIX_CERR_BAD_OPTION_HYPHEN, letter);
        unset = true;
        continue;
      case 'i':
        bits = TAVIX_IGNORE_CASE;
        break;
      case 'm':
        bits = TAVIX_LINE_ANCHORS;
        break;
      case 'n':
        bits = TAVIX_NO_NUMBERED_CAPTURE;
        break;
      case 's':
        bits = TAVIX_DOT_NEWLINE;
        break;
      case 'x':
        if (p < end && *p == 'x') {
          p++;
          bits = TAVIX_FREE_SPACING | TAVIX_FREE_SPACING_MORE;
        } else {
          // A single x also drops the stronger form, whether setting or unsetting: (?x) inside
          // (?xx) goes back to plain spacing, and (?-x) removes both.
          bits = TAVIX_FREE_SPACING;
          new_options &= ~TAVIX_FREE_SPACING_MORE;
        }
        break;
      case 'J':
        bits = TAVIX_DUPNAMES;
        // Set for (?-J) as well, since either direction changes how duplicate names are treated.
        ps->code_flags |= CF_DUPNAMES_CHANGED;
        break;
      case 'U':
        bits = TAVIX_INVERT_GREED;
        break;
      case 'r':
        extra_bits = TAVIX_EXTRA_CASELESS_NO_ASCII_MIX;
        break;
      case 'a': {
        // The letter after "a" narrows it to one kind. Zero at the end of the pattern matches none
        // of them.
        const uint8_t n = p < end ? *p : 0;
        if (n == 'D') {
          extra_bits = TAVIX_EXTRA_ASCII_D;
        } else if (n == 'S') {
          extra_bits = TAVIX_EXTRA_ASCII_S;
        } else if (n == 'W') {
          extra_bits = TAVIX_EXTRA_ASCII_W;
        } else if (n == 'P') {
          extra_bits = TAVIX_EXTRA_ASCII_POSIX_CLASSES | TAVIX_EXTRA_ASCII_POSIX_DIGIT;
        } else if (n == 'T') {
          extra_bits = TAVIX_EXTRA_ASCII_POSIX_DIGIT;
        } else {
          extra_bits = TAVIX_EXTRA_ASCII_D | TAVIX_EXTRA_ASCII_S | TAVIX_EXTRA_ASCII_W |
                       TAVIX_EXTRA_ASCII_POSIX_CLASSES | TAVIX_EXTRA_ASCII_POSIX_DIGIT;
          // Leaves the switch before p moves, because the character after a bare "a" is not part
          // of it and must be read as the next letter.
          break;
        }
        p++;
        break;
      }
      default:
        return fail(TAVIX_CERR_BAD_GROUP_OPENER, letter);
    }
    // Letters take effect in order, so in (?i-i) the later one wins and i ends up off.
    if (unset) {
      new_options &= ~bits;
      new_extra &= ~extra_bits;
    } else {
      new_options |= bits;
      new_extra |= extra_bits;
    }
  }

  // Settings that end up the same write no PP_OPTION_CHANGE, for example (?i) where i is already
  // on.
  const bool changed = new_options != options || new_extra != extra;
  options = new_options;
  extra = new_extra;
  quantifiable = false;
  if (*p == ':') {
    ptr = p + 1;
    // One word for the group and three for the option change, which goes inside the group it
    // applies to.
    if (int e = need(changed ? 4 : 1, at)) return e;
    put(PP_GROUP_OPEN);
  } else {
    // The settings hold for the rest of the enclosing group: its ")"
    // restores the options saved by its earliest record.
    ptr = p + 1;
    // No group was opened, so depth is put back and the record is moved to the enclosing level. In
    // (a(?i)b(?s)c) the record of (?s) then has the same depth as that of (?i) and is dropped; the
    // older one holds the settings from before both.
    depth--;
    nest_top[-1].depth = depth;
    if (nest_top - nest_base >= 2 && nest_top[-2].depth == depth) nest_top--;
    if (int e = need(changed ? 3 : 0, at)) return e;
  }
  if (changed) {
    put(PP_OPTION_CHANGE);
    // The complete new settings are written, not the difference from the old ones.
    put(options);
    put(extra);
  }
  return 0;
}

// (?( ...: a conditional group; ptr at the "?".
int Parser::parse_condition(const uint8_t *at) {
  const uint8_t *inner = ptr + 1;  // the "(" of the condition
  const uint8_t *r = inner + 1;
  depth++;
  quantifiable = false;
  int error;

  if (r < end && (*r == '?' || *r == '*')) {
    // An assertion follows as the next item.
    ptr = inner;
    // ptr is put back on the inner "(", so the assertion is parsed as an item of its own. The flag
    // makes that item answer for being a valid condition.
    expect_cond_assert = 1;
    if (int e = need(1, at)) return e;
    put(PP_COND_ASSERT);
    return 0;
  }

  const uint8_t *p = r;
  int32_t n;
  // A failure with error 0 means that no number was found, and parsing goes on to the other forms.
  // Any other error ends it.
  if (read_group_number(&p, end, static_cast<int32_t>(ps->group_count), MAX_GROUP_NUMBER,
                        TAVIX_CERR_GROUP_NUMBER_TOO_BIG, &n, &error)) {
    // Group 0 is refused as a condition, though (?0) is a valid call.
    if (n < 1) return fail(TAVIX_CERR_NO_SUCH_GROUP, p);
    if (p >= end || *p != ')') return fail(TAVIX_CERR_CONDITION_NOT_CLOSED, p);
    const uint32_t number_offset = off32(p) - 2;
    ptr = p + 1;
    if (int e = need(3, at)) return e;
    put(PP_COND_NUMBER);
    put(number_offset);
    put(static_cast<uint32_t>(n));
    return 0;
  }
  if (error != 0) return fail(error, p);

  // Ten characters is the shortest complete form, as in "VERSION=1)". The test for ")" leaves a
  // bare VERSION to be read as a group name.
  if (end - r >= 10 && std::memcmp(r, "VERSION", 7) == 0 && r[7] != ')') {
    p = r + 7;
    uint32_t relation = 0, major = 0, minor = 0;
    if (*p == '>') {
      // Relation 1 stands for ">=" and 0 for "=".
      relation = 1;
      p++;
    }
    if (p >= end || *p != '=') return fail(TAVIX_CERR_BAD_VERSION_CONDITION, p);
    p++;
    if (p >= end || !is_digit(*p)) return fail(TAVIX_CERR_BAD_VERSION_CONDITION, p);
    while (p < end && is_digit(*p)) {
      major = major * 10 + (*p++ - '0');
      // Tested after each digit, so a long run of digits stops here long before it could overflow.
      if (major > 1000) return fail(TAVIX_CERR_BAD_VERSION_CONDITION, p);
    }
    if (p < end && *p == '.') {
      p++;
      if (p >= end || !is_digit(*p)) return fail(TAVIX_CERR_BAD_VERSION_CONDITION, p);
      // The minor part counts in hundredths: ".4" gives 40, ".04" gives 4 and ".42" gives 42.
      // Without a "." it stays 0, and a third digit fails the test for ")" below.
      minor = static_cast<uint32_t>(*p++ - '0') * 10;
      if (p < end && is_digit(*p)) minor += static_cast<uint32_t>(*p++ - '0');
    }
    if (p >= end || *p != ')') return fail(TAVIX_CERR_BAD_VERSION_CONDITION, p);
    ptr = p + 1;
    if (int e = need(4, at)) return e;
    put(PP_COND_VERSION);
    put(relation);
    put(major);
    put(minor);
    return 0;
  }

  // A name: R&name, <name>, 'name', or a bare name.
  size_t name_offset;
  const uint8_t *name;
  uint32_t length;
  uint32_t meta = PP_COND_NAME;
  if (end - r >= 2 && r[0] == 'R' && r[1] == '&') {
    p = r + 1;
    // The reader begins at the "&" and steps over it, so the name excludes the "R&" prefix.
    meta = PP_COND_RNAME;
    if (!read_group_name(&p, end, utf, 0, &name_offset, &name, &length, &error, ps))
      return fail(error, p);
  } else if (r < end && (*r == '<' || *r == '\'')) {
    p = r;
    if (!read_group_name(&p, end, utf, *r == '<' ? '>' : '\'', &name_offset, &name, &length, &error,
                         ps))
      return fail(error, p);
  } else {
    p = inner;  // the reader steps over the character before the name
    if (!read_group_name(&p, end, utf, 0, &name_offset, &name, &length, &error, ps))
      return fail(error, p);
    // Only the bare spelling is special. <DEFINE> or 'DEFINE' took the branch above and stays an
    // ordinary name.
    if (name_is(name, length, "DEFINE")) {
      meta = PP_COND_DEFINE;
    } else if (name[0] == 'R') {
      bool digits = true;
      // A bare R has no further characters, so digits stays true and it is handled like R1. The
      // number is not converted here; the length and offset of the text are written as for a name.
      for (uint32_t i = 1; i < length; i++) digits = digits && is_digit(name[i]);
      if (digits) meta = PP_COND_RNUMBER;
    }
  }
  if (p >= end || *p != ')') return fail(TAVIX_CERR_CONDITION_NOT_CLOSED, p);
  ptr = p + 1;
  if (meta == PP_COND_DEFINE) {
    if (int e = need(2, at)) return e;
    put(meta);
    put(static_cast<uint32_t>(name_offset));
    return 0;
  }
  if (int e = need(3, at)) return e;
  put(meta);
  put(length);
  put(static_cast<uint32_t>(name_offset));
  return 0;
}

// (?C...); ptr at the "?".
int Parser::parse_callout(const uint8_t *at) {
  const uint8_t *p = ptr + 2;  // after "?C"
  // An automatic callout written for this very item gives way.
  if (previous_callout != nullptr && previous_callout + 4 == out &&
      previous_callout[0] == PP_CALLOUT_NUM && previous_callout[3] == 255 &&
      previous_callout[1] == off32(at)) {
    // Takes back the four words of the automatic callout, so that the item does not get two. The
    // pointer is cleared because it would refer to words about to be overwritten.
    out -= 4;
    previous_callout = nullptr;
  }

  // The item is collected here and written once its syntax is known to be good and the callout
  // before it has been completed.
  uint32_t words[5];
  size_t count;
  if (p < end && (*p == ')' || is_digit(*p))) {
    uint32_t n = 0;
    while (p < end && is_digit(*p)) {
      n = n * 10 + (*p - '0');
      // Checked on every digit, which also keeps n from overflowing. (?C) has no digits and gives
      // callout 0.
      if (n > 255) return fail(TAVIX_CERR_CALLOUT_NUMBER_TOO_BIG, p);
      p++;
    }
    if (p >= end || *p != ')') return fail(TAVIX_CERR_CALLOUT_NOT_CLOSED, p);
    p++;
    words[0] = PP_CALLOUT_NUM;
    // The offset is that of the text after the callout's ")", where the next item starts.
    words[1] = off32(p);
    words[2] = 0;
    words[3] = n;
    count = 4;
  } else {
    static constexpr char delimiters[] = "`'\"^%#${";
    // The test for 0 is needed because strchr also finds the terminating zero of the delimiter
    // list.
    if (p >= end || *p == 0 || std::strchr(delimiters, *p) == nullptr)
      return fail(TAVIX_CERR_BAD_CALLOUT_DELIMITER, p);
    const uint8_t open = *p;
    // "{" is the one delimiter that closes with a different character.
    const uint8_t close = open == '{' ? '}' : open;
    const uint8_t *s = p + 1;
    for (;;) {
      if (s >= end) return fail(TAVIX_CERR_CALLOUT_STRING_NOT_CLOSED, p);
      if (*s == close) {
        // A doubled closing delimiter stands for one inside the string: 'it''s' does not end at
        // the second quote. Both copies remain in the pattern text that the item refers to.
        if (s + 1 < end && s[1] == close) {
          s += 2;
          continue;
        }
        break;
      }
      s++;
    }
    // Both delimiters are counted and the offset is that of the opening one, so 'ab' has length 4.
    const uint32_t string_length = static_cast<uint32_t>(s + 1 - p);
    const uint32_t string_offset = off32(p);
    p = s + 1;
    if (p >= end || *p != ')') return fail(TAVIX_CERR_CALLOUT_NOT_CLOSED, p);
    p++;
    words[0] = PP_CALLOUT_TEXT;
    words[1] = off32(p);
    words[2] = 0;
    words[3] = string_length;
    words[4] = string_offset;
    count = 5;
  }
  // Must run while previous_callout still refers to the earlier callout; it is given the start of
  // this one.
  complete_callout(offset(at));
  if (int e = need(count, at)) return e;
  previous_callout = out;
  for (size_t i = 0; i < count; i++) put(words[i]);
  ptr = p;
  after_explicit_callout = true;
  quantifiable = false;
  // A callout may stand between "(?(" and the assertion. The value 2 records that one was seen
  // and, being nonzero, still demands an assertion.
  if (expect_cond_assert == 1) expect_cond_assert = 2;
  return 0;
}

}  // namespace tavix
