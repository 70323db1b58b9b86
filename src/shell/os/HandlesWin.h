#pragma once
// The Windows handle types the program owns, one ownership policy each, so
// that every kind of handle is closed the one right way; here, below every
// other shell folder, so that all of them use the same ones. Windows only:
// includes windows.h.

#include "base/UniqueHandle.h"

#include <windows.h>

// A kernel handle for which null means none (tokens, processes, mutexes).
struct KernelHandlePolicy {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { CloseHandle(h); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandlePolicy>;

// A kernel handle for which INVALID_HANDLE_VALUE means none (tool-help
// snapshots).
struct SnapshotHandlePolicy {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle h) { CloseHandle(h); }
};
using SnapshotHandle = UniqueHandle<SnapshotHandlePolicy>;

// A directory search of FindFirstFileW.
struct FindHandlePolicy {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) { FindClose(handle); }
};
using FindHandle = UniqueHandle<FindHandlePolicy>;

// A key opened with the Win32 registry interface.
struct RegistryKeyPolicy {
    using Handle = HKEY;
    static Handle invalid() { return nullptr; }
    static void close(Handle key) { RegCloseKey(key); }
};
using UniqueRegistryKey = UniqueHandle<RegistryKeyPolicy>;

// A key opened by its native path through ntdll; closed with ZwClose
// (HandlesWin_win.cpp, which keeps ntdll's declarations out of this header).
struct NtKeyHandlePolicy {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle);
};
using NtKeyHandle = UniqueHandle<NtKeyHandlePolicy>;

// The service control manager or one service opened through it.
struct ServiceHandlePolicy {
    using Handle = SC_HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { CloseServiceHandle(h); }
};
using UniqueServiceHandle = UniqueHandle<ServiceHandlePolicy>;

// A security identifier from AllocateAndInitializeSid.
struct AllocatedSidPolicy {
    using Handle = PSID;
    static Handle invalid() { return nullptr; }
    static void close(Handle sid) { FreeSid(sid); }
};
using UniqueAllocatedSid = UniqueHandle<AllocatedSidPolicy>;

// A block the system allocated with LocalAlloc (access lists, descriptors).
template <typename T> struct LocalMemoryPolicy {
    using Handle = T;
    static Handle invalid() { return nullptr; }
    static void close(Handle p) { LocalFree(reinterpret_cast<HLOCAL>(p)); }
};
template <typename T> using UniqueLocalMemory = UniqueHandle<LocalMemoryPolicy<T>>;
