#pragma once
// Ownership policies for Windows resources. Windows only: includes windows.h.

#include "os/UniqueHandle.h"

#include <windows.h>

// A kernel handle for which null means none (tokens, processes, mutexes).
struct KernelHandlePolicy {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { CloseHandle(h); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandlePolicy>;

// A security identifier from AllocateAndInitializeSid.
struct AllocatedSidPolicy {
    using Handle = PSID;
    static Handle invalid() { return nullptr; }
    static void close(Handle sid) { FreeSid(sid); }
};
using UniqueAllocatedSid = UniqueHandle<AllocatedSidPolicy>;

// A block the system allocated with LocalAlloc (access lists, descriptors).
template <typename T>
struct LocalMemoryPolicy {
    using Handle = T;
    static Handle invalid() { return nullptr; }
    static void close(Handle p) { LocalFree(reinterpret_cast<HLOCAL>(p)); }
};
template <typename T>
using UniqueLocalMemory = UniqueHandle<LocalMemoryPolicy<T>>;
