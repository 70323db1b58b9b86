#pragma once
// Whether a test runs under Wine, for the few calls that Wine is known to
// carry out differently from Windows.

#ifdef _WIN32
#include <windows.h>

inline bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#else
inline bool underWine()
{
    return false;
}
#endif
