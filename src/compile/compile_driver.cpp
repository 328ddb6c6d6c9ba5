// SPDX-License-Identifier: BSD-3-Clause
// tavix_compile_8: pattern text to compiled pattern.
//
// The steps, in order: argument and option checks; the pattern-start items;
// UTF-8 validation; the parse into the parsed-pattern buffer; the lookbehind
// check; the code generator's sizing pass; the one allocation of the code
// block and its header; the name table; the real pass (whose length must not
// exceed the sized one); recursion targets; auto-possessification; anchoring
// and the first and required code units; study. Every failure frees what the
// call allocated and reports an error code and a pattern offset; nothing is
// half-returned.
//
// Memory: the result block, and only when needed a parsed-pattern buffer
// above PARSED_IN_PLACE_WORDS words, a grown named-group list and a
// group-length cache above GROUP_LENGTH_SLOTS_IN_PLACE groups, all through
// the compile context's memory functions. Everything else lives on this
// function's stack.
#include "compile/compile_driver.h"

#include <cstring>

#include "chars/char_tables.h"
#include "chars/utf8.h"
#include "compile/fast_path_check.h"
#include "frame/context.h"
#include "tavix.h"
#if TAVIX_VERIFY_PROGRAMS
#include "compile/walk_verify.h"
#endif

namespace tavix {
namespace {

// Left in *errorcode after success. Inside the driver success is 0, so a caller should test the
// returned pointer, not whether the error code is nonzero.
constexpr int COMPILE_OK = 100;

// Undefined option bits.
constexpr uint32_t UNDEFINED_OPTIONS = 0x18000000u;
constexpr uint32_t EXTRA_OPTIONS_DEFINED = 0x1FFFu;
// Options and extra options that TAVIX_LITERAL excludes.
constexpr uint32_t LITERAL_EXCLUDED_OPTIONS = 0x1976FEF3u;
constexpr uint32_t LITERAL_ALLOWED_EXTRA =
    TAVIX_EXTRA_WHOLE_WORD | TAVIX_EXTRA_WHOLE_LINE | TAVIX_EXTRA_CASELESS_NO_ASCII_MIX;

// Filled in only by Compiler::fail; the offset counts bytes from the start of the whole pattern,
// start items included.
struct Outcome {
  int error = 0;
  size_t offset = 0;
};

class Compiler {
 public:
  Compiler(const uint8_t *pattern, size_t length, uint32_t options,
           const tavix_compile_context *ctx)
      : pattern_(pattern), length_(length), options_given_(options), ctx_(ctx) {}

  // Returns the compiled pattern or null with *outcome set.
  tavix_code *compile(Outcome *outcome);

 private:
  const uint8_t *pattern_;
  size_t length_;
  // Never modified, so the block can record what the caller passed next to the effective options
  // that run() builds up in a local.
  uint32_t options_given_;
  const tavix_compile_context *ctx_;

  // Shared in turn by the parser and both code generator passes, so nothing in it may be expected
  // to survive from one step to the next.
  alignas(8) uint8_t workspace_[COMPILE_WORKSPACE_SIZE];
  uint32_t parsed_in_place_[PARSED_IN_PLACE_WORDS];
  GroupLengthSlot slots_in_place_[GROUP_LENGTH_SLOTS_IN_PLACE + 1];

  // What the phases hand on to each other, in the order they fill it.
  uint32_t options_ = 0;  // the given options with those the pattern start adds
  uint32_t extra_ = 0;
  StartItems items_;
  unsigned newline_ = 0;
  unsigned bsr_ = 0;
  const uint8_t *tables_ = nullptr;
  uint32_t *parsed_ = nullptr;
  size_t parsed_words_ = 0;
  MemoryBlock parsed_heap_;
  ParseState ps_;
  bool has_lookbehind_ = false;
  uint32_t lookbehind_max_ = 0;
  MemoryBlock slots_heap_;
  CodegenState cs_;
  size_t program_length_ = 0;  // from the sizing pass
  size_t names_size_ = 0;
  CodegenResult generated_;

