/*
 * tavix.h - the public interface of the Tavix regular-expression library.
 *
 * Plain C99 (and C++). Every exported function ends in _8, the code-unit
 * width in bits. Code units are uint8_t; lengths and offsets are size_t.
 */
#ifndef TAVIX_H
#define TAVIX_H

#include <stddef.h>
#include <stdint.h>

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

#ifdef __cplusplus
extern "C" {
#endif

/* The all-ones size value: "unset" in offset vectors and limits, and, as a
   length argument, "the string is NUL-terminated". */
#define TAVIX_ZERO_TERMINATED (~(size_t)0)
#define TAVIX_UNSET (~(size_t)0)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIX_H */
