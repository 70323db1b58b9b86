/*
 * Looks up exports of system modules that are already loaded. A process-wide list of names, which
 * MissingSystemFunction guards add to and remove from, makes lookups of those names answer null.
 */
#include "platform/SystemFunction.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<const char*>& missingNames()
{
    // A function-local static, so the list exists before any guard registers, whatever the order
    // of static construction.
    static std::vector<const char*> names;
    return names;
}

bool isMissing(const char* name)
{
    const std::vector<const char*>& names = missingNames();
    // Compared by content, so a guard matches a name passed as a different string.
    return std::any_of(names.begin(), names.end(), [name](const char* missing) { return !std::strcmp(missing, name); });
}

} // namespace

FARPROC systemFunctionAddress(const wchar_t* module, const char* name)
{
    if (isMissing(name))
        return nullptr;
    const HMODULE loaded = GetModuleHandleW(module);
    return loaded ? GetProcAddress(loaded, name) : nullptr;
}

MissingSystemFunction::MissingSystemFunction(const char* name) : name_(name)
{
    missingNames().push_back(name_);
}

MissingSystemFunction::~MissingSystemFunction()
{
    std::vector<const char*>& names = missingNames();
    // Removes one matching entry, so another guard with the same name stays in force.
    const auto found = std::find(names.begin(), names.end(), name_);
    if (found != names.end())
        names.erase(found);
}
