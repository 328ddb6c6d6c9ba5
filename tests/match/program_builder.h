// SPDX-License-Identifier: BSD-3-Clause
// A small assembler for opcode programs, so the engine can be tested with
// exact programs (independently of the compiler), and a runner that matches
// such a program at one start position through the driver's seam.
//
//   ProgramBuilder b;             // the outer OPC_GROUP is opened for you
//   b.lit("ab").open(OPC_CAPTURE, 1).op(OPC_ONE_DIGIT).close().alt().lit("x");
//   Pattern p = b.finish();       // closes the outer group, adds OPC_STOP
//   Outcome r = run(p, "xab1", 1);
#ifndef TAVIX_TESTS_MATCH_PROGRAM_BUILDER_H
#define TAVIX_TESTS_MATCH_PROGRAM_BUILDER_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chars/char_tables.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "match/match_driver.h"
#include "runtime/match_data.h"
#include "tavix.h"

namespace tavix::testing {

// A compiled-pattern block built by hand. The storage is aligned for the
// header.
struct Pattern {
  std::vector<uint64_t> storage;
  const tavix_code *code() const { return reinterpret_cast<const tavix_code *>(storage.data()); }
  tavix_code *code() { return reinterpret_cast<tavix_code *>(storage.data()); }
};

class ProgramBuilder {
 public:
  explicit ProgramBuilder(uint32_t options = 0) : options_(options) { open(OPC_GROUP); }

