// SPDX-License-Identifier: BSD-3-Clause
// tavix_config_8, the build's configuration query, and DllGetVersion, the
// platform's standard version query for shared libraries. Every answer is
// a constant of the build.
#include "frame/config.h"

#include <cstring>

#include "frame/builtin_tables.h"
#include "frame/context.h"
#include "tavix.h"

namespace tavix {
namespace {

// Bytes per link in compiled code.
constexpr uint32_t LINK_BYTES = 2;
// Bit set of the code-unit widths built: bit 0 = 8-bit.
constexpr uint32_t CODE_WIDTHS = 1;

// The text answer of a query, or null when the query is numeric or unknown.
const char *config_text(uint32_t what) {
  switch (what) {
    case TAVIX_CFG_JIT_TARGET:
      return jit_config_available() ? jit_config_target() : nullptr;
    case TAVIX_CFG_UNICODE_VERSION:
      return UNICODE_VERSION_TEXT;
    case TAVIX_CFG_VERSION:
      return VERSION_TEXT;
    default:
      return nullptr;
  }
}

// The numeric answer of a query; false when the query is not numeric.
bool config_number(uint32_t what, uint32_t *value) {
  switch (what) {
    case TAVIX_CFG_BSR:
      *value = DEFAULT_BSR;
      return true;
    case TAVIX_CFG_JIT:
      *value = jit_config_available() ? 1 : 0;
      return true;
    case TAVIX_CFG_LINK_BYTES:
      *value = LINK_BYTES;
      return true;
    case TAVIX_CFG_MATCH_LIMIT:
      *value = DEFAULT_MATCH_LIMIT;
      return true;
    case TAVIX_CFG_NEWLINE:
      *value = DEFAULT_NEWLINE;
      return true;
    case TAVIX_CFG_NEST_LIMIT:
      *value = DEFAULT_PARENS_NEST_LIMIT;
      return true;
    case TAVIX_CFG_DEPTH_LIMIT:
      *value = DEFAULT_DEPTH_LIMIT;
      return true;
    case TAVIX_CFG_STACK_RECURSE:
      *value = 0;
      return true;
    case TAVIX_CFG_UNICODE:
      *value = 1;
      return true;
    case TAVIX_CFG_HEAP_LIMIT:
      *value = DEFAULT_HEAP_LIMIT;
      return true;
    case TAVIX_CFG_NO_BACKSLASH_C:
      *value = 0;
      return true;
    case TAVIX_CFG_CODE_WIDTHS:
      *value = CODE_WIDTHS;
      return true;
    case TAVIX_CFG_TABLES_SIZE:
      *value = static_cast<uint32_t>(TABLES_LENGTH);
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace tavix

int tavix_config_8(uint32_t what, void *where) {
  uint32_t value;
  if (tavix::config_number(what, &value)) {
    if (where == nullptr) return static_cast<int>(sizeof(uint32_t));
    std::memcpy(where, &value, sizeof value);
    return 0;
  }
  const char *text = tavix::config_text(what);
  if (text == nullptr) return TAVIX_RC_BAD_OPTION;
  const size_t size = std::strlen(text) + 1;
  if (where != nullptr) std::memcpy(where, text, size);
  return static_cast<int>(size);
}

static_assert(sizeof(tavix_dll_version_info) == 20);

int32_t TAVIX_STDCALL DllGetVersion(tavix_dll_version_info *info) {
  constexpr uint32_t INVALID_POINTER = 0x80004003;   // E_POINTER
  constexpr uint32_t INVALID_ARGUMENT = 0x80070057;  // E_INVALIDARG
  constexpr uint32_t PLATFORM_WINDOWS_NT = 2;
  if (info == nullptr) return static_cast<int32_t>(INVALID_POINTER);
  if (info->size != sizeof(tavix_dll_version_info)) return static_cast<int32_t>(INVALID_ARGUMENT);
  info->major_version = tavix::VERSION_MAJOR;
  info->minor_version = tavix::VERSION_MINOR;
  info->build_number = 0;
  info->platform_id = PLATFORM_WINDOWS_NT;
  return 0;
}
