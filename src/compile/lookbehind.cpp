// SPDX-License-Identifier: BSD-3-Clause
// The lookbehind check: walks the parsed pattern and, for every lookbehind,
// measures each alternative's minimum and maximum length in characters. The
// code generator needs these to write OPC_STEP_BACK / OPC_STEP_BACK_VAR:
// each alternative's maximum goes into the low 16 bits of the meta word that
// starts it (the lookbehind's own word for the first, each PP_BAR for the
// others), and the lookbehind's payload word receives the smallest minimum
// when the lengths vary, else 0xFFFF.
//
// Back references and calls contribute the referenced group's lengths, which
// are cached per group number so that each group is measured once. A group
// that is being measured is marked, so a reference or call from inside the
// group it refers to is found (error 125) instead of recursing for ever.
#include "compile/compile_driver.h"
#include "tavix.h"

namespace tavix {
namespace {

constexpr uint64_t MAX_BRANCH_LENGTH = 65535;
constexpr unsigned MAX_ALTERNATIVES_MEASURED = 2001;

struct Lengths {
  uint64_t min = 0;
  uint64_t max = 0;
};

class Checker {
 public:
  explicit Checker(LookbehindCheck *lb) : lb_(lb) {}

  int run() {
    uint32_t *p = lb_->parsed;
    while (error_ == 0 && pp_code(*p) != PP_END) {
      if (pp_is_lookbehind(*p)) {
        p = check_lookbehind(p);
      } else {
        p += parsed_item_words(p);
      }
    }
    return error_;
  }

 private:
  LookbehindCheck *lb_;
  int error_ = 0;
  bool offset_set_ = false;

  int fail(int error) {
    if (error_ == 0) error_ = error;
    return error_;
  }
  int fail_at(int error, size_t offset) {
    if (error_ == 0) {
      error_ = error;
      lb_->error_offset = offset;
      offset_set_ = true;
    }
    return error_;
  }

  // To the PP_BAR, PP_CLOSE or PP_END that ends the current branch.
  static uint32_t *skip_to_branch_end(uint32_t *p) {
    unsigned depth = 0;
    for (;;) {
      const uint32_t code = pp_code(*p);
      if (code == PP_END) return p;
      if (pp_is_meta(*p)) {
        if (pp_opens_group(*p)) {
          ++depth;
        } else if (code == PP_CLOSE) {
          if (depth == 0) return p;
          --depth;
        } else if (code == PP_BAR && depth == 0) {
          return p;
        }
      }
      p += parsed_item_words(p);
    }
  }

  // From an opening meta word to just after its PP_CLOSE (or to PP_END).
  static uint32_t *skip_group(uint32_t *p) {
    p += parsed_item_words(p);
    for (;;) {
      p = skip_to_branch_end(p);
      const uint32_t code = pp_code(*p);
      if (code == PP_END) return p;
      ++p;
      if (code == PP_CLOSE) return p;
    }
  }

  // The first named-group record with the name at (offset, length), or null.
  const NamedGroup *find_name(uint32_t length, uint32_t offset) const {
    const ParseState *ps = lb_->parse;
    const uint8_t *name = ps->pattern + offset;
    for (uint32_t i = 0; i < ps->name_count; ++i) {
      const NamedGroup &g = ps->named_groups[i];
      if (g.length != length) continue;
      const uint8_t *text = ps->name_text(i);
      uint32_t k = 0;
      while (k < length && text[k] == name[k]) ++k;
      if (k == length) return &g;
    }
    return nullptr;
  }

  // Lengths of capturing group n, measured once and cached.
  bool capture_lengths(uint32_t n, size_t ref_offset, Lengths *out) {
    if (n == 0 || n > lb_->parse->group_count) {
      if (ref_offset == PARSE_NO_OFFSET) {
        fail(TAVIX_CERR_NO_SUCH_GROUP);
      } else {
        fail_at(TAVIX_CERR_NO_SUCH_GROUP, ref_offset);
      }
      return false;
    }
    GroupLengthSlot &slot = lb_->slots[n];
    if (slot.flags & LENGTH_KNOWN) {
      out->min = slot.min;
      out->max = slot.max;
      return true;
    }
    if (slot.flags & (LENGTH_IN_PROGRESS | LENGTH_UNKNOWN)) {
      fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
      return false;
    }
    if ((slot.flags & LENGTH_LOCATED) == 0) locate_groups();
    if ((slot.flags & LENGTH_LOCATED) == 0) {
      fail(TAVIX_CERR_BAD_META_IN_LOOKBEHIND_CHECK);
      return false;
    }
    group_lengths(lb_->parsed + slot.position, out);
    return error_ == 0;
  }

