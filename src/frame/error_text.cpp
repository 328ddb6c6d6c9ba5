// SPDX-License-Identifier: BSD-3-Clause
// The message texts of compile errors and library return codes.
//
// Each list is one constant string of NUL-terminated texts closed by an empty
// text: in the compile list, entry n is the text of code 100 + n; in the
// return-code list, entry n is the text of code -n. Entry 0 of both is
// "no error". The texts are part of the interface and are kept exactly as
// applications see and compare them.
#include <cstddef>
#include <cstdint>

#include "tavix.h"

namespace tavix {
namespace {

// clang-format off
constexpr char compile_error_texts[] =
    "no error\0"
    /* 101 */ "\\ at end of pattern\0"
    /* 102 */ "\\c at end of pattern\0"
    /* 103 */ "unrecognized character follows \\\0"
    /* 104 */ "numbers out of order in {} quantifier\0"
    /* 105 */ "number too big in {} quantifier\0"
    /* 106 */ "missing terminating ] for character class\0"
    /* 107 */ "escape sequence is invalid in character class\0"
    /* 108 */ "range out of order in character class\0"
    /* 109 */ "quantifier does not follow a repeatable item\0"
    /* 110 */ "internal error: unexpected repeat\0"
    /* 111 */ "unrecognized character after (? or (?-\0"
    /* 112 */ "POSIX named classes are supported only within a class\0"
    /* 113 */ "POSIX collating elements are not supported\0"
    /* 114 */ "missing closing parenthesis\0"
    /* 115 */ "reference to non-existent subpattern\0"
    /* 116 */ "pattern passed as NULL with non-zero length\0"
    /* 117 */ "unrecognised compile-time option bit(s)\0"
    /* 118 */ "missing ) after (?# comment\0"
    /* 119 */ "parentheses are too deeply nested\0"
    /* 120 */ "regular expression is too large\0"
    /* 121 */ "failed to allocate heap memory\0"
    /* 122 */ "unmatched closing parenthesis\0"
    /* 123 */ "internal error: code overflow\0"
    /* 124 */ "missing closing parenthesis for condition\0"
    /* 125 */ "length of lookbehind assertion is not limited\0"
    /* 126 */ "a relative value of zero is not allowed\0"
    /* 127 */ "conditional subpattern contains more than two branches\0"
    /* 128 */ "assertion expected after (?( or (?(?C)\0"
    /* 129 */ "digit expected after (?+ or (?-\0"
    /* 130 */ "unknown POSIX class name\0"
    /* 131 */ "internal error in tavix_study(): should not occur\0"
    /* 132 */ "this version of TAVIX does not have Unicode support\0"
    /* 133 */ "parentheses are too deeply nested (stack check)\0"
    /* 134 */ "character code point value in \\x{} or \\o{} is too large\0"
    /* 135 */ "lookbehind is too complicated\0"
    /* 136 */ "\\C is not allowed in a lookbehind assertion in UTF-8 mode\0"
    /* 137 */ "TAVIX does not support \\F, \\L, \\l, \\N{name}, \\U, or \\u\0"
    /* 138 */ "number after (?C is greater than 255\0"
    /* 139 */ "closing parenthesis for (?C expected\0"
    /* 140 */ "invalid escape sequence in (*VERB) name\0"
    /* 141 */ "unrecognized character after (?P\0"
    /* 142 */ "syntax error in subpattern name (missing terminator?)\0"
    /* 143 */ "two named subpatterns have the same name (TAVIX_DUPNAMES not set)\0"
    /* 144 */ "subpattern name must start with a non-digit\0"
    /* 145 */ "this version of TAVIX does not have support for \\P, \\p, or \\X\0"
    /* 146 */ "malformed \\P or \\p sequence\0"
    /* 147 */ "unknown property after \\P or \\p\0"
    /* 148 */ "subpattern name is too long (maximum 32 code units)\0"
    /* 149 */ "too many named subpatterns (maximum 10000)\0"
    /* 150 */ "invalid range in character class\0"
    /* 151 */ "octal value is greater than \\377 in 8-bit non-UTF-8 mode\0"
    /* 152 */ "internal error: overran compiling workspace\0"
    /* 153 */ "internal error: previously-checked referenced subpattern not found\0"
    /* 154 */ "DEFINE subpattern contains more than one branch\0"
    /* 155 */ "missing opening brace after \\o\0"
    /* 156 */ "internal error: unknown newline setting\0"
    /* 157 */ "\\g is not followed by a braced, angle-bracketed, or quoted name/number or by a plain number\0"
    /* 158 */ "(?R (recursive pattern call) must be followed by a closing parenthesis\0"
    /* 159 */ "obsolete error (should not occur)\0"
    /* 160 */ "(*VERB) not recognized or malformed\0"
    /* 161 */ "subpattern number is too big\0"
    /* 162 */ "subpattern name expected\0"
    /* 163 */ "internal error: parsed pattern overflow\0"
    /* 164 */ "non-octal character in \\o{} (closing brace missing?)\0"
    /* 165 */ "different names for subpatterns of the same number are not allowed\0"
    /* 166 */ "(*MARK) must have an argument\0"
    /* 167 */ "non-hex character in \\x{} (closing brace missing?)\0"
    /* 168 */ "\\c must be followed by a printable ASCII character\0"
    /* 169 */ "\\k is not followed by a braced, angle-bracketed, or quoted name\0"
    /* 170 */ "internal error: unknown meta code in check_lookbehinds()\0"
    /* 171 */ "\\N is not supported in a class\0"
    /* 172 */ "callout string is too long\0"
    /* 173 */ "disallowed Unicode code point (>= 0xd800 && <= 0xdfff)\0"
    /* 174 */ "using UTF is disabled by the application\0"
    /* 175 */ "using UCP is disabled by the application\0"
    /* 176 */ "name is too long in (*MARK), (*PRUNE), (*SKIP), or (*THEN)\0"
    /* 177 */ "character code point value in \\u.... sequence is too large\0"
    /* 178 */ "digits missing in \\x{} or \\o{} or \\N{U+}\0"
    /* 179 */ "syntax error or number too big in (?(VERSION condition\0"
    /* 180 */ "internal error: unknown opcode in auto_possessify()\0"
    /* 181 */ "missing terminating delimiter for callout with string argument\0"
    /* 182 */ "unrecognized string delimiter follows (?C\0"
    /* 183 */ "using \\C is disabled by the application\0"
    /* 184 */ "(?| and/or (?J: or (?x: parentheses are too deeply nested\0"
    /* 185 */ "using \\C is disabled in this TAVIX library\0"
    /* 186 */ "regular expression is too complicated\0"
    /* 187 */ "lookbehind assertion is too long\0"
    /* 188 */ "pattern string is longer than the limit set by the application\0"
    /* 189 */ "internal error: unknown code in parsed pattern\0"
    /* 190 */ "internal error: bad code value in parsed_skip()\0"
    /* 191 */ "TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES is not allowed in UTF-16 mode\0"
    /* 192 */ "invalid option bits with TAVIX_LITERAL\0"
    /* 193 */ "\\N{U+dddd} is supported only in Unicode (UTF) mode\0"
    /* 194 */ "invalid hyphen in option setting\0"
    /* 195 */ "(*alpha_assertion) not recognized\0"
    /* 196 */ "script runs require Unicode support, which this version of TAVIX does not have\0"
    /* 197 */ "too many capturing groups (maximum 65535)\0"
    /* 198 */ "atomic assertion expected after (?( or (?(?C)\0"
    /* 199 */ "\\K is not allowed in lookarounds (but see TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK)\0"
    /* 200 */ "branch too long in variable-length lookbehind assertion\0";

// The position in this string is the only link between a code and its text; the numbers in the
// comments are for the reader and nothing checks them. Inserting or removing an entry shifts the
// text of each code after it, so a new text goes at the end. An entry whose \0 is left out merges
// with its successor and shifts the rest in the same way. No entry may be empty, because the
// lookup takes an empty text as the end of the list. The closing empty text comes from the \0 of
// the last entry followed by the terminator the compiler adds to the literal.
constexpr char return_code_texts[] =
    "no error\0"
    /* -1 */ "no match\0"
    /* -2 */ "partial match\0"
    /* -3 */ "UTF-8 error: 1 byte missing at end\0"
    /* -4 */ "UTF-8 error: 2 bytes missing at end\0"
    /* -5 */ "UTF-8 error: 3 bytes missing at end\0"
    /* -6 */ "UTF-8 error: 4 bytes missing at end\0"
    /* -7 */ "UTF-8 error: 5 bytes missing at end\0"
    /* -8 */ "UTF-8 error: byte 2 top bits not 0x80\0"
    /* -9 */ "UTF-8 error: byte 3 top bits not 0x80\0"
    /* -10 */ "UTF-8 error: byte 4 top bits not 0x80\0"
    /* -11 */ "UTF-8 error: byte 5 top bits not 0x80\0"
    /* -12 */ "UTF-8 error: byte 6 top bits not 0x80\0"
    /* -13 */ "UTF-8 error: 5-byte character is not allowed (RFC 3629)\0"
    /* -14 */ "UTF-8 error: 6-byte character is not allowed (RFC 3629)\0"
    /* -15 */ "UTF-8 error: code points greater than 0x10ffff are not defined\0"
    /* -16 */ "UTF-8 error: code points 0xd800-0xdfff are not defined\0"
    /* -17 */ "UTF-8 error: overlong 2-byte sequence\0"
    /* -18 */ "UTF-8 error: overlong 3-byte sequence\0"
    /* -19 */ "UTF-8 error: overlong 4-byte sequence\0"
    /* -20 */ "UTF-8 error: overlong 5-byte sequence\0"
    /* -21 */ "UTF-8 error: overlong 6-byte sequence\0"
    /* -22 */ "UTF-8 error: isolated byte with 0x80 bit set\0"
    /* -23 */ "UTF-8 error: illegal byte (0xfe or 0xff)\0"
    /* -24 */ "UTF-16 error: missing low surrogate at end\0"
    /* -25 */ "UTF-16 error: invalid low surrogate\0"
    /* -26 */ "UTF-16 error: isolated low surrogate\0"
    /* -27 */ "UTF-32 error: code points 0xd800-0xdfff are not defined\0"
    /* -28 */ "UTF-32 error: code points greater than 0x10ffff are not defined\0"
    /* -29 */ "bad data value\0"
    /* -30 */ "patterns do not all use the same character tables\0"
    /* -31 */ "magic number missing\0"
    /* -32 */ "pattern compiled in wrong mode: 8/16/32-bit error\0"
    /* -33 */ "bad offset value\0"
    /* -34 */ "bad option value\0"
    /* -35 */ "invalid replacement string\0"
    /* -36 */ "bad offset into UTF string\0"
    /* -37 */ "callout error code\0"
    /* -38 */ "invalid data in workspace for DFA restart\0"
    /* -39 */ "too much recursion for DFA matching\0"
    /* -40 */ "backreference condition or recursion test is not supported for DFA matching\0"
    /* -41 */ "function is not supported for DFA matching\0"
    /* -42 */ "pattern contains an item that is not supported for DFA matching\0"
    /* -43 */ "workspace size exceeded in DFA matching\0"
    /* -44 */ "internal error - pattern overwritten?\0"
    /* -45 */ "bad JIT option\0"
    /* -46 */ "JIT stack limit reached\0"
    /* -47 */ "match limit exceeded\0"
    /* -48 */ "no more memory\0"
    /* -49 */ "unknown substring\0"
    /* -50 */ "non-unique substring name\0"
    /* -51 */ "NULL argument passed with non-zero length\0"
    /* -52 */ "nested recursion at the same subject position\0"
    /* -53 */ "matching depth limit exceeded\0"
    /* -54 */ "requested value is not available\0"
    /* -55 */ "requested value is not set\0"
    /* -56 */ "offset limit set without TAVIX_USE_OFFSET_LIMIT\0"
    /* -57 */ "bad escape sequence in replacement string\0"
    /* -58 */ "expected closing curly bracket in replacement string\0"
    /* -59 */ "bad substitution in replacement string\0"
    /* -60 */ "match with end before start or start moved backwards is not supported\0"
    /* -61 */ "too many replacements (more than INT_MAX)\0"
    /* -62 */ "bad serialized data\0"
    /* -63 */ "heap limit exceeded\0"
    /* -64 */ "invalid syntax\0"
    /* -65 */ "internal error - duplicate substitution match\0"
    /* -66 */ "TAVIX_MATCH_INVALID_UTF is not supported for DFA matching\0";
// clang-format on

}  // namespace
}  // namespace tavix

