// SPDX-License-Identifier: BSD-3-Clause
// Verification of a restored code block before it is handed out: the
// library-level entry to the program verifier (compile/walk_verify.h), which
// maps its findings to return codes. Deserialization calls it on every block
// it restores, since a stream from a file or a network may be damaged or
// hostile and the matchers trust the opcodes they are given.
#ifndef TAVIX_UTIL_PROGRAM_VERIFY_H
#define TAVIX_UTIL_PROGRAM_VERIFY_H

#include <cstddef>

#include "compile/format.h"
#include "frame/memory.h"

namespace tavix {

// Checks the block at `code`, `available` bytes long, whose pointer fields
// (memory functions, tables, jit_code) are not examined. Returns 0 when the
// block is sound, TAVIX_RC_BAD_SERIALIZED_DATA when it is not, and
// TAVIX_RC_NO_MEMORY when the verifier's scratch memory (from `mf`) could not
// be obtained.
[[nodiscard]] int program_verify(const tavix_code *code, size_t available,
                                 const MemoryFunctions &mf);

}  // namespace tavix

#endif  // TAVIX_UTIL_PROGRAM_VERIFY_H