  // Records the position of the first opening of every capturing group.
  void locate_groups() {
    uint32_t *p = lb_->parsed;
    while (pp_code(*p) != PP_END) {
      if (pp_is_meta(*p) && pp_code(*p) == PP_CAPTURE_OPEN) {
        const uint32_t n = pp_data(*p);
        if (n <= lb_->parse->group_count) {
          GroupLengthSlot &slot = lb_->slots[n];
          if ((slot.flags & LENGTH_LOCATED) == 0) {
            slot.position = static_cast<uint32_t>(p - lb_->parsed);
            slot.flags |= LENGTH_LOCATED;
          }
        }
      }
      p += parsed_item_words(p);
    }
  }

  // Measures the group whose opening meta word is at p; returns the word
  // after its PP_CLOSE.
  uint32_t *group_lengths(uint32_t *p, Lengths *out) {
    const uint32_t code = pp_code(*p);
    *out = Lengths{};
    if (code == PP_COND_DEFINE) return skip_group(p);  // never runs inline
    GroupLengthSlot *slot = nullptr;
    if (code == PP_CAPTURE_OPEN && pp_data(*p) <= lb_->parse->group_count) {
      slot = &lb_->slots[pp_data(*p)];
      if (slot->flags & LENGTH_KNOWN) {
        out->min = slot->min;
        out->max = slot->max;
        return skip_group(p);
      }
      if (slot->flags & LENGTH_IN_PROGRESS) {
        fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
        return p;
      }
      slot->flags |= LENGTH_IN_PROGRESS;
    }
    uint32_t *q = p + parsed_item_words(p);
    unsigned alternatives = 0;
    Lengths total{MAX_BRANCH_LENGTH + 1, 0};
    for (;;) {
      Lengths b;
      q = branch_lengths(q, &b);
      if (error_ != 0) return q;
      ++alternatives;
      if (b.min < total.min) total.min = b.min;
      if (b.max > total.max) total.max = b.max;
      const uint32_t end = pp_code(*q);
      ++q;
      if (end == PP_CLOSE) break;
      if (end != PP_BAR) {
        fail(TAVIX_CERR_BAD_META_IN_LOOKBEHIND_CHECK);
        return q - 1;
      }
    }
    // A conditional group with one alternative may match nothing.
    if (pp_is_conditional(*p) && alternatives == 1) total.min = 0;
    *out = total;
    if (slot != nullptr) {
      slot->flags = static_cast<uint8_t>((slot->flags & ~LENGTH_IN_PROGRESS) | LENGTH_KNOWN);
      slot->min = static_cast<uint16_t>(total.min);
      slot->max = static_cast<uint16_t>(total.max);
    }
    return q;
  }

