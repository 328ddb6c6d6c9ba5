/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * tavix.h - the public interface of the Tavix regular-expression library.
 *
 * Plain C99 (and C++). Every exported function ends in _8, the code-unit
 * width in bits. Code units are uint8_t; lengths and offsets are size_t.
 *
 * Conventions that hold for every function below:
 *  - A null context pointer means the built-in defaults.
 *  - Objects are made by ..._create_8, copied by ..._copy_8 and released by
 *    ..._free_8; every free function accepts a null pointer. Each object keeps
 *    the memory functions it was allocated with and is released through them.
 *  - Compile errors (101 to 200) come back through tavix_compile_8's error
 *    code output; every other function returns 0 or a positive count on
 *    success and a negative TAVIX_RC_ code on failure (-1 no match, -2 partial
 *    match). tavix_get_error_message_8 turns any code into its text.
 *  - A failing call frees what it allocated and leaves its outputs in their
 *    documented state.
 */
#ifndef TAVIX_H
#define TAVIX_H

#include <stddef.h>
#include <stdint.h>

/* clang-format off */
#if defined(_WIN32) && !defined(TAVIX_STATIC)
#  if defined(TAVIX_BUILDING_LIBRARY)
#    define TAVIX_EXPORT __declspec(dllexport)
#  else
#    define TAVIX_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TAVIX_EXPORT __attribute__((visibility("default")))
#else
#  define TAVIX_EXPORT
#endif

/* The platform's standard calling convention for DllGetVersion. On Windows
   the module-definition file exports it (undecorated, ordinal 100), so its
   declaration does not export it a second time under the decorated name. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#  define TAVIX_STDCALL __stdcall
#else
#  define TAVIX_STDCALL
#endif
#if defined(_WIN32)
#  define TAVIX_EXPORT_BY_DEF
#else
#  define TAVIX_EXPORT_BY_DEF TAVIX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Version                                                                   */
/* ------------------------------------------------------------------------ */

#define TAVIX_MAJOR 10
#define TAVIX_MINOR 43

/* The all-ones size value: "unset" in offset vectors and limits, and, as a
   length argument, "the string is NUL-terminated". */
#define TAVIX_ZERO_TERMINATED (~(size_t)0)
#define TAVIX_UNSET (~(size_t)0)

/* ------------------------------------------------------------------------ */
/* Compile options (the options argument of tavix_compile_8)                 */
/* ------------------------------------------------------------------------ */

#define TAVIX_EMPTY_CLASS_OK          0x00000001u /* "]" right after "[" or "[^" closes an empty class */
#define TAVIX_ALT_ESCAPES             0x00000002u /* \U, \u, \x: \uhhhh and \xhh only */
#define TAVIX_CALLOUT_EACH_ITEM       0x00000004u /* callout 255 before every item */
#define TAVIX_IGNORE_CASE             0x00000008u /* caseless matching */
#define TAVIX_DOLLAR_AT_END           0x00000010u /* $ matches only at the very end */
#define TAVIX_DOT_NEWLINE             0x00000020u /* dot matches a newline too */
#define TAVIX_DUPNAMES                0x00000040u /* several groups may share a name */
#define TAVIX_FREE_SPACING            0x00000080u /* white space and #-comments ignored */
#define TAVIX_START_IN_FIRST_LINE     0x00000100u /* match starts at or before the first newline */
#define TAVIX_UNSET_REF_EMPTY         0x00000200u /* reference to an unset group matches empty */
#define TAVIX_LINE_ANCHORS            0x00000400u /* ^ and $ also match at internal newlines */
#define TAVIX_FORBID_UCP              0x00000800u /* the pattern may not turn on UCP */
#define TAVIX_FORBID_UTF              0x00001000u /* the pattern may not turn on UTF */
#define TAVIX_NO_NUMBERED_CAPTURE     0x00002000u /* plain parentheses do not capture */
#define TAVIX_NO_AUTO_POSSESS         0x00004000u /* auto-possessification is not run */
#define TAVIX_NO_DOTSTAR_ANCHOR       0x00008000u /* a leading .* does not anchor */
#define TAVIX_NO_START_OPT            0x00010000u /* no start-of-match optimisations */
#define TAVIX_UCP                     0x00020000u /* \d, \s, \w, \b, POSIX classes use Unicode properties */
#define TAVIX_INVERT_GREED            0x00040000u /* quantifiers lazy by default */
#define TAVIX_UTF                     0x00080000u /* pattern and subjects are UTF-8 */
#define TAVIX_FORBID_BACKSLASH_C      0x00100000u /* \C is an error */
#define TAVIX_ALT_CARET               0x00200000u /* multiline ^ also after a final newline */
#define TAVIX_VERB_NAME_ESCAPES       0x00400000u /* escapes processed in verb names */
#define TAVIX_USE_OFFSET_LIMIT        0x00800000u /* the match context's offset limit may be used */
#define TAVIX_FREE_SPACING_MORE       0x01000000u /* as FREE_SPACING, also space/tab in classes */
#define TAVIX_LITERAL                 0x02000000u /* the whole pattern is a literal string */
#define TAVIX_MATCH_INVALID_UTF       0x04000000u /* tolerate invalid UTF-8 in subjects; implies UTF */

/* Shared by compile and match options. */
#define TAVIX_ANCHOR_END              0x20000000u /* match must end at the subject's end */
#define TAVIX_SKIP_UTF_CHECK          0x40000000u /* caller vouches for valid UTF-8 */
#define TAVIX_ANCHOR_START            0x80000000u /* match must start at the start offset */

/* Extra compile options (tavix_set_compile_extra_options_8). */
#define TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES 0x00000001u
#define TAVIX_EXTRA_UNKNOWN_ESCAPE_LITERAL  0x00000002u
#define TAVIX_EXTRA_WHOLE_WORD              0x00000004u
#define TAVIX_EXTRA_WHOLE_LINE              0x00000008u
#define TAVIX_EXTRA_BACKSLASH_R_IS_LF       0x00000010u
#define TAVIX_EXTRA_ALT_ESCAPES             0x00000020u
#define TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK    0x00000040u
#define TAVIX_EXTRA_CASELESS_NO_ASCII_MIX   0x00000080u
#define TAVIX_EXTRA_ASCII_D                 0x00000100u
#define TAVIX_EXTRA_ASCII_S                 0x00000200u
#define TAVIX_EXTRA_ASCII_W                 0x00000400u
#define TAVIX_EXTRA_ASCII_POSIX_CLASSES     0x00000800u
#define TAVIX_EXTRA_ASCII_POSIX_DIGIT       0x00001000u