int tavix_get_error_message_8(int errorcode, uint8_t *buffer, size_t buffer_size) {
  if (buffer_size == 0) return TAVIX_RC_NO_MEMORY;
  if (buffer == nullptr) return TAVIX_RC_NULL_ARGUMENT;

  const char *entry;
  unsigned index;
  if (errorcode >= 100) {
    entry = tavix::compile_error_texts;
    index = static_cast<unsigned>(errorcode) - 100;
  } else if (errorcode < 0) {
    entry = tavix::return_code_texts;
    index = 0u - static_cast<unsigned>(errorcode);
  } else {
    return TAVIX_RC_BAD_DATA;  // 0 to 99 name no message
  }

  // Step over `index` entries; reaching the empty closing entry means the
  // number lies beyond the list.
  for (; index > 0; index--) {
    while (*entry != '\0') entry++;
    entry++;
    if (*entry == '\0') return TAVIX_RC_BAD_DATA;
  }

  size_t i = 0;
  for (; entry[i] != '\0'; i++) {
    if (i == buffer_size - 1) {
      buffer[i] = 0;
      return TAVIX_RC_NO_MEMORY;
    }
    buffer[i] = static_cast<uint8_t>(entry[i]);
  }
  buffer[i] = 0;
  return static_cast<int>(i);
}
