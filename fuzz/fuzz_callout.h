// SPDX-License-Identifier: BSD-3-Clause
// The callout function the match fuzz targets install: it checks that the
// record it is given stays inside the subject, and makes every numbered
// callout whose number is 2 modulo 3 fail (so that callouts change paths).
#ifndef TAVIX_FUZZ_FUZZ_CALLOUT_H
#define TAVIX_FUZZ_FUZZ_CALLOUT_H

#include <cstdlib>

#include "tavix.h"

inline int fuzz_callout(tavix_callout_info *info, void *) {
  if (info->position > info->subject_len || info->captures_used == 0) std::abort();
  for (uint32_t i = 1; i < info->captures_used; i++)
    if (info->offsets[2 * i] != TAVIX_UNSET && info->offsets[2 * i + 1] > info->subject_len)
      std::abort();
  return info->callout_id % 3 == 2 ? 1 : 0;
}

#endif  // TAVIX_FUZZ_FUZZ_CALLOUT_H