/* ------------------------------------------------------------------------ */
/* Match options (tavix_match_8, tavix_dfa_match_8, tavix_jit_match_8,       */
/* tavix_substitute_8), plus the three shared bits above                     */
/* ------------------------------------------------------------------------ */

#define TAVIX_NOT_BEGIN_LINE          0x00000001u
#define TAVIX_NOT_END_LINE            0x00000002u
#define TAVIX_NOTEMPTY                0x00000004u
#define TAVIX_NOTEMPTY_ATSTART        0x00000008u
#define TAVIX_PARTIAL_FALLBACK        0x00000010u
#define TAVIX_PARTIAL_FIRST           0x00000020u
#define TAVIX_DFA_CONTINUE            0x00000040u /* tavix_dfa_match_8 only */
#define TAVIX_DFA_STOP_AT_SHORTEST    0x00000080u /* tavix_dfa_match_8 only */
#define TAVIX_INTERPRET_ONLY          0x00002000u /* do not use JIT code */
#define TAVIX_KEEP_SUBJECT_COPY       0x00004000u /* match data keeps a copy of the subject */

/* Substitution options (tavix_substitute_8). */
#define TAVIX_SUBSTITUTE_ALL                   0x00000100u
#define TAVIX_SUBSTITUTE_RICH_SYNTAX           0x00000200u
#define TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET       0x00000400u
#define TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN     0x00000800u
#define TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH  0x00001000u
#define TAVIX_SUBSTITUTE_VERBATIM              0x00008000u
#define TAVIX_SUBSTITUTE_PREMATCHED            0x00010000u
#define TAVIX_SUBSTITUTE_ONLY_REPLACEMENTS     0x00020000u

/* JIT compile options (tavix_jit_compile_8). */
#define TAVIX_JIT_FULL                0x00000001u
#define TAVIX_JIT_PARTIAL_FALLBACK    0x00000002u
#define TAVIX_JIT_PARTIAL_FIRST       0x00000004u
#define TAVIX_JIT_BAD_UTF_OK          0x00000100u

/* Conversion options (tavix_pattern_convert_8); exactly one of POSIX_BRE,
   POSIX_ERE and GLOB. */
#define TAVIX_CONV_UTF8_INPUT               0x00000001u
#define TAVIX_CONV_SKIP_UTF_CHECK           0x00000002u
#define TAVIX_CONV_POSIX_BRE                0x00000004u
#define TAVIX_CONV_POSIX_ERE                0x00000008u
#define TAVIX_CONV_GLOB                     0x00000010u
#define TAVIX_CONV_GLOB_WILDCARDS_MATCH_SEP 0x00000030u
#define TAVIX_CONV_GLOB_SINGLE_STAR_ONLY    0x00000050u

/* ------------------------------------------------------------------------ */
/* Newline and \R conventions                                                */
/* ------------------------------------------------------------------------ */

#define TAVIX_NL_CR                   1
#define TAVIX_NL_LF                   2 /* the default */
#define TAVIX_NL_CRLF                 3
#define TAVIX_NL_ANY                  4 /* any Unicode line ending */
#define TAVIX_NL_ANYCRLF              5 /* CR, LF or CR LF */
#define TAVIX_NL_NUL                  6

#define TAVIX_BSR_UNICODE             1 /* the default: any Unicode line ending */
#define TAVIX_BSR_ANYCRLF             2

/* ------------------------------------------------------------------------ */
/* tavix_config_8 query codes                                                */
/* ------------------------------------------------------------------------ */

#define TAVIX_CFG_BSR                 0
#define TAVIX_CFG_JIT                 1
#define TAVIX_CFG_JIT_TARGET          2  /* text */
#define TAVIX_CFG_LINK_BYTES          3
#define TAVIX_CFG_MATCH_LIMIT         4
#define TAVIX_CFG_NEWLINE             5
#define TAVIX_CFG_NEST_LIMIT          6
#define TAVIX_CFG_DEPTH_LIMIT         7
#define TAVIX_CFG_STACK_RECURSE       8  /* always 0: the interpreter keeps its frames on the heap */
#define TAVIX_CFG_UNICODE             9
#define TAVIX_CFG_UNICODE_VERSION     10 /* text */
#define TAVIX_CFG_VERSION             11 /* text */
#define TAVIX_CFG_HEAP_LIMIT          12
#define TAVIX_CFG_NO_BACKSLASH_C      13
#define TAVIX_CFG_CODE_WIDTHS         14
#define TAVIX_CFG_TABLES_SIZE         15

/* ------------------------------------------------------------------------ */
/* tavix_pattern_info_8 query codes                                          */
/* ------------------------------------------------------------------------ */

#define TAVIX_INFO_EFFECTIVE_OPTIONS       0
#define TAVIX_INFO_PASSED_OPTIONS          1
#define TAVIX_INFO_HIGHEST_BACKREF         2
#define TAVIX_INFO_BSR_CONVENTION          3
#define TAVIX_INFO_GROUP_COUNT             4
#define TAVIX_INFO_FIRST_UNIT              5
#define TAVIX_INFO_FIRST_UNIT_KIND         6
#define TAVIX_INFO_START_BITMAP            7
#define TAVIX_INFO_HAS_CR_OR_LF            8
#define TAVIX_INFO_INLINE_DUPNAMES         9
#define TAVIX_INFO_JIT_CODE_SIZE           10
#define TAVIX_INFO_REQUIRED_UNIT           11
#define TAVIX_INFO_REQUIRED_UNIT_KIND      12
#define TAVIX_INFO_CAN_MATCH_EMPTY         13
#define TAVIX_INFO_PATTERN_MATCH_LIMIT     14
#define TAVIX_INFO_LONGEST_LOOKBEHIND      15
#define TAVIX_INFO_MIN_SUBJECT_LENGTH      16
#define TAVIX_INFO_NAME_COUNT              17
#define TAVIX_INFO_NAME_ENTRY_SIZE         18
#define TAVIX_INFO_NAME_TABLE              19
#define TAVIX_INFO_NEWLINE_CONVENTION      20
#define TAVIX_INFO_PATTERN_DEPTH_LIMIT     21
#define TAVIX_INFO_CODE_SIZE               22
#define TAVIX_INFO_HAS_SINGLE_UNIT_ESCAPE  23
#define TAVIX_INFO_FRAME_SIZE              24
#define TAVIX_INFO_PATTERN_HEAP_LIMIT      25
#define TAVIX_INFO_EXTRA_OPTIONS           26
#define TAVIX_INFO_HAS_AUTOMATON           27

