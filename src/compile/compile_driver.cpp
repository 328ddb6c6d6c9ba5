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
#include <cstring>

#include "chars/char_tables.h"
#include "chars/utf8.h"
#include "compile/compile_driver.h"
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
// Covers the low 13 bits: run() rejects an extra option of 0x2000 or above until this mask is
// widened.
constexpr uint32_t EXTRA_OPTIONS_DEFINED = 0x1FFFu;
// Options and extra options that TAVIX_LITERAL excludes.
constexpr uint32_t LITERAL_EXCLUDED_OPTIONS = 0x1976FEF3u;
constexpr uint32_t LITERAL_ALLOWED_EXTRA = TAVIX_EXTRA_WHOLE_WORD | TAVIX_EXTRA_WHOLE_LINE |
                                           TAVIX_EXTRA_CASELESS_NO_ASCII_MIX;

// Filled in only by Compiler::fail; the offset counts bytes from the start of the whole pattern,
// start items included.
struct Outcome {
  int error = 0;
  size_t offset = 0;
};

// One object serves one call: run() overwrites length_ and uses the storage arrays as scratch. The
// constructor leaves those arrays uninitialised, so each step must write what it later reads.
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

  // Returns the error so that a failing step can record and leave in one statement. The error must
  // be nonzero, because compile() takes 0 for success.
  int fail(Outcome *outcome, int error, size_t offset) {
    outcome->error = error;
    outcome->offset = offset;
    return error;
  }
  int run(Outcome *outcome, tavix_code **result);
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
  const MemoryFunctions &mf = ctx_->memctl;
  uint32_t options = options_given_;
  const uint32_t extra = ctx_->extra_options;

  // Done first so that the pattern itself is validated as UTF-8 below and the parser and code
  // generator see TAVIX_UTF set.
  if (options & TAVIX_MATCH_INVALID_UTF) options |= TAVIX_UTF;
  if ((options & UNDEFINED_OPTIONS) || (extra & ~EXTRA_OPTIONS_DEFINED)) {
    return fail(outcome, TAVIX_CERR_BAD_OPTIONS, 0);
  }
  if ((options & TAVIX_LITERAL) &&
      ((options & LITERAL_EXCLUDED_OPTIONS) || (extra & ~LITERAL_ALLOWED_EXTRA))) {
    return fail(outcome, TAVIX_CERR_BAD_LITERAL_OPTIONS, 0);
  }
  // Has to precede the limit test and every use of length_, which from here on is a real byte
  // count.
  if (length_ == TAVIX_ZERO_TERMINATED) length_ = std::strlen(reinterpret_cast<const char *>(pattern_));
  if (length_ > ctx_->max_pattern_length) return fail(outcome, TAVIX_CERR_PATTERN_TOO_LONG, 0);

  // Pattern-start items.
  StartItems items;
  // In a literal pattern the text of a start item is ordinary characters. The defaults then stand:
  // end is 0 and the three limits stay LIMIT_UNSET.
  if ((options & TAVIX_LITERAL) == 0) {
    size_t offset = 0;
    const int rc = read_start_items(pattern_, length_, &items, &offset);
    if (rc != 0) return fail(outcome, rc, offset);
    // Merged before the UTF and UCP tests, so a pattern opening with (*UTF) is validated, or
    // refused under TAVIX_FORBID_UTF, just as if the caller had set the option.
    options |= items.options;
  }
  if (options & TAVIX_UTF) {
    if (options & TAVIX_FORBID_UTF) return fail(outcome, TAVIX_CERR_UTF_FORBIDDEN, items.end);
    if ((options & TAVIX_SKIP_UTF_CHECK) == 0) {
      size_t offset = 0;
      const int rc = utf8_validate(pattern_, length_, &offset);
      if (rc != 0) return fail(outcome, rc, offset);
    }
  }
  if ((options & TAVIX_UCP) && (options & TAVIX_FORBID_UCP)) {
    return fail(outcome, TAVIX_CERR_UCP_FORBIDDEN, items.end);
  }
  // An item in the pattern wins over the compile context; 0 means that no such item was read.
  const unsigned newline = items.newline != 0 ? items.newline : ctx_->newline;
  const unsigned bsr = items.bsr != 0 ? items.bsr : ctx_->bsr;
  if (newline < TAVIX_NL_CR || newline > TAVIX_NL_NUL) {
    return fail(outcome, TAVIX_CERR_UNKNOWN_NEWLINE, items.end);
  }
  const uint8_t *tables = ctx_->tables != nullptr ? ctx_->tables : builtin_tables;

  // The parsed-pattern buffer.
  size_t words = 0;
  if (!parsed_buffer_words(length_ - items.end, options, extra, &words)) {
    return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
  }
  // Declared at function level because the lookbehind check and both code generator passes still
  // read the parsed pattern long after this block.
  MemoryBlock parsed_heap;
  uint32_t *parsed = parsed_in_place_;
  if (words > PARSED_IN_PLACE_WORDS) {
    size_t bytes = 0;
    if (!size_mul(words, sizeof(uint32_t), &bytes)) return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
    parsed_heap = MemoryBlock(mf, bytes);
    if (!parsed_heap) return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
    parsed = parsed_heap.as<uint32_t>();
  }

  // Parse.
  ParseState ps;
  ps.pattern = pattern_;
  ps.pattern_end = pattern_ + length_;
  ps.tables = tables;
  ps.memory = mf;
  ps.extra_options = extra;
  ps.parens_nest_limit = ctx_->parens_nest_limit;
  ps.newline = newline;
  ps.parsed = parsed;
  ps.parsed_size = words;
  ps.workspace = workspace_;
  ps.workspace_size = sizeof workspace_;
  bool has_lookbehind = false;
  {
    const int rc = parse_pattern(pattern_ + items.end, options, &has_lookbehind, &ps);
    if (rc != 0) return fail(outcome, rc, ps.error_offset);
  }

  // Lookbehind lengths.
  uint32_t lookbehind_max = 0;
  MemoryBlock slots_heap;
  if (has_lookbehind) {
    GroupLengthSlot *slots = slots_in_place_;
    // One slot more than there are groups: 127 groups need 128 slots and fit in place, while 128
    // groups need 129 and go to the heap.
    const size_t count = size_t{ps.group_count} + 1;
    if (count > GROUP_LENGTH_SLOTS_IN_PLACE + 1) {
      slots_heap = MemoryBlock(mf, count * sizeof(GroupLengthSlot));
      if (!slots_heap) return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
      slots = slots_heap.as<GroupLengthSlot>();
    }
    // Neither storage arrives cleared, and a stray LENGTH_KNOWN bit would make an unmeasured group
    // look measured.
    std::memset(static_cast<void *>(slots), 0, count * sizeof(GroupLengthSlot));
    LookbehindCheck lb;
    lb.parsed = parsed;
    lb.parse = &ps;
    lb.options = options;
    lb.code_flags = ps.code_flags;
    lb.max_varlookbehind = ctx_->max_varlookbehind;
    lb.slots = slots;
    lb.error_offset = length_;
    // Writes branch lengths into the parsed pattern, so it must finish before the code generator
    // reads that buffer.
    const int rc = check_lookbehinds(&lb);
    if (rc != 0) return fail(outcome, rc, lb.error_offset);
    lookbehind_max = lb.lookbehind_max;
  }

  // Sizing pass.
  CodegenState cs;
  cs.tables = tables;
  cs.pattern = pattern_;
  cs.pattern_length = length_;
  cs.parsed = parsed;
  cs.options = options;
  cs.extra_options = extra;
  cs.recursion_guard = ctx_->recursion_guard;
  cs.recursion_guard_data = ctx_->recursion_guard_data;
  cs.workspace = workspace_;
  cs.parse = &ps;
  cs.lookbehind_max = lookbehind_max;
  auto codegen_failed = [&](int rc) {
    return fail(outcome, rc, cs.error_offset_set ? cs.error_offset : length_);
  };
  size_t program_length = 0;
  if (const int rc = codegen_measure(&cs, &program_length); rc != 0) return codegen_failed(rc);
  if (program_length > MAX_PROGRAM_SIZE) return fail(outcome, TAVIX_CERR_PATTERN_TOO_LARGE, length_);

  // The code block.
  const size_t names_size = size_t{ps.name_slot_size} * ps.name_count;
  const size_t block_size = CODE_HEADER_SIZE + names_size + program_length;
  tavix_code *code = static_cast<tavix_code *>(mf.alloc(block_size));
  if (code == nullptr) return fail(outcome, TAVIX_CERR_NO_MEMORY, length_);
  // Only the header needs clearing: build_name_table writes each entry in full, zero padding
  // included, and the real pass writes the program.
  std::memset(static_cast<void *>(code), 0, CODE_HEADER_SIZE);
  *result = code;
  code->memctl = mf;
  // The pointer is stored, not a copy, so tables supplied through the context must outlive the
  // compiled pattern.
  code->tables = tables;
  code->jit_code = nullptr;
  // Provisional: replaced after the real pass by the size actually used.
  code->total_size = block_size;
  code->magic = CODE_MAGIC;
  code->options_given = options_given_;
  code->effective_options = options;
  code->extra_options = extra;
  code->code_flags = CF_WIDTH_8 | items.code_flags | ps.code_flags;
  code->pattern_heap_limit = items.heap_limit;
  code->pattern_match_limit = items.match_limit;
  code->pattern_depth_limit = items.depth_limit;
  code->bsr = static_cast<uint16_t>(bsr);
  code->newline = static_cast<uint16_t>(newline);
  code->name_slot_size = static_cast<uint16_t>(ps.name_slot_size);
  code->name_slots = static_cast<uint16_t>(ps.name_count);

  uint8_t *table = code->name_table();
  // Can fail only above 32 names, where sorting needs a scratch allocation.
  if (const int rc = build_name_table(table, ps, mf); rc != 0) return fail(outcome, rc, length_);

  // Real pass.
  cs.name_table = table;
  CodegenResult generated;
  if (const int rc = codegen_write(&cs, code->program(), program_length, &generated); rc != 0) {
    return codegen_failed(rc);
  }
  if (generated.length > program_length) return fail(outcome, TAVIX_CERR_CODE_OVERFLOW, length_);
  // The real pass may come out shorter. If 120 bytes were sized and 118 written, total_size drops
  // by 2 while the allocation keeps its size.
  code->total_size = CODE_HEADER_SIZE + names_size + generated.length;
  code->code_flags |= cs.code_flags;
  if (generated.matches_empty) code->code_flags |= CF_MATCHES_EMPTY;
  code->highest_group = static_cast<uint16_t>(ps.group_count);
  code->highest_backref = static_cast<uint16_t>(cs.highest_backref);
  code->lookbehind_max = static_cast<uint16_t>(cs.lookbehind_max);
  // (*ACCEPT) can end a match before a later required unit is reached: a(*ACCEPT)b matches "a"
  // with no b. The fact must be dropped before settle_start_of_match receives it.
  if (cs.had_accept) {
    generated.required = CodeUnitFact{0, UNIT_NONE};
    code->code_flags |= CF_HAS_ACCEPT;
  }

  const bool utf = (options & TAVIX_UTF) != 0;
  // Needs the finished program, since it swaps group numbers for offsets: a call to group 2
  // opening at byte 40 becomes 40. It must run only once, or an offset would be read as a group
  // number.
  if (cs.had_recursion) {
    if (const int rc = resolve_recursions(code->program(), utf); rc != 0) {
      return fail(outcome, rc, length_);
    }
  }
  if ((options & TAVIX_NO_AUTO_POSSESS) == 0 && run_auto_possessify(code) != 0) {
    return fail(outcome, TAVIX_CERR_BAD_OPCODE_IN_AUTO_POSSESS, length_);
  }
  StartFacts facts;
  facts.backref_map = cs.backref_map;
  facts.had_prune_or_skip = cs.had_prune_or_skip;
  facts.no_dotstar_anchor = (options & TAVIX_NO_DOTSTAR_ANCHOR) != 0;
  // Runs after the passes that edit the program, and ends with study.
  if (const int rc = settle_start_of_match(code, generated, facts); rc != 0) {
    return fail(outcome, rc, length_);
  }

#if TAVIX_VERIFY_PROGRAMS
  // Verifying builds check every program they produce; a failure here is a
  // compiler fault, reported as an internal error.
  switch (verify_code_block(code, code->total_size, mf, nullptr)) {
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

tavix_code *tavix_compile_8(const uint8_t *pattern, size_t length, uint32_t options,
                            int *errorcode, size_t *erroroffset, tavix_compile_context *ccontext) {
  if (errorcode == nullptr || erroroffset == nullptr) return nullptr;
  *errorcode = tavix::COMPILE_OK;
  *erroroffset = 0;
  static const uint8_t empty_pattern[1] = {0};
  // Null with length 0 is accepted as an empty pattern and pointed at a static byte, so later
  // steps have a real address; null with any other length is an error.
  if (pattern == nullptr) {
    if (length != 0) {
      *errorcode = TAVIX_CERR_NULL_PATTERN;
      return nullptr;
    }
    pattern = empty_pattern;
  }
  const tavix_compile_context *ctx = ccontext != nullptr ? ccontext : &tavix::default_compile_context;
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
