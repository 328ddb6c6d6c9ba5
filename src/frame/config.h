// SPDX-License-Identifier: BSD-3-Clause
// Build configuration facts that tavix_config_8 reports and that other parts
// of the library consult (the JIT switch in particular).
#ifndef TAVIX_FRAME_CONFIG_H
#define TAVIX_FRAME_CONFIG_H

#include <cstdint>

namespace tavix {

// The JIT's answers. TAVIX_CFG_JIT is 1 only when the emitter's code runs on
// this processor and the generator produces code; TAVIX_CFG_JIT_TARGET is
// answered only then (otherwise it is refused as an unknown query). Both are
// declared here and defined by the JIT (jit/jit_interface.cpp) from the
// emitter's own constants, so configuration includes nothing of jit/.
bool jit_config_available();
// The target's name, e.g. "x86 32bit (little endian + unaligned)".
const char *jit_config_target();

// The Unicode data version (the database in chars/ holds the same text).
inline constexpr char UNICODE_VERSION_TEXT[] = "15.0.0";

inline constexpr char VERSION_TEXT[] = "10.43-DEV 2023-04-14";
inline constexpr uint32_t VERSION_MAJOR = 10;
inline constexpr uint32_t VERSION_MINOR = 43;

}  // namespace tavix

#endif  // TAVIX_FRAME_CONFIG_H