  // Measures one alternative from p up to the PP_BAR, PP_CLOSE or PP_END
  // that ends it, which is returned.
  uint32_t *branch_lengths(uint32_t *p, Lengths *out) {
    if (++lb_->alternatives_measured > MAX_ALTERNATIVES_MEASURED) {
      fail(TAVIX_CERR_LOOKBEHIND_TOO_COMPLEX);
      return p;
    }
    const bool utf = (lb_->options & TAVIX_UTF) != 0;
    Lengths total, last;
    for (;;) {
      const uint32_t w = *p;
      last = Lengths{};
      if (!pp_is_meta(w)) {
        last = Lengths{1, 1};
        ++p;
      } else if (pp_is_lookahead(w) || pp_is_lookbehind(w)) {
        // A lookaround has no length; a lookbehind is checked in its own
        // right. A quantifier after either changes nothing.
        p = pp_is_lookahead(w) ? skip_group(p) : check_lookbehind(p);
        if (error_ != 0) return p;
        if (pp_is_quantifier(*p)) p += parsed_item_words(p);
      } else if (pp_opens_group(w)) {
        p = group_lengths(p, &last);
        if (error_ != 0) return p;
      } else {
        const uint32_t code = pp_code(w);
        switch (code) {
          case PP_END:
          case PP_BAR:
          case PP_CLOSE:
            *out = total;
            return p;

          case PP_BIG_LITERAL:
          case PP_DOT:
          case PP_BRACKET_EMPTY_NEG:
            last = Lengths{1, 1};
            p += parsed_item_words(p);
            break;

          case PP_BRACKET_EMPTY:
            fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
            return p;

          case PP_BRACKET_OPEN:
          case PP_BRACKET_OPEN_NEG:
            while (pp_code(*p) != PP_BRACKET_CLOSE && pp_code(*p) != PP_END) {
              p += parsed_item_words(p);
            }
            if (pp_code(*p) == PP_END) {
              fail(TAVIX_CERR_BAD_META_IN_LOOKBEHIND_CHECK);
              return p;
            }
            ++p;
            last = Lengths{1, 1};
            break;

          case PP_ESC:
            switch (pp_data(w)) {
              case ESC_A:
              case ESC_G:
              case ESC_K:
              case ESC_B:
              case ESC_b:
              case ESC_Z:
              case ESC_z:
                break;
              case ESC_C:
                if (utf) {
                  fail(TAVIX_CERR_BACKSLASH_C_IN_LOOKBEHIND);
                  return p;
                }
                last = Lengths{1, 1};
                break;
              case ESC_R:
                last = Lengths{1, 2};
                break;
              case ESC_X:
                fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
                return p;
              case ESC_D:
              case ESC_d:
              case ESC_S:
              case ESC_s:
              case ESC_W:
              case ESC_w:
              case ESC_N:
              case ESC_P:
              case ESC_p:
              case ESC_H:
              case ESC_h:
              case ESC_V:
              case ESC_v:
                last = Lengths{1, 1};
                break;
              default:
                fail(TAVIX_CERR_BAD_META_IN_LOOKBEHIND_CHECK);
                return p;
            }
            p += parsed_item_words(p);
            break;

          case PP_CARET:
          case PP_DOLLAR:
          case PP_CALLOUT_NUM:
          case PP_CALLOUT_TEXT:
          case PP_OPTION_CHANGE:
          case PP_VERB_MARK:
          case PP_VERB_COMMIT:
          case PP_VERB_COMMIT_NAMED:
          case PP_VERB_PRUNE:
          case PP_VERB_PRUNE_NAMED:
          case PP_VERB_SKIP:
          case PP_VERB_SKIP_NAMED:
          case PP_VERB_THEN:
          case PP_VERB_THEN_NAMED:
            p += parsed_item_words(p);
            break;

          case PP_VERB_ACCEPT:
          case PP_VERB_FAIL:
            // Nothing after these counts for the alternative.
            *out = total;
            return skip_to_branch_end(p);

          case PP_REF: {
            const uint32_t n = pp_data(w);
            const size_t offset = n >= 10 ? p[1] : lb_->parse->first_backref_offset[n];
            if ((lb_->options & TAVIX_UNSET_REF_EMPTY) || (lb_->code_flags & CF_DUP_CAPTURE_USED)) {
              fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
              return p;
            }
            if (!capture_lengths(n, offset, &last)) return p;
            p += parsed_item_words(p);
            break;
          }

          case PP_REF_NAME:
          case PP_CALL_NAME: {
            const NamedGroup *g = find_name(p[1], p[2]);
            if (g == nullptr) {
              fail_at(TAVIX_CERR_NO_SUCH_GROUP, p[2]);
              return p;
            }
            if (code == PP_REF_NAME && (g->duplicate || (lb_->options & TAVIX_UNSET_REF_EMPTY) ||
                                        (lb_->code_flags & CF_DUP_CAPTURE_USED))) {
              fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
              return p;
            }
            if (!capture_lengths(g->number, p[2], &last)) return p;
            p += parsed_item_words(p);
            break;
          }

          case PP_CALL:
            // A call of the whole pattern is a call from inside itself.
            if (pp_data(w) == 0) {
              fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
              return p;
            }
            if (!capture_lengths(pp_data(w), p[1], &last)) return p;
            p += parsed_item_words(p);
            break;

          case PP_Q_STAR:
          case PP_Q_STAR_POSS:
          case PP_Q_STAR_LAZY:
          case PP_Q_PLUS:
          case PP_Q_PLUS_POSS:
          case PP_Q_PLUS_LAZY:
            fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
            return p;

          case PP_Q_OPT:
          case PP_Q_OPT_POSS:
          case PP_Q_OPT_LAZY:
          case PP_Q_COUNTED:
          case PP_Q_COUNTED_POSS:
          case PP_Q_COUNTED_LAZY: {
            // The item before a quantifier was already added: replace its
            // contribution by the repeated one.
            uint64_t qmin = 0, qmax = 1;
            if (code >= PP_Q_COUNTED) {
              qmin = p[1];
              qmax = p[2];
              if (qmax == PP_UNLIMITED) {
                fail(TAVIX_CERR_LOOKBEHIND_UNLIMITED);
                return p;
              }
            }
            total.min = total.min - previous_.min + previous_.min * qmin;
            total.max = total.max - previous_.max + previous_.max * qmax;
            previous_ = Lengths{previous_.min * qmin, previous_.max * qmax};
            if (total.max > MAX_BRANCH_LENGTH) {
              fail(TAVIX_CERR_LOOKBEHIND_TOO_LONG);
              return p;
            }
            p += parsed_item_words(p);
            continue;
          }

          default:
            fail(TAVIX_CERR_BAD_META_IN_LOOKBEHIND_CHECK);
            return p;
        }
      }
      total.min += last.min;
      total.max += last.max;
      previous_ = last;
      if (total.max > MAX_BRANCH_LENGTH) {
        fail(TAVIX_CERR_LOOKBEHIND_TOO_LONG);
        return p;
      }
    }
  }