/* ------------------------------------------------------------------------ */
/* Callout event flags (tavix_callout_info.event_flags)                      */
/* ------------------------------------------------------------------------ */

#define TAVIX_CALLOUT_ATTEMPT_START   0x00000001u /* first callout of a new match attempt */
#define TAVIX_CALLOUT_AFTER_BACKTRACK 0x00000002u /* backtracking since the previous callout */

/* ------------------------------------------------------------------------ */
/* Compile error codes (tavix_compile_8's error code output; 100 = no error) */
/* and library return codes (0 and below)                                    */
/* ------------------------------------------------------------------------ */

#define TAVIX_CERR_BACKSLASH_AT_END                  101
#define TAVIX_CERR_BACKSLASH_C_AT_END                102
#define TAVIX_CERR_UNKNOWN_ESCAPE                    103
#define TAVIX_CERR_QUANTIFIER_OUT_OF_ORDER           104
#define TAVIX_CERR_QUANTIFIER_TOO_BIG                105
#define TAVIX_CERR_CLASS_NOT_CLOSED                  106
#define TAVIX_CERR_ESCAPE_INVALID_IN_CLASS           107
#define TAVIX_CERR_CLASS_RANGE_ORDER                 108
#define TAVIX_CERR_NOTHING_TO_REPEAT                 109
#define TAVIX_CERR_UNEXPECTED_REPEAT                 110
#define TAVIX_CERR_BAD_GROUP_OPENER                  111
#define TAVIX_CERR_POSIX_OUTSIDE_CLASS               112
#define TAVIX_CERR_POSIX_COLLATING                   113
#define TAVIX_CERR_MISSING_CLOSE_PAREN               114
#define TAVIX_CERR_NO_SUCH_GROUP                     115
#define TAVIX_CERR_NULL_PATTERN                      116
#define TAVIX_CERR_BAD_OPTIONS                       117
#define TAVIX_CERR_COMMENT_NOT_CLOSED                118
#define TAVIX_CERR_NESTING_TOO_DEEP                  119
#define TAVIX_CERR_PATTERN_TOO_LARGE                 120
#define TAVIX_CERR_NO_MEMORY                         121
#define TAVIX_CERR_UNMATCHED_CLOSE_PAREN             122
#define TAVIX_CERR_CODE_OVERFLOW                     123
#define TAVIX_CERR_CONDITION_NOT_CLOSED              124
#define TAVIX_CERR_LOOKBEHIND_UNLIMITED              125
#define TAVIX_CERR_RELATIVE_ZERO                     126
#define TAVIX_CERR_CONDITION_TOO_MANY_BRANCHES       127
#define TAVIX_CERR_ASSERTION_EXPECTED                128
#define TAVIX_CERR_DIGIT_EXPECTED                    129
#define TAVIX_CERR_UNKNOWN_POSIX_CLASS               130
#define TAVIX_CERR_STUDY_FAILED                      131
#define TAVIX_CERR_NO_UNICODE                        132
#define TAVIX_CERR_GUARD_STOPPED                     133
#define TAVIX_CERR_CODE_POINT_TOO_BIG                134
#define TAVIX_CERR_LOOKBEHIND_TOO_COMPLEX            135
#define TAVIX_CERR_BACKSLASH_C_IN_LOOKBEHIND         136
#define TAVIX_CERR_UNSUPPORTED_ESCAPE                137
#define TAVIX_CERR_CALLOUT_NUMBER_TOO_BIG            138
#define TAVIX_CERR_CALLOUT_NOT_CLOSED                139
#define TAVIX_CERR_ESCAPE_IN_VERB_NAME               140
#define TAVIX_CERR_BAD_P_GROUP                       141
#define TAVIX_CERR_GROUP_NAME_SYNTAX                 142
#define TAVIX_CERR_DUPLICATE_NAME                    143
#define TAVIX_CERR_NAME_STARTS_WITH_DIGIT            144
#define TAVIX_CERR_NO_PROPERTY_SUPPORT               145
#define TAVIX_CERR_MALFORMED_PROPERTY                146
#define TAVIX_CERR_UNKNOWN_PROPERTY                  147
#define TAVIX_CERR_NAME_TOO_LONG                     148
#define TAVIX_CERR_TOO_MANY_NAMES                    149
#define TAVIX_CERR_INVALID_CLASS_RANGE               150
#define TAVIX_CERR_OCTAL_TOO_BIG                     151
#define TAVIX_CERR_WORKSPACE_OVERRUN                 152
#define TAVIX_CERR_GROUP_NOT_FOUND                   153
#define TAVIX_CERR_DEFINE_TOO_MANY_BRANCHES          154
#define TAVIX_CERR_MISSING_BRACE_AFTER_O             155
#define TAVIX_CERR_UNKNOWN_NEWLINE                   156
#define TAVIX_CERR_BAD_BACKSLASH_G                   157
#define TAVIX_CERR_BAD_RECURSION_SYNTAX              158
#define TAVIX_CERR_OBSOLETE                          159
#define TAVIX_CERR_BAD_VERB                          160
#define TAVIX_CERR_GROUP_NUMBER_TOO_BIG              161
#define TAVIX_CERR_GROUP_NAME_EXPECTED               162
#define TAVIX_CERR_PARSED_OVERFLOW                   163
#define TAVIX_CERR_BAD_OCTAL_DIGIT                   164
#define TAVIX_CERR_NAME_NUMBER_CLASH                 165
#define TAVIX_CERR_MARK_NEEDS_NAME                   166
#define TAVIX_CERR_BAD_HEX_DIGIT                     167
#define TAVIX_CERR_BAD_BACKSLASH_C                   168
#define TAVIX_CERR_BAD_BACKSLASH_K                   169
#define TAVIX_CERR_BAD_META_IN_LOOKBEHIND_CHECK      170
#define TAVIX_CERR_BACKSLASH_N_IN_CLASS              171
#define TAVIX_CERR_CALLOUT_STRING_TOO_LONG           172
#define TAVIX_CERR_SURROGATE_CODE_POINT              173
#define TAVIX_CERR_UTF_FORBIDDEN                     174
#define TAVIX_CERR_UCP_FORBIDDEN                     175
#define TAVIX_CERR_VERB_NAME_TOO_LONG                176
#define TAVIX_CERR_BACKSLASH_U_TOO_BIG               177
#define TAVIX_CERR_DIGITS_MISSING                    178
#define TAVIX_CERR_BAD_VERSION_CONDITION             179
#define TAVIX_CERR_BAD_OPCODE_IN_AUTO_POSSESS        180
#define TAVIX_CERR_CALLOUT_STRING_NOT_CLOSED         181
#define TAVIX_CERR_BAD_CALLOUT_DELIMITER             182
#define TAVIX_CERR_BACKSLASH_C_FORBIDDEN             183
#define TAVIX_CERR_OPTION_NESTING_TOO_DEEP           184
#define TAVIX_CERR_BACKSLASH_C_NOT_BUILT             185
#define TAVIX_CERR_TOO_COMPLICATED                   186
#define TAVIX_CERR_LOOKBEHIND_TOO_LONG               187
#define TAVIX_CERR_PATTERN_TOO_LONG                  188
#define TAVIX_CERR_BAD_PARSED_CODE                   189
#define TAVIX_CERR_BAD_CODE_IN_PARSED_SKIP           190
#define TAVIX_CERR_SURROGATE_ESCAPES_16BIT           191
#define TAVIX_CERR_BAD_LITERAL_OPTIONS               192
#define TAVIX_CERR_BACKSLASH_N_U_NEEDS_UTF           193
#define TAVIX_CERR_BAD_OPTION_HYPHEN                 194
#define TAVIX_CERR_UNKNOWN_ALPHA_ASSERTION           195
#define TAVIX_CERR_SCRIPT_RUN_NO_UNICODE             196
#define TAVIX_CERR_TOO_MANY_GROUPS                   197
#define TAVIX_CERR_ATOMIC_ASSERTION_EXPECTED         198
#define TAVIX_CERR_BACKSLASH_K_IN_LOOKAROUND         199
#define TAVIX_CERR_VAR_LOOKBEHIND_BRANCH_TOO_LONG    200
#define TAVIX_RC_NO_MATCH                            (-1)
#define TAVIX_RC_PARTIAL                             (-2)
#define TAVIX_RC_UTF8_MISSING_1                      (-3)
#define TAVIX_RC_UTF8_MISSING_2                      (-4)
#define TAVIX_RC_UTF8_MISSING_3                      (-5)
#define TAVIX_RC_UTF8_MISSING_4                      (-6)
#define TAVIX_RC_UTF8_MISSING_5                      (-7)
#define TAVIX_RC_UTF8_BYTE2_BITS                     (-8)
#define TAVIX_RC_UTF8_BYTE3_BITS                     (-9)
#define TAVIX_RC_UTF8_BYTE4_BITS                     (-10)
#define TAVIX_RC_UTF8_BYTE5_BITS                     (-11)
#define TAVIX_RC_UTF8_BYTE6_BITS                     (-12)
#define TAVIX_RC_UTF8_5BYTE                          (-13)
#define TAVIX_RC_UTF8_6BYTE                          (-14)
#define TAVIX_RC_UTF8_ABOVE_MAX                      (-15)
#define TAVIX_RC_UTF8_SURROGATE                      (-16)
#define TAVIX_RC_UTF8_OVERLONG_2                     (-17)
#define TAVIX_RC_UTF8_OVERLONG_3                     (-18)
#define TAVIX_RC_UTF8_OVERLONG_4                     (-19)
#define TAVIX_RC_UTF8_OVERLONG_5                     (-20)
#define TAVIX_RC_UTF8_OVERLONG_6                     (-21)
#define TAVIX_RC_UTF8_ISOLATED_CONT                  (-22)
#define TAVIX_RC_UTF8_BYTE_FE_FF                     (-23)
#define TAVIX_RC_UTF16_MISSING_LOW                   (-24)
#define TAVIX_RC_UTF16_BAD_LOW                       (-25)
#define TAVIX_RC_UTF16_ISOLATED_LOW                  (-26)
#define TAVIX_RC_UTF32_SURROGATE                     (-27)
#define TAVIX_RC_UTF32_ABOVE_MAX                     (-28)
#define TAVIX_RC_BAD_DATA                            (-29)
#define TAVIX_RC_MIXED_TABLES                        (-30)
#define TAVIX_RC_BAD_MAGIC                           (-31)
#define TAVIX_RC_WRONG_MODE                          (-32)
#define TAVIX_RC_BAD_OFFSET                          (-33)
#define TAVIX_RC_BAD_OPTION                          (-34)
#define TAVIX_RC_BAD_REPLACEMENT                     (-35)
#define TAVIX_RC_BAD_UTF_OFFSET                      (-36)
#define TAVIX_RC_CALLOUT                             (-37)
#define TAVIX_RC_DFA_BAD_RESTART                     (-38)
#define TAVIX_RC_DFA_RECURSION                       (-39)
#define TAVIX_RC_DFA_UNSUPPORTED_CONDITION           (-40)
#define TAVIX_RC_DFA_UNSUPPORTED_FUNCTION            (-41)
#define TAVIX_RC_DFA_UNSUPPORTED_ITEM                (-42)
#define TAVIX_RC_DFA_WORKSPACE_FULL                  (-43)
#define TAVIX_RC_INTERNAL                            (-44)
#define TAVIX_RC_BAD_JIT_OPTION                      (-45)
#define TAVIX_RC_JIT_STACK_LIMIT                     (-46)
#define TAVIX_RC_MATCH_LIMIT                         (-47)
#define TAVIX_RC_NO_MEMORY                           (-48)
#define TAVIX_RC_UNKNOWN_SUBSTRING                   (-49)
#define TAVIX_RC_AMBIGUOUS_NAME                      (-50)
#define TAVIX_RC_NULL_ARGUMENT                       (-51)
#define TAVIX_RC_RECURSION_LOOP                      (-52)
#define TAVIX_RC_DEPTH_LIMIT                         (-53)
#define TAVIX_RC_UNAVAILABLE                         (-54)
#define TAVIX_RC_UNSET                               (-55)
#define TAVIX_RC_OFFSET_LIMIT_NOT_ALLOWED            (-56)
#define TAVIX_RC_REPLACEMENT_BAD_ESCAPE              (-57)
#define TAVIX_RC_REPLACEMENT_MISSING_BRACE           (-58)
#define TAVIX_RC_REPLACEMENT_BAD_SUBSTITUTION        (-59)
#define TAVIX_RC_BAD_START_OR_END                    (-60)
#define TAVIX_RC_TOO_MANY_REPLACEMENTS               (-61)
#define TAVIX_RC_BAD_SERIALIZED_DATA                 (-62)
#define TAVIX_RC_HEAP_LIMIT                          (-63)
#define TAVIX_RC_SYNTAX                              (-64)
#define TAVIX_RC_DUPLICATE_SUBSTITUTION              (-65)
#define TAVIX_RC_DFA_INVALID_UTF                     (-66)

