// Build configuration facts that tavix_config_8 reports and that other parts
// of the library consult (the JIT switch in particular).
#ifndef TAVIX_FRAME_CONFIG_H
#define TAVIX_FRAME_CONFIG_H

#include <cstdint>

namespace tavix {

// The one switch for the JIT's availability. It turns true only when
// tavix_jit_compile_8 produces machine code that runs; until then, and on
// every processor other than 32-bit x86, TAVIX_CFG_JIT answers 0 and
// TAVIX_CFG_JIT_TARGET is refused as an unknown query.
inline constexpr bool JIT_CODE_GENERATOR_READY = false;

#if defined(__i386__) || defined(_M_IX86)
inline constexpr bool JIT_TARGET_IS_X86_32 = true;
#else
inline constexpr bool JIT_TARGET_IS_X86_32 = false;
#endif

inline constexpr bool JIT_AVAILABLE = JIT_CODE_GENERATOR_READY && JIT_TARGET_IS_X86_32;

// The JIT's target description.
inline constexpr char JIT_TARGET_TEXT[] = "x86 32bit (little endian + unaligned)";

// The Unicode data version (the database in chars/ holds the same text).
inline constexpr char UNICODE_VERSION_TEXT[] = "15.0.0";

inline constexpr char VERSION_TEXT[] = "10.43-DEV 2023-04-14";
inline constexpr uint32_t VERSION_MAJOR = 10;
inline constexpr uint32_t VERSION_MINOR = 43;

}  // namespace tavix

#endif  // TAVIX_FRAME_CONFIG_H
