// SPDX-License-Identifier: BSD-3-Clause
// Verification of restored code blocks (see program_verify.h).
#include "util/program_verify.h"

#include "compile/walk_verify.h"

namespace tavix {

int program_verify(const tavix_code *code, size_t available, const MemoryFunctions &mf) {
  switch (verify_code_block(code, available, mf, nullptr)) {
    case VerifyError::OK:
      return 0;
    case VerifyError::NO_MEMORY:
      return TAVIX_RC_NO_MEMORY;
    default:
      return TAVIX_RC_BAD_SERIALIZED_DATA;
  }
}

}  // namespace tavix