/* clang-format on */

/* ------------------------------------------------------------------------ */
/* Opaque types                                                              */
/* ------------------------------------------------------------------------ */

typedef struct tavix_general_context tavix_general_context;
typedef struct tavix_compile_context tavix_compile_context;
typedef struct tavix_match_context tavix_match_context;
typedef struct tavix_convert_context tavix_convert_context;
typedef struct tavix_code tavix_code;
typedef struct tavix_match_data tavix_match_data;
typedef struct tavix_jit_stack tavix_jit_stack;

/* ------------------------------------------------------------------------ */
/* Records the library passes to application functions                       */
/* ------------------------------------------------------------------------ */

/* Handed to a callout function (tavix_set_callout_8) during a match. The
   offsets vector and everything it points into are valid only during the
   call. */
typedef struct tavix_callout_info {
  uint32_t record_version;     /* always 2 */
  uint32_t callout_id;         /* the callout's number; 0 for a string callout */
  uint32_t captures_used;      /* one more than the highest group set so far */
  uint32_t latest_capture;     /* the group most recently closed, 0 if none */
  size_t *offsets;             /* offset pairs; pair 0 reads as unset */
  const uint8_t *current_mark; /* the last (*MARK) etc. name passed, or NULL */
  const uint8_t *subject_text; /* the subject as passed to the match */
  size_t subject_len;          /* its length */
  size_t attempt_start;        /* offset where the current attempt began */
  size_t position;             /* current offset in the subject */
  size_t pattern_offset;       /* pattern offset of the item after the callout */
  size_t next_item_len;        /* pattern length of that item */
  size_t text_offset;          /* string callout: pattern offset of the string */
  size_t text_length;          /* string callout: length of the string */
  const uint8_t *text;         /* string callout: the string, NUL-terminated */
  uint32_t event_flags;        /* TAVIX_CALLOUT_ATTEMPT_START, ..._AFTER_BACKTRACK */
} tavix_callout_info;

