/*
 * Serves the engine's registry-key interface over one hive node: listValues or readValue loads all
 * the key's values into memory, and value or readValue selects the current one. deleteValue and
 * setValue only mark or alter that in-memory copy, appending a phrase to a description of the
 * changes. finishChanges hands the surviving values to the cleaner's changeKey, which writes them
 * together or refuses when the listing was incomplete. Programs are resolved with the hive owner's
 * variables, with system32 mapped to SysWOW64 in the 32-bit view.
 */
#include "OfflineHiveKey.h"

#include <cerrno>

#include "paths/PathText.h"
#include "paths/Wow64Path.h"

namespace offline {

OfflineCleaner::HiveKey::HiveKey(OfflineCleaner& cleaner, Hive& hive, HiveNode node, std::wstring shown,
                                 const wchar_t* setWord, const VolumeVariables& variables, bool wow64View)
    : cleaner_(cleaner), hive_(hive), node_(node), shown_(std::move(shown)), setWord_(setWord), variables_(variables),
      wow64View_(wow64View)
{
}

std::size_t OfflineCleaner::HiveKey::listValues()
{
    // complete_ is reset before the read so that hive.values can clear it when a value cannot be
    // read; finishChanges then refuses to write.
    complete_ = true;
    values_ = hive_.values(node_, &complete_);
    // Listing again drops any staged deletion, change or description, so each listing begins a
    // fresh set of changes.
    deleted_.assign(values_.size(), false);
    what_.clear();
    return values_.size();
}

std::optional<engine::RegistryValue> OfflineCleaner::HiveKey::value(std::size_t index)
{
    if (index >= values_.size())
        return std::nullopt;
    current_ = index;
    currentName_ = values_[index].name;
    const HiveValue& value = values_[index];
    return engine::RegistryValue{value.name, value.type, value.data};
}

std::optional<std::wstring> OfflineCleaner::HiveKey::programIn(const std::wstring&, const std::wstring& piece)
{
    std::wstring text = piece;
    // In the 32-bit view, the piece's path is mapped between the system root's system32 and
    // SysWOW64 folders before the image path is extracted.
    if (wow64View_)
        mapSystemDirToWow64(text, variables_.systemRoot() + L"\\system32", variables_.systemRoot() + L"\\SysWOW64");
    return cleaner_.extractImagePath(text, variables_);
}

uint32_t OfflineCleaner::HiveKey::readValue(const std::wstring& name, std::size_t maxBytes,
                                            engine::RegistryValue& value)
{
    // Lists the key anew, which discards anything staged before this call.
    listValues();
    // Of two values of the same name (a crafted hive), the last counts.
    std::size_t found = values_.size();
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (values_[i].name.size() == name.size() && matchesNoCaseAt(values_[i].name, 0, name))
            found = i;
    // Returns 2 when no name matches, 234 when the data is longer than maxBytes, and otherwise 0
    // with value filled in.
    if (found == values_.size())
        return kErrorFileNotFound;
    if (values_[found].data.size() > maxBytes)
        return kErrorMoreData;
    current_ = found;
    // The change description uses the name as asked for, not as stored in the hive.
    currentName_ = name;
    value = engine::RegistryValue{values_[found].name, values_[found].type, values_[found].data};
    return 0;
}

engine::RegistryChange OfflineCleaner::HiveKey::deleteValue()
{
    // Only marks the value; finishChanges leaves it out of the kept list, so this must follow
    // value or readValue for the intended index.
    deleted_[current_] = true;
    staged(L"delete");
    return {};
}

engine::RegistryChange OfflineCleaner::HiveKey::setValue(uint32_t type, const std::vector<std::uint8_t>& data)
{
    values_[current_].type = type;
    values_[current_].data = data;
    staged(setWord_);
    return {};
}

void OfflineCleaner::HiveKey::staged(const wchar_t* word)
{
    what_ += (what_.empty() ? L"" : L", ") + std::wstring(word) + L" [" + shown_ + L"\\" + currentName_ + L"]";
}

engine::RegistryChange OfflineCleaner::HiveKey::finishChanges()
{
    std::vector<HiveValue> kept;
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (!deleted_[i])
            kept.push_back(values_[i]);
    if (cleaner_.changeKey(hive_, node_, kept, complete_, shown_, what_))
        return {};
    // changeKey has already logged why the key was left unchanged.
    return {false, 0};
}

uint32_t OfflineCleaner::HiveKey::outOfMemory() const
{
    return ENOMEM;
}

} // namespace offline
