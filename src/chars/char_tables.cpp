// SPDX-License-Identifier: BSD-3-Clause
// tavix_maketables_8: character tables for the calling thread's current
// locale, built with the C runtime's classification functions. In the "C"
// locale the result equals the built-in set byte for byte.
#include "chars/char_tables.h"

#include <cctype>

#include "frame/context.h"
#include "tavix.h"

namespace tavix {
namespace {

CharFacts locale_facts(unsigned u) {
  const int c = static_cast<int>(u);
  CharFacts f{};
  f.space = std::isspace(c) != 0;
  f.xdigit = std::isxdigit(c) != 0;
  f.digit = std::isdigit(c) != 0;
  f.upper = std::isupper(c) != 0;
  f.lower = std::islower(c) != 0;
  f.alpha = std::isalpha(c) != 0;
  f.alnum = std::isalnum(c) != 0;
  f.graph = std::isgraph(c) != 0;
  f.print = std::isprint(c) != 0;
  f.punct = std::ispunct(c) != 0;
  f.cntrl = std::iscntrl(c) != 0;
  f.to_lower = static_cast<uint8_t>(std::tolower(c));
  f.to_upper = static_cast<uint8_t>(std::toupper(c));
  return f;
}

}  // namespace
}  // namespace tavix

const uint8_t *tavix_maketables_8(tavix_general_context *gcontext) {
  // The block is just the tables: no memory-function header in front.
  const tavix::MemoryFunctions &mf = tavix::memory_functions_of(gcontext);
  auto *tables = static_cast<uint8_t *>(mf.alloc(tavix::TABLES_LENGTH));
  if (tables == nullptr) return nullptr;
  tavix::fill_char_tables(tables, tavix::locale_facts);
  return tables;
}

void tavix_maketables_free_8(tavix_general_context *gcontext, const uint8_t *tables) {
  tavix::memory_functions_of(gcontext).free(const_cast<uint8_t *>(tables));
}