/* Handed to the substitution callout (tavix_set_substitute_callout_8) after
   each replacement. */
typedef struct tavix_substitute_info {
  uint32_t record_version;     /* always 0 */
  const uint8_t *input_text;   /* the subject */
  uint8_t *output_text;        /* the caller's output buffer */
  size_t output_range[2];      /* output offsets of the text just written */
  size_t *offsets;             /* the match's offset pairs */
  uint32_t pairs_set;          /* the match's result, or the pair count if 0 */
  uint32_t replacement_number; /* from 1 */
} tavix_substitute_info;

/* Handed to the callback of tavix_callout_enumerate_8, once per callout in
   the compiled pattern. */
typedef struct tavix_callout_enumerate_info {
  uint32_t version;              /* always 0 */
  size_t pattern_position;       /* pattern offset of the item after the callout */
  size_t next_item_length;       /* pattern length of that item */
  uint32_t callout_number;       /* 0 for a string callout */
  size_t callout_string_offset;  /* string callout: pattern offset of the string */
  size_t callout_string_length;  /* string callout: length without delimiters */
  const uint8_t *callout_string; /* string callout: the string, NUL-terminated */
} tavix_callout_enumerate_info;

/* The record DllGetVersion fills in (the platform's version-information
   layout: five 32-bit fields, the first being the record size, 20). */
typedef struct tavix_dll_version_info {
  uint32_t size; /* set by the caller to 20 */
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t platform_id; /* 2: the Windows NT family */
} tavix_dll_version_info;

/* Application function types. */
typedef void *(*tavix_allocate_function)(size_t size, void *alloc_data);
typedef void (*tavix_release_function)(void *block, void *alloc_data);
typedef int (*tavix_recursion_guard_function)(uint32_t depth, void *data);
typedef int (*tavix_callout_function)(tavix_callout_info *info, void *data);
typedef int (*tavix_substitute_callout_function)(tavix_substitute_info *info, void *data);
typedef int (*tavix_callout_enumerate_function)(tavix_callout_enumerate_info *info, void *data);
typedef tavix_jit_stack *(*tavix_jit_callback)(void *data);

/* ------------------------------------------------------------------------ */
/* Contexts                                                                  */
/* ------------------------------------------------------------------------ */

/* Contexts are plain caller-owned data. Creation returns NULL when the
   allocation fails. The general context carries only memory functions: a
   null allocate or release is replaced by the C runtime's malloc or free
   (independently), and the context's own block comes from `allocate`. The
   other kinds start with the built-in defaults and take their memory
   functions from the general context given (or malloc/free for NULL). A copy
   is allocated through the source's own functions and copies every field;
   the argument of a copy function must not be NULL. Free functions accept
   NULL. */
TAVIX_EXPORT tavix_general_context *tavix_general_context_create_8(tavix_allocate_function allocate,
                                                                   tavix_release_function release,
                                                                   void *alloc_data);
TAVIX_EXPORT tavix_general_context *tavix_general_context_copy_8(tavix_general_context *gcontext);
TAVIX_EXPORT void tavix_general_context_free_8(tavix_general_context *gcontext);

TAVIX_EXPORT tavix_compile_context *tavix_compile_context_create_8(tavix_general_context *gcontext);
TAVIX_EXPORT tavix_compile_context *tavix_compile_context_copy_8(tavix_compile_context *ccontext);
TAVIX_EXPORT void tavix_compile_context_free_8(tavix_compile_context *ccontext);

TAVIX_EXPORT tavix_match_context *tavix_match_context_create_8(tavix_general_context *gcontext);
TAVIX_EXPORT tavix_match_context *tavix_match_context_copy_8(tavix_match_context *mcontext);
TAVIX_EXPORT void tavix_match_context_free_8(tavix_match_context *mcontext);