  ProgramBuilder &op(uint8_t o) {
    code_.push_back(o);
    return *this;
  }
  ProgramBuilder &u8(uint32_t v) {
    code_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  ProgramBuilder &u16(uint32_t v) {
    code_.push_back(static_cast<uint8_t>(v >> 8));
    code_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // A character operand: UTF-8 in UTF mode, one unit otherwise.
  ProgramBuilder &ch(uint32_t c) {
    if ((options_ & TAVIX_UTF) != 0) {
      uint8_t buf[6];
      unsigned n = utf8_encode(c, buf);
      code_.insert(code_.end(), buf, buf + n);
    } else {
      code_.push_back(static_cast<uint8_t>(c));
    }
    return *this;
  }
  ProgramBuilder &bytes(const std::vector<uint8_t> &v) {
    code_.insert(code_.end(), v.begin(), v.end());
    return *this;
  }
  // OPC_LIT (or another single-character opcode) for each byte of s.
  ProgramBuilder &lit(const std::string &s, uint8_t opcode = OPC_LIT) {
    for (unsigned char c : s) op(opcode).ch(c);
    return *this;
  }
  // A literal, not-literal or type repeat: opcode, [count], operand.
  ProgramBuilder &rep(uint8_t opcode, uint32_t c, int count = -1) {
    op(opcode);
    if (count >= 0) u16(static_cast<uint32_t>(count));
    if (opcode >= OPC_CTYPE_STAR)
      u8(c);
    else
      ch(c);
    return *this;
  }
  // A 256-bit class from a list of characters and ranges "a-z0".
  ProgramBuilder &set(const std::string &members, bool negated = false) {
    uint8_t map[32] = {};
    for (size_t i = 0; i < members.size(); i++) {
      unsigned lo = static_cast<unsigned char>(members[i]), hi = lo;
      if (i + 2 < members.size() && members[i + 1] == '-') {
        hi = static_cast<unsigned char>(members[i + 2]);
        i += 2;
      }
      for (unsigned c = lo; c <= hi; c++) map[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    }
    if (negated)
      for (auto &b : map) b = static_cast<uint8_t>(~b);
    op(negated ? OPC_BITSET_NEG : OPC_BITSET);
    code_.insert(code_.end(), map, map + 32);
    return *this;
  }
  // Opens a group (OPC_GROUP to OPC_CONDITIONAL_EMPTYOK, assertions
  // included); capturing groups take their number.
  ProgramBuilder &open(uint8_t opcode, int number = -1) {
    groups_.push_back({code_.size(), code_.size()});
    op(opcode).u16(0);
    if (number >= 0) {
      u16(static_cast<uint32_t>(number));
      if (static_cast<uint32_t>(number) > highest_group_) highest_group_ = number;
    }
    return *this;
  }
  ProgramBuilder &alt() {
    Open &g = groups_.back();
    patch(g.last_link, code_.size() - g.last_link);
    g.last_link = code_.size();
    op(OPC_OR).u16(0);
    return *this;
  }
  ProgramBuilder &close(uint8_t end_opcode = OPC_GROUP_END) {
    Open g = groups_.back();
    groups_.pop_back();
    patch(g.last_link, code_.size() - g.last_link);
    op(end_opcode).u16(static_cast<uint32_t>(code_.size() - 1 - g.start));
    return *this;
  }
  // A named verb: opcode, length, name, zero.
  ProgramBuilder &verb(uint8_t opcode, const std::string &name) {
    op(opcode).u8(static_cast<uint32_t>(name.size()));
    code_.insert(code_.end(), name.begin(), name.end());
    return op(0);
  }
  // Offset of the next item from the program start (for OPC_CALL_GROUP).
  size_t here() const { return code_.size(); }
  ProgramBuilder &name(const std::string &n, uint32_t group) {
    names_.push_back({n, group});
    return *this;
  }
  ProgramBuilder &flags(uint32_t f) {
    code_flags_ |= f;
    return *this;
  }
  ProgramBuilder &newline(uint16_t nl) {
    newline_ = nl;
    return *this;
  }
  ProgramBuilder &bsr(uint16_t b) {
    bsr_ = b;
    return *this;
  }
  ProgramBuilder &lookbehind(uint16_t n) {
    lookbehind_max_ = n;
    return *this;
  }
  // Adjusts header fields (first unit, required unit, limits, ...) after
  // the block is built.
  ProgramBuilder &header(std::function<void(tavix_code *)> f) {
    header_ = std::move(f);
    return *this;
  }
  ProgramBuilder &groups(uint32_t n) {
    if (n > highest_group_) highest_group_ = n;
    return *this;
  }

  Pattern finish() {
    close();
    op(OPC_STOP);
    size_t slot = 3;
    for (auto &n : names_)
      if (n.first.size() + 3 > slot) slot = n.first.size() + 3;
    if (names_.empty()) slot = 0;
    const size_t total = sizeof(tavix_code) + slot * names_.size() + code_.size();
    Pattern p;
    p.storage.assign((total + 7) / 8, 0);
    tavix_code *c = p.code();
    c->memctl = default_memory_functions;
    c->tables = builtin_tables;
    c->jit_code = nullptr;
    c->total_size = total;
    c->magic = CODE_MAGIC;
    c->options_given = options_;
    c->effective_options = options_;
    c->code_flags = CF_WIDTH_8 | code_flags_;
    c->pattern_heap_limit = c->pattern_match_limit = c->pattern_depth_limit = LIMIT_UNSET;
    c->bsr = bsr_;
    c->newline = newline_;
    c->lookbehind_max = lookbehind_max_;
    c->highest_group = static_cast<uint16_t>(highest_group_);
    c->name_slot_size = static_cast<uint16_t>(slot);
    c->name_slots = static_cast<uint16_t>(names_.size());
    uint8_t *nt = c->name_table();
    for (auto &n : names_) {
      nt[0] = static_cast<uint8_t>(n.second >> 8);
      nt[1] = static_cast<uint8_t>(n.second);
      std::memcpy(nt + 2, n.first.data(), n.first.size());
      nt += slot;
    }
    std::memcpy(c->program(), code_.data(), code_.size());
    if (header_) header_(c);
    return p;
  }

 private:
  struct Open {
    size_t start;
    size_t last_link;
  };
  void patch(size_t at, size_t value) {
    code_[at + 1] = static_cast<uint8_t>(value >> 8);
    code_[at + 2] = static_cast<uint8_t>(value);
  }
  uint32_t options_;
  uint32_t code_flags_ = 0;
  uint16_t newline_ = TAVIX_NL_LF;
  uint16_t bsr_ = TAVIX_BSR_UNICODE;
  uint16_t lookbehind_max_ = 0;
  uint32_t highest_group_ = 0;
  std::vector<uint8_t> code_;
  std::vector<Open> groups_;
  std::vector<std::pair<std::string, uint32_t>> names_;
  std::function<void(tavix_code *)> header_;
};

// The result of one attempt: the return code and the offset pairs it set.
struct Outcome {
  int rc = 0;
  std::vector<size_t> ov;  // 2 x pairs reported (rc pairs, or 1 pair for a partial match)
  const uint8_t *mark = nullptr;
};

inline Outcome run_at(const Pattern &p, const std::string &subject, size_t start = 0,
                      uint32_t options = 0, const tavix_match_context *mc = nullptr,
                      uint32_t pairs = 0) {
  tavix_match_data *md = pairs == 0 ? tavix_match_data_create_from_pattern_8(p.code(), nullptr)
                                    : tavix_match_data_create_8(pairs, nullptr);
  Outcome o;
  o.rc = match_at_offset(p.code(), reinterpret_cast<const uint8_t *>(subject.data()),
                         subject.size(), start, options, md, mc);
  size_t *ov = tavix_get_ovector_pointer_8(md);
  size_t n = o.rc > 0 ? static_cast<size_t>(o.rc) : (o.rc == 0 || o.rc == TAVIX_RC_PARTIAL) ? 1 : 0;
  o.ov.assign(ov, ov + 2 * n);
  o.mark = tavix_get_mark_8(md);
  tavix_match_data_free_8(md);
  return o;
}

inline constexpr size_t U = ~static_cast<size_t>(0);

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_MATCH_PROGRAM_BUILDER_H
