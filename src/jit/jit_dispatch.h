// SPDX-License-Identifier: BSD-3-Clause
// The JIT as the rest of the library sees it: the general match call asks
// whether a pattern has code for the mode its options select (and then
// hands the call to tavix_jit_match_8), pattern information asks for the
// code's size. Nothing else of jit/ is included outside it.
#ifndef TAVIX_JIT_JIT_DISPATCH_H
#define TAVIX_JIT_JIT_DISPATCH_H

#include <cstddef>
#include <cstdint>

struct tavix_code;

namespace tavix {

// Whether the pattern carries generated code for the mode that
// `match_options` select (complete, soft partial or hard partial). The
// general match call decides on this alone whether to run the JIT: a -45
// coming back from the code (a callout may return it) is a result, not a
// request to interpret.
bool jit_has_code_for(const tavix_code *code, uint32_t match_options);

// Bytes of generated code of all modes together; 0 without a code set.
size_t jit_code_size_of(const tavix_code *code);

}  // namespace tavix

#endif  // TAVIX_JIT_JIT_DISPATCH_H
