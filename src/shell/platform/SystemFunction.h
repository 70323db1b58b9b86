#pragma once
// Functions of the system's own libraries that not every supported Windows
// exports, looked up by name at run time: the release program imports only
// what Windows 2000 exports (scripts/release-imports), so that it loads
// there, and each caller has its answer for a function that is missing.
// Windows only.

#include <windows.h>

// The function of that name in a module the program already has loaded
// ("kernel32.dll", "ntdll.dll", "advapi32.dll"); null when the module or the
// function is missing. Never loads a library: a name looked up on the search
// path could be a planted one.
FARPROC systemFunctionAddress(const wchar_t* module, const char* name);

template <typename Function> Function systemFunction(const wchar_t* module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(systemFunctionAddress(module, name)));
}

// While one lives, systemFunctionAddress answers null for that name, as a
// Windows without the function does: how the tests reach each fallback.
class MissingSystemFunction {
public:
    explicit MissingSystemFunction(const char* name);
    ~MissingSystemFunction();
    MissingSystemFunction(const MissingSystemFunction&) = delete;
    MissingSystemFunction& operator=(const MissingSystemFunction&) = delete;

private:
    const char* name_;
};
