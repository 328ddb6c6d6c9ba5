// SPDX-License-Identifier: BSD-3-Clause
// The default memory functions.
#include "frame/memory.h"

#include <cstdlib>

namespace tavix {

void *default_allocate(size_t size, void * /*alloc_data*/) {
  return std::malloc(size);
}

void default_release(void *block, void * /*alloc_data*/) {
  std::free(block);
}

}  // namespace tavix
