// SPDX-License-Identifier: BSD-3-Clause
// The platform layer on Windows: VirtualAlloc/VirtualFree for virtual memory,
// GetSystemInfo for the page size, a kernel mutex (CreateMutexA,
// WaitForSingleObject, ReleaseMutex, CloseHandle) and
// InterlockedCompareExchange for installing it on first use, and on 64-bit
// Windows the registration of generated code's unwind records
// (RtlAddFunctionTable, RtlDeleteFunctionTable).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "jit/platform.h"

namespace tavix {

size_t platform_query_page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<size_t>(info.dwPageSize);
}

void *platform_reserve(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE);
}

bool platform_commit(void *addr, size_t size) {
  return VirtualAlloc(addr, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool platform_decommit(void *addr, size_t size) {
  return VirtualFree(addr, size, MEM_DECOMMIT) != 0;
}

void platform_release(void *addr, size_t /*size*/) {
  VirtualFree(addr, 0, MEM_RELEASE);
}

void *platform_exec_obtain(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}

void platform_exec_release(void *addr, size_t /*size*/) {
  VirtualFree(addr, 0, MEM_RELEASE);
}

platform_mutex platform_mutex_create() {
  return CreateMutexA(nullptr, FALSE, nullptr);
}

void platform_mutex_destroy(platform_mutex m) {
  if (m != nullptr) CloseHandle(static_cast<HANDLE>(m));
}

void platform_mutex_lock(platform_mutex m) {
  WaitForSingleObject(static_cast<HANDLE>(m), INFINITE);
}

void platform_mutex_unlock(platform_mutex m) {
  ReleaseMutex(static_cast<HANDLE>(m));
}

void *platform_compare_exchange(void *volatile *target, void *expected, void *desired) {
#if defined(_WIN64)
  return InterlockedCompareExchangePointer(target, desired, expected);
#else
  // Pointers are 32 bits wide here: the plain 32-bit exchange does the job.
  return reinterpret_cast<void *>(static_cast<LONG_PTR>(
      InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(target),
                                 static_cast<LONG>(reinterpret_cast<LONG_PTR>(desired)),
                                 static_cast<LONG>(reinterpret_cast<LONG_PTR>(expected)))));
#endif
}

#if defined(_WIN64)
bool platform_unwind_register(void *table, uint32_t count, void *base) {
  return RtlAddFunctionTable(static_cast<PRUNTIME_FUNCTION>(table), count,
                             static_cast<DWORD64>(reinterpret_cast<uintptr_t>(base))) != FALSE;
}

void platform_unwind_unregister(void *table) {
  RtlDeleteFunctionTable(static_cast<PRUNTIME_FUNCTION>(table));
}
#else
// 32-bit Windows unwinds through exception records on the stack: generated
// frames need no registration.
bool platform_unwind_register(void *, uint32_t, void *) {
  return true;
}

void platform_unwind_unregister(void *) {}
#endif

}  // namespace tavix