TAVIX_EXPORT tavix_convert_context *tavix_convert_context_create_8(tavix_general_context *gcontext);
TAVIX_EXPORT tavix_convert_context *tavix_convert_context_copy_8(tavix_convert_context *cvcontext);
TAVIX_EXPORT void tavix_convert_context_free_8(tavix_convert_context *cvcontext);

/* Setters take a non-null context and return 0, or TAVIX_RC_BAD_DATA for a
   refused value (the context is then unchanged). Only bsr (1 or 2), newline
   (1 to 6), glob separator ('/', '\\' or '.') and glob escape (0 or a
   punctuation character up to 255) are checked here; the other limits are
   enforced where they are used.

   Compile context. A tables pointer of NULL means the built-in tables; the
   tables must outlive every pattern compiled with them. */
TAVIX_EXPORT int tavix_set_character_tables_8(tavix_compile_context *ccontext,
                                              const uint8_t *tables);
TAVIX_EXPORT int tavix_set_bsr_8(tavix_compile_context *ccontext, uint32_t value);
TAVIX_EXPORT int tavix_set_newline_8(tavix_compile_context *ccontext, uint32_t value);
TAVIX_EXPORT int tavix_set_max_pattern_length_8(tavix_compile_context *ccontext, size_t length);
TAVIX_EXPORT int tavix_set_parens_nest_limit_8(tavix_compile_context *ccontext, uint32_t limit);
TAVIX_EXPORT int tavix_set_compile_extra_options_8(tavix_compile_context *ccontext,
                                                   uint32_t extra_options);
TAVIX_EXPORT int tavix_set_max_varlookbehind_8(tavix_compile_context *ccontext, uint32_t limit);
TAVIX_EXPORT int tavix_set_compile_recursion_guard_8(tavix_compile_context *ccontext,
                                                     tavix_recursion_guard_function guard,
                                                     void *user_data);

/* Match context. The offset limit is honoured only for patterns compiled
   with TAVIX_USE_OFFSET_LIMIT; the heap limit is in kibibytes. */
TAVIX_EXPORT int tavix_set_callout_8(tavix_match_context *mcontext, tavix_callout_function callout,
                                     void *callout_data);
TAVIX_EXPORT int tavix_set_substitute_callout_8(tavix_match_context *mcontext,
                                                tavix_substitute_callout_function callout,
                                                void *callout_data);
TAVIX_EXPORT int tavix_set_offset_limit_8(tavix_match_context *mcontext, size_t limit);
TAVIX_EXPORT int tavix_set_heap_limit_8(tavix_match_context *mcontext, uint32_t limit);
TAVIX_EXPORT int tavix_set_match_limit_8(tavix_match_context *mcontext, uint32_t limit);
TAVIX_EXPORT int tavix_set_depth_limit_8(tavix_match_context *mcontext, uint32_t limit);
/* The match limit bounds the work at each start position. The call match
   limit, off by default (0xFFFFFFFF), bounds the same count summed over
   every start position of one call to tavix_match_8 (interpreter or JIT
   code) or tavix_dfa_match_8, so that a pattern from an untrusted source
   cannot make one call try its limit at each of millions of positions.
   Exceeding it gives TAVIX_RC_MATCH_LIMIT, like the match limit.
   tavix_substitute_8 applies it to each match it makes. */
TAVIX_EXPORT int tavix_set_call_match_limit_8(tavix_match_context *mcontext, uint32_t limit);
/* An alias of tavix_set_depth_limit_8. */
TAVIX_EXPORT int tavix_set_recursion_limit_8(tavix_match_context *mcontext, uint32_t limit);
/* Accepted and ignored (frames live in the match data): returns 0. */
TAVIX_EXPORT int tavix_set_recursion_memory_management_8(tavix_match_context *mcontext,
                                                         tavix_allocate_function allocate,
                                                         tavix_release_function release,
                                                         void *alloc_data);

/* Convert context. */
TAVIX_EXPORT int tavix_set_glob_separator_8(tavix_convert_context *cvcontext, uint32_t separator);
TAVIX_EXPORT int tavix_set_glob_escape_8(tavix_convert_context *cvcontext, uint32_t escape);

/* ------------------------------------------------------------------------ */
/* Error texts, configuration, version                                       */
/* ------------------------------------------------------------------------ */

/* Writes the text of a compile error (100 to 200) or return code (0 and
   below) with a NUL; returns its length, TAVIX_RC_BAD_DATA for an unknown
   code, or TAVIX_RC_NO_MEMORY when the buffer is too small (the text is then
   truncated and NUL-terminated; a size of 0 writes nothing). A NULL buffer
   with a non-zero size gives TAVIX_RC_NULL_ARGUMENT. */
TAVIX_EXPORT int tavix_get_error_message_8(int errorcode, uint8_t *buffer, size_t buffer_size);

/* Numeric answers are stored as uint32_t (result 0; with where == NULL the
   result is 4); text answers are copied with their NUL (result: the length
   including the NUL, also when where == NULL). Unknown codes:
   TAVIX_RC_BAD_OPTION. */
TAVIX_EXPORT int tavix_config_8(uint32_t what, void *where);

/* The platform's standard version query: 0 on success, 0x80004003 for a
   null record, 0x80070057 when info->size is not 20. */
TAVIX_EXPORT_BY_DEF int32_t TAVIX_STDCALL DllGetVersion(tavix_dll_version_info *info);

/* ------------------------------------------------------------------------ */
/* Character tables                                                          */
/* ------------------------------------------------------------------------ */

/* Builds a 1088-byte set of tables for the calling thread's current locale,
   allocated through the general context (or malloc); NULL when allocation
   fails. Release it with tavix_maketables_free_8 and the same context. */
TAVIX_EXPORT const uint8_t *tavix_maketables_8(tavix_general_context *gcontext);
TAVIX_EXPORT void tavix_maketables_free_8(tavix_general_context *gcontext, const uint8_t *tables);

/* ------------------------------------------------------------------------ */
/* Compiling                                                                 */
/* ------------------------------------------------------------------------ */

/* Returns the compiled pattern, or NULL with *errorcode (a compile error, or
   a negative UTF-8 error) and *erroroffset set. length may be
   TAVIX_ZERO_TERMINATED. */
TAVIX_EXPORT tavix_code *tavix_compile_8(const uint8_t *pattern, size_t length, uint32_t options,
                                         int *errorcode, size_t *erroroffset,
                                         tavix_compile_context *ccontext);