  // Checks the lookbehind whose meta word is at p and stores its lengths;
  // returns the word after its PP_CLOSE.
  uint32_t *check_lookbehind(uint32_t *p) {
    const size_t offset = p[1];
    const bool outer_offset_set = offset_set_;
    uint32_t *branch_word = p;
    uint32_t *q = p + parsed_item_words(p);
    uint64_t smallest = MAX_BRANCH_LENGTH + 1, largest = 0;
    bool variable = false;
    for (;;) {
      Lengths b;
      q = branch_lengths(q, &b);
      if (error_ == 0 && pp_code(*q) != PP_BAR && pp_code(*q) != PP_CLOSE) {
        fail(TAVIX_CERR_BAD_META_IN_LOOKBEHIND_CHECK);
      }
      if (error_ != 0) {
        if (!offset_set_ && !outer_offset_set) {
          lb_->error_offset = offset;
          offset_set_ = true;
        }
        return q;
      }
      *branch_word = pp_code(*branch_word) | static_cast<uint32_t>(b.max);
      if (b.min != b.max) variable = true;
      if (b.min < smallest) smallest = b.min;
      if (b.max > largest) largest = b.max;
      if (pp_code(*q) == PP_CLOSE) break;
      branch_word = q++;
    }
    ++q;
    if (largest > lb_->lookbehind_max) lb_->lookbehind_max = static_cast<uint32_t>(largest);
    if (variable) {
      p[1] = static_cast<uint32_t>(smallest);
      if (largest > lb_->max_varlookbehind) {
        fail_at(TAVIX_CERR_VAR_LOOKBEHIND_BRANCH_TOO_LONG, offset);
        return q;
      }
    } else {
      p[1] = 0xFFFF;
    }
    return q;
  }

  Lengths previous_;  // contribution of the latest item, for a following quantifier
};

}  // namespace

int check_lookbehinds(LookbehindCheck *lb) {
  Checker checker(lb);
  return checker.run();
}

}  // namespace tavix
