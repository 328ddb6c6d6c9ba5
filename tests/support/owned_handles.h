// SPDX-License-Identifier: BSD-3-Clause
// Owning handles for the library's objects in tests: a compiled pattern or a
// match data block freed when the handle goes out of scope.
#ifndef TAVIX_TESTS_SUPPORT_OWNED_HANDLES_H
#define TAVIX_TESTS_SUPPORT_OWNED_HANDLES_H

#include <memory>

#include "tavix.h"

namespace tavix::testing {

struct CodeDeleter {
  void operator()(tavix_code *code) const { tavix_code_free_8(code); }
};
using CodePtr = std::unique_ptr<tavix_code, CodeDeleter>;

struct MatchDataDeleter {
  void operator()(tavix_match_data *md) const { tavix_match_data_free_8(md); }
};
using MatchDataPtr = std::unique_ptr<tavix_match_data, MatchDataDeleter>;

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_SUPPORT_OWNED_HANDLES_H