/* A copy shares the original's character tables pointer (and takes a
   reference on a shared copy of them); the _with_tables variant gives the
   copy its own shared copy of the tables. Copies carry no JIT code. NULL is
   returned for a NULL pattern or a failed allocation. The reference count
   of a shared copy is atomic: patterns that share one (restored from one
   stream, or copied from such a pattern) may be copied and freed on
   several threads at once. */
TAVIX_EXPORT tavix_code *tavix_code_copy_8(const tavix_code *code);
TAVIX_EXPORT tavix_code *tavix_code_copy_with_tables_8(const tavix_code *code);
TAVIX_EXPORT void tavix_code_free_8(tavix_code *code);

/* ------------------------------------------------------------------------ */
/* Match data                                                                */
/* ------------------------------------------------------------------------ */

/* A block for pair_count offset pairs (raised to 1, lowered to 65535),
   allocated through the general context (or malloc); the _from_pattern
   variant sizes it for every group of the pattern and, without a general
   context, uses the pattern's memory functions. NULL when the allocation
   fails (or, for the _from_pattern variant, for a NULL pattern). A new
   block reads as "no match yet": every pair unset, no mark, and the
   substring functions return TAVIX_RC_NO_MATCH on it. The getters do not
   check their argument. */
TAVIX_EXPORT tavix_match_data *tavix_match_data_create_8(uint32_t pair_count,
                                                         tavix_general_context *gcontext);
TAVIX_EXPORT tavix_match_data *tavix_match_data_create_from_pattern_8(
    const tavix_code *code, tavix_general_context *gcontext);
TAVIX_EXPORT void tavix_match_data_free_8(tavix_match_data *match_data);
TAVIX_EXPORT size_t *tavix_get_ovector_pointer_8(tavix_match_data *match_data);
TAVIX_EXPORT uint32_t tavix_get_ovector_count_8(tavix_match_data *match_data);
TAVIX_EXPORT const uint8_t *tavix_get_mark_8(tavix_match_data *match_data);
TAVIX_EXPORT size_t tavix_get_startchar_8(tavix_match_data *match_data);
TAVIX_EXPORT size_t tavix_get_match_data_size_8(tavix_match_data *match_data);
TAVIX_EXPORT size_t tavix_get_match_data_heapframes_size_8(tavix_match_data *match_data);

/* ------------------------------------------------------------------------ */
/* Matching                                                                  */
/* ------------------------------------------------------------------------ */

/* Returns the highest captured group plus one (0 when the offsets did not
   all fit), TAVIX_RC_NO_MATCH, TAVIX_RC_PARTIAL or a negative error. */
TAVIX_EXPORT int tavix_match_8(const tavix_code *code, const uint8_t *subject, size_t length,
                               size_t start_offset, uint32_t options, tavix_match_data *match_data,
                               tavix_match_context *mcontext);

/* All matches at the first start position that has one, longest first:
   returns how many were stored (0 when there were more than the ovector
   holds), TAVIX_RC_NO_MATCH, TAVIX_RC_PARTIAL or a negative error. workspace
   holds workspace_size ints and carries the state that TAVIX_DFA_CONTINUE
   resumes from. */
TAVIX_EXPORT int tavix_dfa_match_8(const tavix_code *code, const uint8_t *subject, size_t length,
                                   size_t start_offset, uint32_t options,
                                   tavix_match_data *match_data, tavix_match_context *mcontext,
                                   int32_t *workspace, size_t workspace_size);

/* ------------------------------------------------------------------------ */
/* Substrings                                                                */
/* ------------------------------------------------------------------------ */

/* Substrings of the last match in a match data block. Results: 0, or the
   failed match's own negative result, TAVIX_RC_UNKNOWN_SUBSTRING (no such
   group or name), TAVIX_RC_UNAVAILABLE (beyond the ovector), TAVIX_RC_UNSET
   (the group did not take part), TAVIX_RC_NO_MEMORY (buffer too small or
   allocation failed). The copy functions take the buffer size in *size and
   store the length; the get and list functions allocate through the match
   data's memory functions and their results are released with
   tavix_substring_free_8 and tavix_substring_list_free_8 (NULL allowed).
   tavix_substring_number_from_name_8 returns the group number of a unique
   name, TAVIX_RC_AMBIGUOUS_NAME or TAVIX_RC_UNKNOWN_SUBSTRING;
   tavix_substring_nametable_scan_8 finds the first and last name-table
   entries of a name and returns the entry size (or, with both outputs NULL,
   behaves like tavix_substring_number_from_name_8). A NULL match data
   block, pattern, name, buffer, size, string, length (of the get
   functions) or list pointer gives TAVIX_RC_NULL_ARGUMENT; the length of
   tavix_substring_length_*_8 and the lengths of the list are optional. */
TAVIX_EXPORT int tavix_substring_length_bynumber_8(tavix_match_data *match_data, uint32_t number,
                                                   size_t *length);
TAVIX_EXPORT int tavix_substring_copy_bynumber_8(tavix_match_data *match_data, uint32_t number,
                                                 uint8_t *buffer, size_t *size);
TAVIX_EXPORT int tavix_substring_get_bynumber_8(tavix_match_data *match_data, uint32_t number,
                                                uint8_t **string, size_t *length);
TAVIX_EXPORT int tavix_substring_length_byname_8(tavix_match_data *match_data, const uint8_t *name,
                                                 size_t *length);
TAVIX_EXPORT int tavix_substring_copy_byname_8(tavix_match_data *match_data, const uint8_t *name,
                                               uint8_t *buffer, size_t *size);
TAVIX_EXPORT int tavix_substring_get_byname_8(tavix_match_data *match_data, const uint8_t *name,
                                              uint8_t **string, size_t *length);
TAVIX_EXPORT void tavix_substring_free_8(uint8_t *string);
TAVIX_EXPORT int tavix_substring_list_get_8(tavix_match_data *match_data, uint8_t ***list,
                                            size_t **lengths);
TAVIX_EXPORT void tavix_substring_list_free_8(uint8_t **list);
TAVIX_EXPORT int tavix_substring_nametable_scan_8(const tavix_code *code, const uint8_t *name,
                                                  const uint8_t **first, const uint8_t **last);
TAVIX_EXPORT int tavix_substring_number_from_name_8(const tavix_code *code, const uint8_t *name);

/* ------------------------------------------------------------------------ */
/* Substitution                                                              */
/* ------------------------------------------------------------------------ */

