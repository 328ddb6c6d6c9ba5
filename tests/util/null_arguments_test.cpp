// SPDX-License-Identifier: BSD-3-Clause
// Null pointer arguments across the whole public interface: every pointer
// argument of every exported function, passed as NULL, gives the answer the
// header documents for it (TAVIX_RC_NULL_ARGUMENT, a null result, the
// defaults for a null context, or "optional") and never a crash.
//
// A few functions document that an argument must not be NULL (context
// copies, setters, match data getters, the unchecked JIT fast path); they
// are listed apart, with the reason, and are not called with one. The
// header is read so that a function added without a decision here fails
// the test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tavix.h"
#include "util_helpers.h"

namespace tavix::testing {
namespace {

constexpr int NULL_ARG = TAVIX_RC_NULL_ARGUMENT;
// A pointer result is compared as "null" or "not null".
constexpr int IS_NULL = 0;
constexpr int NOT_NULL = 1;

struct Row {
  const char *function;
  const char *argument;  // the argument passed as NULL
  std::function<int()> call;
  int expected;
};

// What the calls work on: a pattern with a named group, a block holding a
// match of it, contexts, and a serialized stream.
struct Fixture {
  CodePtr code = compile("(?<n>a)(b)?");
  MatchDataPtr md{tavix_match_data_create_from_pattern_8(code.get(), nullptr)};
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  tavix_compile_context *cc = tavix_compile_context_create_8(nullptr);
  uint8_t *stream = nullptr;
  size_t stream_size = 0;
  uint8_t buffer[64] = {};
  size_t size = sizeof buffer;
  size_t length = 0;
  uint8_t *string = nullptr;
  uint8_t **list = nullptr;
  const uint8_t *first = nullptr;
  const uint8_t *last = nullptr;
  int32_t workspace[64] = {};
  int error = 0;
  size_t offset = 0;

