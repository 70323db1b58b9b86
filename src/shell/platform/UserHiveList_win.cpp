/*
 * Lists the subkeys of \Registry\User, leaving out the classes hives, and opens keys below a
 * chosen hive by building its full native path.
 */
#include "platform/UserHiveList_win.h"

namespace {

const wchar_t* const kUserHivesRoot = L"\\Registry\\User";

} // namespace

NTSTATUS UserHiveList::Iterator::openSubkey(NativeRegistryEx& target, const std::wstring& subPath,
                                            ACCESS_MASK access) const
{
    // An absolute native path, hence no root handle. For example, hive .DEFAULT with subPath
    // Software gives \Registry\User\.DEFAULT\Software.
    return target.open(nullptr, std::wstring(kUserHivesRoot) + L"\\" + **this + L"\\" + subPath, access);
}

bool UserHiveList::refresh()
{
    // Cleared first, so a failed open leaves the list empty.
    names_.clear();
    NativeRegistryEx users(kUserHivesRoot, kKeyRead64);
    if (!users.opened())
        return false;
    std::vector<std::wstring> subkeys;
    users.listSubkeyNames(subkeys);
    for (std::wstring& name : subkeys) {
        // Each profile's classes hive is loaded beside it.
        if (name.find(L"_Classes") == std::wstring::npos)
            names_.push_back(std::move(name));
    }
    return true;
}