/* Search and replace. *output_length: in, the buffer size; out, the result
   length without its NUL (all-ones on failure, or the length needed with
   TAVIX_SUBSTITUTE_REPORT_NEEDED_LENGTH). Returns the number of
   replacements (0: the subject is copied unchanged) or a negative error;
   TAVIX_RC_NO_MEMORY when the buffer is too small. A NULL match data block
   makes the call use a temporary one; a caller's block is left holding the
   last match the call made (its own result, such as TAVIX_RC_NO_MATCH
   after a global substitution, not the replacement count). With
   TAVIX_SUBSTITUTE_PREMATCHED the block's match is used first and left
   unchanged; offsets in it that lie beyond this subject give
   TAVIX_RC_BAD_OFFSET. */
TAVIX_EXPORT int tavix_substitute_8(const tavix_code *code, const uint8_t *subject, size_t length,
                                    size_t start_offset, uint32_t options,
                                    tavix_match_data *match_data, tavix_match_context *mcontext,
                                    const uint8_t *replacement, size_t replacement_length,
                                    uint8_t *output_buffer, size_t *output_length);

/* ------------------------------------------------------------------------ */
/* Serialization                                                             */
/* ------------------------------------------------------------------------ */

/* Serialization of patterns that share one set of character tables into one
   byte stream, for the same library build. Encode returns the number of
   patterns stored and a stream to release with tavix_serialize_free_8
   (NULL allowed); decode restores at most number_of_codes patterns,
   allocated through the general context (or malloc), and returns how many.
   Both return a negative error code on failure and then leave nothing
   allocated.

   tavix_serialize_decode_sized_8 is the decoder for streams from outside
   the process (files, networks): it is given the stream's length in bytes
   (serialized_size as the encoder returned it, or the length read) and
   checks the header, the tables and every pattern's stated size against
   it before reading them; a stream shorter than it says (truncated, or a
   size raised by damage) gives TAVIX_RC_BAD_SERIALIZED_DATA. Its other
   results are those of tavix_serialize_decode_8. Each restored pattern's
   program is verified before it is handed out.

   tavix_serialize_decode_8 takes no length: it trusts its input and reads
   as far as the stream's own size fields say, so it is only for streams
   that this process made or that are known to be whole. */
TAVIX_EXPORT int tavix_serialize_encode_8(const tavix_code **codes, int32_t number_of_codes,
                                          uint8_t **serialized_bytes, size_t *serialized_size,
                                          tavix_general_context *gcontext);
TAVIX_EXPORT int tavix_serialize_decode_sized_8(tavix_code **codes, int32_t number_of_codes,
                                                const uint8_t *bytes, size_t size,
                                                tavix_general_context *gcontext);
TAVIX_EXPORT int tavix_serialize_decode_8(tavix_code **codes, int32_t number_of_codes,
                                          const uint8_t *bytes, tavix_general_context *gcontext);
TAVIX_EXPORT int tavix_serialize_get_number_of_codes_8(const uint8_t *bytes);
TAVIX_EXPORT void tavix_serialize_free_8(uint8_t *bytes);

/* ------------------------------------------------------------------------ */
/* Pattern information and callout enumeration                               */
/* ------------------------------------------------------------------------ */

/* One fact about a compiled pattern (TAVIX_INFO_*), written as a 32-bit
   item through `where`; with where == NULL the size of the item (4) is
   returned without reading the pattern. 0 on success; TAVIX_RC_UNSET when a
   pattern limit that was asked for is not set (the unset value is written);
   TAVIX_RC_NULL_ARGUMENT, TAVIX_RC_BAD_MAGIC, TAVIX_RC_WRONG_MODE or
   TAVIX_RC_BAD_OPTION otherwise. tavix_callout_enumerate_8 calls the
   callback once per callout in program order and returns 0, or the first
   non-zero value the callback returned. */
TAVIX_EXPORT int tavix_pattern_info_8(const tavix_code *code, uint32_t what, void *where);
TAVIX_EXPORT int tavix_callout_enumerate_8(const tavix_code *code,
                                           tavix_callout_enumerate_function callback,
                                           void *user_data);

/* ------------------------------------------------------------------------ */
/* Pattern conversion                                                        */
/* ------------------------------------------------------------------------ */

/* Converts a glob or POSIX expression (TAVIX_CONV_*) into a pattern of this
   library. buffer: NULL computes the length only; *buffer == NULL allocates the
   result (release with tavix_converted_pattern_free_8); otherwise the result
   is written to *buffer, whose size is *buffer_length on entry. On success
   *buffer_length is the result's length without its NUL; on failure it is
   an offset in the input near the error. Returns 0 or an error code. */
TAVIX_EXPORT int tavix_pattern_convert_8(const uint8_t *pattern, size_t length, uint32_t options,
                                         uint8_t **buffer, size_t *buffer_length,
                                         tavix_convert_context *cvcontext);
TAVIX_EXPORT void tavix_converted_pattern_free_8(uint8_t *converted);

/* ------------------------------------------------------------------------ */
/* JIT                                                                       */
/* ------------------------------------------------------------------------ */

/* JIT compilation (TAVIX_JIT_* modes) hangs machine code on the pattern;
   tavix_match_8 then uses it when the match options allow. TAVIX_CFG_JIT
   tells whether this build's JIT produces code. tavix_jit_match_8 is the
   unchecked fast path: the caller guarantees valid arguments; it returns
   TAVIX_RC_BAD_JIT_OPTION when the pattern has no code for the requested
   mode. A JIT stack (NULL allowed in free) holds the generated code's
   backtracking data; assign one to a match context with a callback, or with
   a NULL callback and the stack as the data. */
TAVIX_EXPORT int tavix_jit_compile_8(tavix_code *code, uint32_t options);
TAVIX_EXPORT int tavix_jit_match_8(const tavix_code *code, const uint8_t *subject, size_t length,
                                   size_t start_offset, uint32_t options,
                                   tavix_match_data *match_data, tavix_match_context *mcontext);
TAVIX_EXPORT void tavix_jit_free_unused_memory_8(tavix_general_context *gcontext);
TAVIX_EXPORT tavix_jit_stack *tavix_jit_stack_create_8(size_t startsize, size_t maxsize,
                                                       tavix_general_context *gcontext);
TAVIX_EXPORT void tavix_jit_stack_assign_8(tavix_match_context *mcontext,
                                           tavix_jit_callback callback, void *callback_data);
TAVIX_EXPORT void tavix_jit_stack_free_8(tavix_jit_stack *stack);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIX_H */