  Fixture() {
    EXPECT_EQ(tavix_match_8(code.get(), u8("xa"), 2, 0, 0, md.get(), nullptr), 2);
    const tavix_code *codes[] = {code.get()};
    EXPECT_EQ(tavix_serialize_encode_8(codes, 1, &stream, &stream_size, nullptr), 1);
  }
  ~Fixture() {
    tavix_serialize_free_8(stream);
    tavix_match_context_free_8(mc);
    tavix_compile_context_free_8(cc);
  }
  // Resets the outputs between calls (a row must not see another's result).
  void reset() {
    size = sizeof buffer;
    tavix_substring_free_8(string);
    string = nullptr;
    tavix_substring_list_free_8(list);
    list = nullptr;
  }
};

// A pointer result as IS_NULL / NOT_NULL; a non-null one is released.
template <typename T, typename Free>
int pointer_result(T *p, Free release) {
  if (p == nullptr) return IS_NULL;
  release(p);
  return NOT_NULL;
}

void free_code(tavix_code *code) {
  tavix_code_free_8(code);
}

int no_callout(tavix_callout_enumerate_info *, void *) {
  return 0;
}

std::vector<Row> rows(Fixture &f) {
  tavix_code *code = f.code.get();
  tavix_match_data *md = f.md.get();
  const uint8_t *subject = u8("xa");
  const uint8_t *name = u8("n");
  const uint8_t *rep = u8("<$1>");
  return {
      // Contexts: a null context or memory function means the defaults.
      {"tavix_general_context_create_8", "allocate, release, alloc_data",
       [] {
         return pointer_result(tavix_general_context_create_8(nullptr, nullptr, nullptr),
                               tavix_general_context_free_8);
       },
       NOT_NULL},
      {"tavix_general_context_free_8", "gcontext",
       [] { return tavix_general_context_free_8(nullptr), 0; }, 0},
      {"tavix_compile_context_create_8", "gcontext",
       [] {
         return pointer_result(tavix_compile_context_create_8(nullptr),
                               tavix_compile_context_free_8);
       },
       NOT_NULL},
      {"tavix_compile_context_free_8", "ccontext",
       [] { return tavix_compile_context_free_8(nullptr), 0; }, 0},
      {"tavix_match_context_create_8", "gcontext",
       [] {
         return pointer_result(tavix_match_context_create_8(nullptr), tavix_match_context_free_8);
       },
       NOT_NULL},
      {"tavix_match_context_free_8", "mcontext",
       [] { return tavix_match_context_free_8(nullptr), 0; }, 0},
      {"tavix_convert_context_create_8", "gcontext",
       [] {
         return pointer_result(tavix_convert_context_create_8(nullptr),
                               tavix_convert_context_free_8);
       },
       NOT_NULL},
      {"tavix_convert_context_free_8", "cvcontext",
       [] { return tavix_convert_context_free_8(nullptr), 0; }, 0},
      // Setters store a null function or tables pointer like any other value.
      {"tavix_set_character_tables_8", "tables",
       [&f] { return tavix_set_character_tables_8(f.cc, nullptr); }, 0},
      {"tavix_set_compile_recursion_guard_8", "guard, user_data",
       [&f] { return tavix_set_compile_recursion_guard_8(f.cc, nullptr, nullptr); }, 0},
      {"tavix_set_callout_8", "callout, callout_data",
       [&f] { return tavix_set_callout_8(f.mc, nullptr, nullptr); }, 0},
      {"tavix_set_substitute_callout_8", "callout, callout_data",
       [&f] { return tavix_set_substitute_callout_8(f.mc, nullptr, nullptr); }, 0},
      {"tavix_set_recursion_memory_management_8", "allocate, release, alloc_data",
       [&f] { return tavix_set_recursion_memory_management_8(f.mc, nullptr, nullptr, nullptr); },
       0},
      // Error texts, configuration, version.
      {"tavix_get_error_message_8", "buffer",
       [] { return tavix_get_error_message_8(TAVIX_RC_NO_MATCH, nullptr, 16); }, NULL_ARG},
      {"tavix_get_error_message_8", "buffer (size 0)",
       [] { return tavix_get_error_message_8(TAVIX_RC_NO_MATCH, nullptr, 0); }, TAVIX_RC_NO_MEMORY},
      {"tavix_config_8", "where (number)", [] { return tavix_config_8(TAVIX_CFG_BSR, nullptr); },
       4},
      {"tavix_config_8", "where (text)", [] { return tavix_config_8(TAVIX_CFG_VERSION, nullptr); },
       static_cast<int>(sizeof "10.43-DEV 2023-04-14")},
      {"DllGetVersion", "info", [] { return static_cast<int>(DllGetVersion(nullptr)); },
       static_cast<int>(0x80004003u)},
      // Character tables.
      {"tavix_maketables_8", "gcontext",
       [] {
         return pointer_result(tavix_maketables_8(nullptr),
                               [](const uint8_t *t) { tavix_maketables_free_8(nullptr, t); });
       },
       NOT_NULL},
      {"tavix_maketables_free_8", "gcontext, tables",
       [] { return tavix_maketables_free_8(nullptr, nullptr), 0; }, 0},
      // Compiling.
      {"tavix_compile_8", "pattern",
       [&f] {
         const int r = pointer_result(tavix_compile_8(nullptr, 1, 0, &f.error, &f.offset, nullptr),
                                      free_code);
         return r == IS_NULL && f.error == TAVIX_CERR_NULL_PATTERN ? IS_NULL : -1;
       },
       IS_NULL},
      {"tavix_compile_8", "pattern (length 0: the empty pattern)",
       [&f] {
         return pointer_result(tavix_compile_8(nullptr, 0, 0, &f.error, &f.offset, nullptr),
                               free_code);
       },
       NOT_NULL},
      {"tavix_compile_8", "errorcode",
       [&f] {
         return pointer_result(tavix_compile_8(u8("a"), 1, 0, nullptr, &f.offset, nullptr),
                               free_code);
       },
       IS_NULL},
      {"tavix_compile_8", "erroroffset",
       [&f] {
         return pointer_result(tavix_compile_8(u8("a"), 1, 0, &f.error, nullptr, nullptr),
                               free_code);
       },
       IS_NULL},
      {"tavix_compile_8", "ccontext",
       [&f] {
         return pointer_result(tavix_compile_8(u8("a"), 1, 0, &f.error, &f.offset, nullptr),
                               free_code);
       },
       NOT_NULL},
      {"tavix_code_copy_8", "code",
       [] { return pointer_result(tavix_code_copy_8(nullptr), free_code); }, IS_NULL},
      {"tavix_code_copy_with_tables_8", "code",
       [] { return pointer_result(tavix_code_copy_with_tables_8(nullptr), free_code); }, IS_NULL},
      {"tavix_code_free_8", "code", [] { return tavix_code_free_8(nullptr), 0; }, 0},
      // Match data.
      {"tavix_match_data_create_8", "gcontext",
       [] {
         return pointer_result(tavix_match_data_create_8(1, nullptr), tavix_match_data_free_8);
       },
       NOT_NULL},
      {"tavix_match_data_create_from_pattern_8", "code",
       [] {
         return pointer_result(tavix_match_data_create_from_pattern_8(nullptr, nullptr),
                               tavix_match_data_free_8);
       },
       IS_NULL},
      {"tavix_match_data_create_from_pattern_8", "gcontext",
       [code] {
         return pointer_result(tavix_match_data_create_from_pattern_8(code, nullptr),
                               tavix_match_data_free_8);
       },
       NOT_NULL},
      {"tavix_match_data_free_8", "match_data", [] { return tavix_match_data_free_8(nullptr), 0; },
       0},
      // Matching.
      {"tavix_match_8", "code",
       [=] { return tavix_match_8(nullptr, subject, 2, 0, 0, md, nullptr); }, NULL_ARG},
      {"tavix_match_8", "subject",
       [=] { return tavix_match_8(code, nullptr, 2, 0, 0, md, nullptr); }, NULL_ARG},
      {"tavix_match_8", "subject (length 0: the empty subject)",
       [=] { return tavix_match_8(code, nullptr, 0, 0, 0, md, nullptr); }, TAVIX_RC_NO_MATCH},
      {"tavix_match_8", "match_data",
       [=] { return tavix_match_8(code, subject, 2, 0, 0, nullptr, nullptr); }, NULL_ARG},
      {"tavix_match_8", "mcontext",
       [=] { return tavix_match_8(code, subject, 2, 0, 0, md, nullptr); }, 2},
      {"tavix_dfa_match_8", "code",
       [=, &f] {
         return tavix_dfa_match_8(nullptr, subject, 2, 0, 0, md, nullptr, f.workspace, 64);
       },
       NULL_ARG},
      {"tavix_dfa_match_8", "subject",
       [=, &f] { return tavix_dfa_match_8(code, nullptr, 2, 0, 0, md, nullptr, f.workspace, 64); },
       NULL_ARG},
      {"tavix_dfa_match_8", "match_data",
       [=, &f] {
         return tavix_dfa_match_8(code, subject, 2, 0, 0, nullptr, nullptr, f.workspace, 64);
       },
       NULL_ARG},
      {"tavix_dfa_match_8", "workspace",
       [=] { return tavix_dfa_match_8(code, subject, 2, 0, 0, md, nullptr, nullptr, 64); },
       NULL_ARG},
      {"tavix_dfa_match_8", "mcontext",
       [=, &f] { return tavix_dfa_match_8(code, subject, 2, 0, 0, md, nullptr, f.workspace, 64); },
       1},
      // Substrings (the DFA match above left one match in the block; the
      // substring rows run after the interpreter's match is restored).
      {"tavix_substring_length_bynumber_8", "match_data",
       [&f] { return tavix_substring_length_bynumber_8(nullptr, 1, &f.length); }, NULL_ARG},
      {"tavix_substring_length_bynumber_8", "length (optional)",
       [=] { return tavix_substring_length_bynumber_8(md, 1, nullptr); }, 0},
      {"tavix_substring_copy_bynumber_8", "match_data",
       [&f] { return tavix_substring_copy_bynumber_8(nullptr, 1, f.buffer, &f.size); }, NULL_ARG},
      {"tavix_substring_copy_bynumber_8", "buffer",
       [=, &f] { return tavix_substring_copy_bynumber_8(md, 1, nullptr, &f.size); }, NULL_ARG},
      {"tavix_substring_copy_bynumber_8", "size",
       [=, &f] { return tavix_substring_copy_bynumber_8(md, 1, f.buffer, nullptr); }, NULL_ARG},
      {"tavix_substring_get_bynumber_8", "match_data",
       [&f] { return tavix_substring_get_bynumber_8(nullptr, 1, &f.string, &f.length); }, NULL_ARG},
      {"tavix_substring_get_bynumber_8", "string",
       [=, &f] { return tavix_substring_get_bynumber_8(md, 1, nullptr, &f.length); }, NULL_ARG},
      {"tavix_substring_get_bynumber_8", "length",
       [=, &f] { return tavix_substring_get_bynumber_8(md, 1, &f.string, nullptr); }, NULL_ARG},
      {"tavix_substring_length_byname_8", "match_data",
       [=, &f] { return tavix_substring_length_byname_8(nullptr, name, &f.length); }, NULL_ARG},
      {"tavix_substring_length_byname_8", "name",
       [=, &f] { return tavix_substring_length_byname_8(md, nullptr, &f.length); }, NULL_ARG},
      {"tavix_substring_length_byname_8", "length (optional)",
       [=] { return tavix_substring_length_byname_8(md, name, nullptr); }, 0},
      {"tavix_substring_copy_byname_8", "match_data",
       [=, &f] { return tavix_substring_copy_byname_8(nullptr, name, f.buffer, &f.size); },
       NULL_ARG},
      {"tavix_substring_copy_byname_8", "name",
       [=, &f] { return tavix_substring_copy_byname_8(md, nullptr, f.buffer, &f.size); }, NULL_ARG},
      {"tavix_substring_copy_byname_8", "buffer",
       [=, &f] { return tavix_substring_copy_byname_8(md, name, nullptr, &f.size); }, NULL_ARG},
      {"tavix_substring_copy_byname_8", "size",
       [=, &f] { return tavix_substring_copy_byname_8(md, name, f.buffer, nullptr); }, NULL_ARG},
      {"tavix_substring_get_byname_8", "match_data",
       [=, &f] { return tavix_substring_get_byname_8(nullptr, name, &f.string, &f.length); },
       NULL_ARG},
      {"tavix_substring_get_byname_8", "name",
       [=, &f] { return tavix_substring_get_byname_8(md, nullptr, &f.string, &f.length); },
       NULL_ARG},
      {"tavix_substring_get_byname_8", "string",
       [=, &f] { return tavix_substring_get_byname_8(md, name, nullptr, &f.length); }, NULL_ARG},
      {"tavix_substring_get_byname_8", "length",
       [=, &f] { return tavix_substring_get_byname_8(md, name, &f.string, nullptr); }, NULL_ARG},
      {"tavix_substring_free_8", "string", [] { return tavix_substring_free_8(nullptr), 0; }, 0},
      {"tavix_substring_list_get_8", "match_data",
       [&f] { return tavix_substring_list_get_8(nullptr, &f.list, nullptr); }, NULL_ARG},
      {"tavix_substring_list_get_8", "list",
       [=] { return tavix_substring_list_get_8(md, nullptr, nullptr); }, NULL_ARG},
      {"tavix_substring_list_get_8", "lengths (optional)",
       [=, &f] { return tavix_substring_list_get_8(md, &f.list, nullptr); }, 0},
      {"tavix_substring_list_free_8", "list",
       [] { return tavix_substring_list_free_8(nullptr), 0; }, 0},
      {"tavix_substring_nametable_scan_8", "code",
       [=, &f] { return tavix_substring_nametable_scan_8(nullptr, name, &f.first, &f.last); },
       NULL_ARG},
      {"tavix_substring_nametable_scan_8", "name",
       [=, &f] { return tavix_substring_nametable_scan_8(code, nullptr, &f.first, &f.last); },
       NULL_ARG},
      {"tavix_substring_nametable_scan_8", "first, last (the group number)",
       [=] { return tavix_substring_nametable_scan_8(code, name, nullptr, nullptr); }, 1},
      {"tavix_substring_number_from_name_8", "code",
       [=] { return tavix_substring_number_from_name_8(nullptr, name); }, NULL_ARG},
      {"tavix_substring_number_from_name_8", "name",
       [=] { return tavix_substring_number_from_name_8(code, nullptr); }, NULL_ARG},
      // Substitution.
      {"tavix_substitute_8", "code",
       [=, &f] {
         return tavix_substitute_8(nullptr, subject, 2, 0, 0, nullptr, nullptr, rep, 4, f.buffer,
                                   &f.size);
       },
       NULL_ARG},
      {"tavix_substitute_8", "subject",
       [=, &f] {
         return tavix_substitute_8(code, nullptr, 2, 0, 0, nullptr, nullptr, rep, 4, f.buffer,
                                   &f.size);
       },
       NULL_ARG},
      {"tavix_substitute_8", "match_data, mcontext (a temporary block)",
       [=, &f] {
         return tavix_substitute_8(code, subject, 2, 0, 0, nullptr, nullptr, rep, 4, f.buffer,
                                   &f.size);
       },
       1},
      {"tavix_substitute_8", "match_data (with TAVIX_SUBSTITUTE_PREMATCHED)",
       [=, &f] {
         return tavix_substitute_8(code, subject, 2, 0, TAVIX_SUBSTITUTE_PREMATCHED, nullptr,
                                   nullptr, rep, 4, f.buffer, &f.size);
       },
       NULL_ARG},
      {"tavix_substitute_8", "replacement",
       [=, &f] {
         return tavix_substitute_8(code, subject, 2, 0, 0, nullptr, nullptr, nullptr, 4, f.buffer,
                                   &f.size);
       },
       NULL_ARG},
      {"tavix_substitute_8", "output_buffer",
       [=, &f] {
         return tavix_substitute_8(code, subject, 2, 0, 0, nullptr, nullptr, rep, 4, nullptr,
                                   &f.size);
       },
       NULL_ARG},
      {"tavix_substitute_8", "output_length",
       [=, &f] {
         return tavix_substitute_8(code, subject, 2, 0, 0, nullptr, nullptr, rep, 4, f.buffer,
                                   nullptr);
       },
       NULL_ARG},
      // Serialization.
      {"tavix_serialize_encode_8", "codes",
       [&f] { return tavix_serialize_encode_8(nullptr, 1, &f.string, &f.length, nullptr); },
       NULL_ARG},
      {"tavix_serialize_encode_8", "codes[0]",
       [&f] {
         const tavix_code *none[] = {nullptr};
         return tavix_serialize_encode_8(none, 1, &f.string, &f.length, nullptr);
       },
       NULL_ARG},
      {"tavix_serialize_encode_8", "serialized_bytes",
       [=, &f] {
         const tavix_code *codes[] = {code};
         return tavix_serialize_encode_8(codes, 1, nullptr, &f.length, nullptr);
       },
       NULL_ARG},
      {"tavix_serialize_encode_8", "serialized_size",
       [=, &f] {
         const tavix_code *codes[] = {code};
         return tavix_serialize_encode_8(codes, 1, &f.string, nullptr, nullptr);
       },
       NULL_ARG},
      {"tavix_serialize_decode_8", "codes",
       [&f] { return tavix_serialize_decode_8(nullptr, 1, f.stream, nullptr); }, NULL_ARG},
      {"tavix_serialize_decode_8", "bytes",
       [] {
         tavix_code *c = nullptr;
         return tavix_serialize_decode_8(&c, 1, nullptr, nullptr);
       },
       NULL_ARG},
      {"tavix_serialize_decode_sized_8", "codes",
       [&f] {
         return tavix_serialize_decode_sized_8(nullptr, 1, f.stream, f.stream_size, nullptr);
       },
       NULL_ARG},
      {"tavix_serialize_decode_sized_8", "bytes",
       [&f] {
         tavix_code *c = nullptr;
         return tavix_serialize_decode_sized_8(&c, 1, nullptr, f.stream_size, nullptr);
       },
       NULL_ARG},
      {"tavix_serialize_decode_sized_8", "gcontext",
       [&f] {
         tavix_code *c = nullptr;
         const int rc = tavix_serialize_decode_sized_8(&c, 1, f.stream, f.stream_size, nullptr);
         tavix_code_free_8(c);
         return rc;
       },
       1},
      {"tavix_serialize_get_number_of_codes_8", "bytes",
       [] { return tavix_serialize_get_number_of_codes_8(nullptr); }, NULL_ARG},
      {"tavix_serialize_free_8", "bytes", [] { return tavix_serialize_free_8(nullptr), 0; }, 0},
      // Pattern information and callout enumeration.
      {"tavix_pattern_info_8", "code",
       [&f] { return tavix_pattern_info_8(nullptr, TAVIX_INFO_GROUP_COUNT, &f.length); }, NULL_ARG},
      {"tavix_pattern_info_8", "where (the item's size)",
       [=] { return tavix_pattern_info_8(code, TAVIX_INFO_GROUP_COUNT, nullptr); }, 4},
      {"tavix_callout_enumerate_8", "code",
       [] { return tavix_callout_enumerate_8(nullptr, no_callout, nullptr); }, NULL_ARG},
      {"tavix_callout_enumerate_8", "callback, user_data",
       [=] { return tavix_callout_enumerate_8(code, nullptr, nullptr); }, 0},
      // Conversion.
      {"tavix_pattern_convert_8", "pattern",
       [&f] {
         return tavix_pattern_convert_8(nullptr, 1, TAVIX_CONV_GLOB, nullptr, &f.length, nullptr);
       },
       NULL_ARG},
      {"tavix_pattern_convert_8", "buffer (length only), cvcontext",
       [&f] {
         return tavix_pattern_convert_8(u8("*.c"), 3, TAVIX_CONV_GLOB, nullptr, &f.length, nullptr);
       },
       0},
      {"tavix_pattern_convert_8", "buffer_length",
       [&f] {
         return tavix_pattern_convert_8(u8("*.c"), 3, TAVIX_CONV_GLOB, &f.string, nullptr, nullptr);
       },
       NULL_ARG},
      {"tavix_converted_pattern_free_8", "converted",
       [] { return tavix_converted_pattern_free_8(nullptr), 0; }, 0},
  };
}

// Functions whose header says an argument must not be NULL; they are not
// called with one.
const char *const NOT_NULL_BY_CONTRACT[] = {
    // "the argument of a copy function must not be NULL"
    "tavix_general_context_copy_8",
    "tavix_compile_context_copy_8",
    "tavix_match_context_copy_8",
    "tavix_convert_context_copy_8",
    // "Setters take a non-null context" (their other pointer arguments are
    // covered above)
    "tavix_set_bsr_8",
    "tavix_set_newline_8",
    "tavix_set_max_pattern_length_8",
    "tavix_set_parens_nest_limit_8",
    "tavix_set_compile_extra_options_8",
    "tavix_set_max_varlookbehind_8",
    "tavix_set_offset_limit_8",
    "tavix_set_heap_limit_8",
    "tavix_set_match_limit_8",
    "tavix_set_depth_limit_8",
    "tavix_set_call_match_limit_8",
    "tavix_set_recursion_limit_8",
    "tavix_set_glob_separator_8",
    "tavix_set_glob_escape_8",
    // "The getters do not check their argument"
    "tavix_get_ovector_pointer_8",
    "tavix_get_ovector_count_8",
    "tavix_get_mark_8",
    "tavix_get_startchar_8",
    "tavix_get_match_data_size_8",
    "tavix_get_match_data_heapframes_size_8",
    // The JIT interface: tavix_jit_match_8 is the unchecked fast path, and
    // the JIT's own tests cover the rest of it.
    "tavix_jit_compile_8",
    "tavix_jit_match_8",
    "tavix_jit_free_unused_memory_8",
    "tavix_jit_stack_create_8",
    "tavix_jit_stack_assign_8",
    "tavix_jit_stack_free_8",
};

TEST(NullArguments, EveryPointerArgumentHasItsDocumentedAnswer) {
  Fixture f;
  for (const Row &row : rows(f)) {
    SCOPED_TRACE(std::string(row.function) + "(" + row.argument + " = NULL)");
    // Every row sees the interpreter's match of "xa" in the fixture block.
    ASSERT_EQ(tavix_match_8(f.code.get(), u8("xa"), 2, 0, 0, f.md.get(), nullptr), 2);
    f.reset();
    EXPECT_EQ(row.call(), row.expected);
  }
  f.reset();
}

// Every function the header exports has rows above or is listed as taking
// no NULL, so a new function needs a decision here.
TEST(NullArguments, EveryExportedFunctionIsCovered) {
  std::ifstream in(TAVIX_SOURCE_DIR "/include/tavix.h");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  // Each TAVIX_EXPORT (or TAVIX_EXPORT_BY_DEF) declaration names its
  // function just before the first parenthesis that follows it.
  std::set<std::string> declared;
  const std::string marker = "TAVIX_EXPORT";
  for (size_t at = header.find(marker); at != std::string::npos; at = header.find(marker, at + 1)) {
    const size_t paren = header.find('(', at);
    if (paren == std::string::npos) break;
    size_t begin = paren;
    while (begin > at && (std::isalnum(static_cast<unsigned char>(header[begin - 1])) ||
                          header[begin - 1] == '_')) {
      --begin;
    }
    const std::string name = header.substr(begin, paren - begin);
    if (name.rfind("tavix_", 0) == 0 || name == "DllGetVersion") declared.insert(name);
  }
  ASSERT_GT(declared.size(), 60u);
  Fixture f;
  std::set<std::string> covered(std::begin(NOT_NULL_BY_CONTRACT), std::end(NOT_NULL_BY_CONTRACT));
  for (const Row &row : rows(f)) covered.insert(row.function);
  for (const std::string &name : declared) EXPECT_TRUE(covered.count(name) != 0) << name;
  for (const std::string &name : covered) EXPECT_TRUE(declared.count(name) != 0) << name;
}

}  // namespace
}  // namespace tavix::testing