  int fail(Outcome *outcome, int error, size_t offset) {
    outcome->error = error;
    outcome->offset = offset;
    return error;
  }
  int codegen_failed(Outcome *outcome, int rc) {
    return fail(outcome, rc, cs_.error_offset_set ? cs_.error_offset : length_);
  }
  int run(Outcome *outcome, tavix_code **result);
  int check_options(Outcome *outcome);
  int read_pattern_start(Outcome *outcome);
  int allocate_parsed_buffer(Outcome *outcome);
  int parse(Outcome *outcome);
  int check_lookbehind_lengths(Outcome *outcome);
  int size_program(Outcome *outcome);
  int allocate_code_block(Outcome *outcome, tavix_code **result);
  int write_program(Outcome *outcome, tavix_code *code);
  int optimise_program(Outcome *outcome, tavix_code *code);
  int verify_program(Outcome *outcome, const tavix_code *code);
};

// run() publishes the block through its result pointer as soon as it is allocated, so a failure in
// any later step arrives here with a partly filled block, which is released before null is
// returned.
tavix_code *Compiler::compile(Outcome *outcome) {
  tavix_code *code = nullptr;
  if (run(outcome, &code) != 0) {
    tavix_code_free_8(code);
    return nullptr;
  }
  return code;
}

int Compiler::run(Outcome *outcome, tavix_code **result) {
  if (const int rc = check_options(outcome); rc != 0) return rc;
  if (const int rc = read_pattern_start(outcome); rc != 0) return rc;
  if (const int rc = allocate_parsed_buffer(outcome); rc != 0) return rc;
  if (const int rc = parse(outcome); rc != 0) return rc;
  if (const int rc = check_lookbehind_lengths(outcome); rc != 0) return rc;
  if (const int rc = size_program(outcome); rc != 0) return rc;
  if (const int rc = allocate_code_block(outcome, result); rc != 0) return rc;
  if (const int rc = write_program(outcome, *result); rc != 0) return rc;
  if (const int rc = optimise_program(outcome, *result); rc != 0) return rc;
  return verify_program(outcome, *result);
}

// The option bits and the pattern length.
int Compiler::check_options(Outcome *outcome) {
  options_ = options_given_;
  extra_ = ctx_->extra_options;
  if (options_ & TAVIX_MATCH_INVALID_UTF) options_ |= TAVIX_UTF;
  if ((options_ & UNDEFINED_OPTIONS) || (extra_ & ~EXTRA_OPTIONS_DEFINED)) {
    return fail(outcome, TAVIX_CERR_BAD_OPTIONS, 0);
  }
  if ((options_ & TAVIX_LITERAL) &&
      ((options_ & LITERAL_EXCLUDED_OPTIONS) || (extra_ & ~LITERAL_ALLOWED_EXTRA))) {
    return fail(outcome, TAVIX_CERR_BAD_LITERAL_OPTIONS, 0);
  }
  if (length_ == TAVIX_ZERO_TERMINATED)
    length_ = std::strlen(reinterpret_cast<const char *>(pattern_));
  if (length_ > ctx_->max_pattern_length) return fail(outcome, TAVIX_CERR_PATTERN_TOO_LONG, 0);
  return 0;
}

// The pattern-start items, the UTF-8 check of the pattern, and the newline
// and \R conventions and tables that follow from them.
int Compiler::read_pattern_start(Outcome *outcome) {
  if ((options_ & TAVIX_LITERAL) == 0) {
    size_t offset = 0;
    const int rc = read_start_items(pattern_, length_, &items_, &offset);
    if (rc != 0) return fail(outcome, rc, offset);
    options_ |= items_.options;
  }
  if (options_ & TAVIX_UTF) {
    if (options_ & TAVIX_FORBID_UTF) return fail(outcome, TAVIX_CERR_UTF_FORBIDDEN, items_.end);
    if ((options_ & TAVIX_SKIP_UTF_CHECK) == 0) {
      size_t offset = 0;
      const int rc = utf8_validate(pattern_, length_, &offset);
      if (rc != 0) return fail(outcome, rc, offset);
    }
  }
  if ((options_ & TAVIX_UCP) && (options_ & TAVIX_FORBID_UCP)) {
    return fail(outcome, TAVIX_CERR_UCP_FORBIDDEN, items_.end);
  }
  newline_ = items_.newline != 0 ? items_.newline : ctx_->newline;
  bsr_ = items_.bsr != 0 ? items_.bsr : ctx_->bsr;
  if (newline_ < TAVIX_NL_CR || newline_ > TAVIX_NL_NUL) {
    return fail(outcome, TAVIX_CERR_UNKNOWN_NEWLINE, items_.end);
  }
  tables_ = ctx_->tables != nullptr ? ctx_->tables : builtin_tables;
  return 0;
}

// The parsed-pattern buffer: in place, or on the heap for a long pattern.
int Compiler::allocate_parsed_buffer(Outcome *outcome) {
  if (!parsed_buffer_words(length_ - items_.end, options_, extra_, &parsed_words_)) {
    return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
  }
  parsed_ = parsed_in_place_;
  if (parsed_words_ > PARSED_IN_PLACE_WORDS) {
    size_t bytes = 0;
    if (!size_mul(parsed_words_, sizeof(uint32_t), &bytes))
      return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
    parsed_heap_ = MemoryBlock(ctx_->memctl, bytes);
    if (!parsed_heap_) return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
    parsed_ = parsed_heap_.as<uint32_t>();
  }
  return 0;
}

int Compiler::parse(Outcome *outcome) {
  ps_.pattern = pattern_;
  ps_.pattern_end = pattern_ + length_;
  ps_.tables = tables_;
  ps_.memory = ctx_->memctl;
  ps_.extra_options = extra_;
  ps_.parens_nest_limit = ctx_->parens_nest_limit;
  ps_.newline = newline_;
  ps_.parsed = parsed_;
  ps_.parsed_size = parsed_words_;
  ps_.workspace = workspace_;
  ps_.workspace_size = sizeof workspace_;
  const int rc = parse_pattern(pattern_ + items_.end, options_, &has_lookbehind_, &ps_);
  if (rc != 0) return fail(outcome, rc, ps_.error_offset);
  return 0;
}

// Lookbehind lengths, with a group-length cache for the groups they call.
int Compiler::check_lookbehind_lengths(Outcome *outcome) {
  if (!has_lookbehind_) return 0;
  GroupLengthSlot *slots = slots_in_place_;
  const size_t count = size_t{ps_.group_count} + 1;
  if (count > GROUP_LENGTH_SLOTS_IN_PLACE + 1) {
    slots_heap_ = MemoryBlock(ctx_->memctl, count * sizeof(GroupLengthSlot));
    if (!slots_heap_) return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
    slots = slots_heap_.as<GroupLengthSlot>();
  }
  std::memset(static_cast<void *>(slots), 0, count * sizeof(GroupLengthSlot));
  LookbehindCheck lb;
  lb.parsed = parsed_;
  lb.parse = &ps_;
  lb.options = options_;
  lb.code_flags = ps_.code_flags;
  lb.max_varlookbehind = ctx_->max_varlookbehind;
  lb.slots = slots;
  lb.error_offset = length_;
  const int rc = check_lookbehinds(&lb);
  if (rc != 0) return fail(outcome, rc, lb.error_offset);
  lookbehind_max_ = lb.lookbehind_max;
  return 0;
}

// The code generator's sizing pass.
int Compiler::size_program(Outcome *outcome) {
  cs_.tables = tables_;
  cs_.pattern = pattern_;
  cs_.pattern_length = length_;
  cs_.parsed = parsed_;
  cs_.options = options_;
  cs_.extra_options = extra_;
  cs_.recursion_guard = ctx_->recursion_guard;
  cs_.recursion_guard_data = ctx_->recursion_guard_data;
  cs_.workspace = workspace_;
  cs_.parse = &ps_;
  cs_.lookbehind_max = lookbehind_max_;
  if (const int rc = codegen_measure(&cs_, &program_length_); rc != 0)
    return codegen_failed(outcome, rc);
  if (program_length_ > MAX_PROGRAM_SIZE)
    return fail(outcome, TAVIX_CERR_PATTERN_TOO_LARGE, length_);
  return 0;
}

// The one block of header, name table and program; the header's fields
// known before the program is written, and the name table.
int Compiler::allocate_code_block(Outcome *outcome, tavix_code **result) {
  const MemoryFunctions &mf = ctx_->memctl;
  names_size_ = size_t{ps_.name_slot_size} * ps_.name_count;
  // The real pass may need the sizing pass's write margin beyond the
  // program while it writes ({0} items); total_size drops it afterwards.
  const size_t block_size = CODE_HEADER_SIZE + names_size_ + program_length_ + cs_.write_margin;
  tavix_code *code = static_cast<tavix_code *>(mf.alloc(block_size));
  if (code == nullptr) return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
  std::memset(static_cast<void *>(code), 0, CODE_HEADER_SIZE);
  *result = code;
  code->memctl = mf;
  code->tables = tables_;
  code->jit_code = nullptr;
  code->total_size = block_size;
  code->magic = CODE_MAGIC;
  code->options_given = options_given_;
  code->effective_options = options_;
  code->extra_options = extra_;
  code->code_flags = CF_WIDTH_8 | items_.code_flags | ps_.code_flags;
  code->pattern_heap_limit = items_.heap_limit;
  code->pattern_match_limit = items_.match_limit;
  code->pattern_depth_limit = items_.depth_limit;
  code->bsr = static_cast<uint16_t>(bsr_);
  code->newline = static_cast<uint16_t>(newline_);
  code->name_slot_size = static_cast<uint16_t>(ps_.name_slot_size);
  code->name_slots = static_cast<uint16_t>(ps_.name_count);

  if (const int rc = build_name_table(code->name_table(), ps_, mf); rc != 0)
    return fail(outcome, rc, length_);
  return 0;
}

// The real pass, and the header fields it decides.
int Compiler::write_program(Outcome *outcome, tavix_code *code) {
  cs_.name_table = code->name_table();
  if (const int rc =
          codegen_write(&cs_, code->program(), program_length_ + cs_.write_margin, &generated_);
      rc != 0) {
    return codegen_failed(outcome, rc);
  }
  // The two passes agree byte for byte; a difference is a compiler fault.
  if (generated_.length != program_length_) return fail(outcome, TAVIX_CERR_CODE_OVERFLOW, length_);
  code->total_size = CODE_HEADER_SIZE + names_size_ + generated_.length;
  code->code_flags |= cs_.code_flags;
  if (generated_.matches_empty) code->code_flags |= CF_MATCHES_EMPTY;
  code->highest_group = static_cast<uint16_t>(ps_.group_count);
  code->highest_backref = static_cast<uint16_t>(cs_.highest_backref);
  code->lookbehind_max = static_cast<uint16_t>(cs_.lookbehind_max);
  if (cs_.had_accept) {
    generated_.required = CodeUnitFact{0, UNIT_NONE};
    code->code_flags |= CF_HAS_ACCEPT;
  }
  return 0;
}

// Recursion targets, auto-possessification, anchoring, the first and
// required code units and study.
int Compiler::optimise_program(Outcome *outcome, tavix_code *code) {
  const bool utf = (options_ & TAVIX_UTF) != 0;
  if (cs_.had_recursion) {
    if (const int rc = resolve_recursions(code->program(), utf); rc != 0) {
      return fail(outcome, rc, length_);
    }
  }
  // Before auto-possessification, so that a possessive item here is one the
  // pattern wrote.
  if (program_suits_automaton(code)) code->code_flags |= CF_AUTOMATON;
  if ((options_ & TAVIX_NO_AUTO_POSSESS) == 0 && run_auto_possessify(code) != 0) {
    return fail(outcome, TAVIX_CERR_BAD_OPCODE_IN_AUTO_POSSESS, length_);
  }
  StartFacts facts;
  facts.backref_map = cs_.backref_map;
  facts.had_prune_or_skip = cs_.had_prune_or_skip;
  facts.no_dotstar_anchor = (options_ & TAVIX_NO_DOTSTAR_ANCHOR) != 0;
  if (const int rc = settle_start_of_match(code, generated_, facts); rc != 0) {
    return fail(outcome, rc, length_);
  }
  return 0;
}

// Verifying builds check every program they produce; a failure here is a
// compiler fault, reported as an internal error.
int Compiler::verify_program([[maybe_unused]] Outcome *outcome,
                             [[maybe_unused]] const tavix_code *code) {
#if TAVIX_VERIFY_PROGRAMS
  switch (verify_code_block(code, code->total_size, ctx_->memctl, nullptr)) {
    case VerifyError::OK:
      break;
    case VerifyError::NO_MEMORY:
      return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
    default:
      return fail(outcome, TAVIX_CERR_CODE_OVERFLOW, length_);
  }
#endif
  return 0;
}

}  // namespace
}  // namespace tavix

tavix_code *tavix_compile_8(const uint8_t *pattern, size_t length, uint32_t options, int *errorcode,
                            size_t *erroroffset, tavix_compile_context *ccontext) {
  if (errorcode == nullptr || erroroffset == nullptr) return nullptr;
  *errorcode = tavix::COMPILE_OK;
  *erroroffset = 0;
  static const uint8_t empty_pattern[1] = {0};
  if (pattern == nullptr) {
    if (length != 0) {
      *errorcode = TAVIX_CERR_NULL_PATTERN;
      return nullptr;
    }
    pattern = empty_pattern;
  }
  const tavix_compile_context *ctx =
      ccontext != nullptr ? ccontext : &tavix::default_compile_context;
  tavix::Outcome outcome;
  // The compiler's working storage (about 12 KB) lives in this frame.
  tavix::Compiler compiler(pattern, length, options, ctx);
  tavix_code *code = compiler.compile(&outcome);
  if (code == nullptr) {
    *errorcode = outcome.error;
    *erroroffset = outcome.offset;
  }
  return code;
}
