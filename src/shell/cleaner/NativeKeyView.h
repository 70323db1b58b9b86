#pragma once
// A key of the native registry (NativeRegistryEx: taken over when it
// denies, see there) as the engine reads and changes it: the names listed
// first, each value read when it is judged and changed at once. A piece's
// program is not judged once detection has found the threat, nor when it is
// a remote or device path (refused with its WARNING). Windows only.

#include "cleaner/MorbaneCleaner.h"
#include "engine/RegistryKey.h"
#include "paths/ImagePath.h"
#include "platform/NativeRegistryEx_win.h"
#include "platform/SystemPaths.h"

#include <string>
#include <vector>

class MorbaneCleaner::NativeKeyView : public engine::ListedValuesKey {
public:
    // key: open. mapToWow64: the key is read through the 32-bit view of a
    // 64-bit system, whose programs find the WOW64 system folder in place of
    // the system folder (false for pieces mapped already).
    NativeKeyView(MorbaneCleaner& cleaner, NativeRegistryEx& key, bool mapToWow64)
        : cleaner_(cleaner), key_(key), mapToWow64_(mapToWow64)
    {
    }

    const std::wstring& shownPath() const override { return key_.path(); }
    std::size_t listValues() override
    {
        names_.clear();
        key_.listValueNames(names_);
        return names_.size();
    }
    std::optional<engine::RegistryValue> value(std::size_t index) override
    {
        if (index >= names_.size())
            return std::nullopt;
        current_ = names_[index];
        ULONG valueCount = 0;
        ULONG maxNameLength = 0;
        if (!NT_SUCCESS(key_.queryKey(valueCount, maxNameLength)) || valueCount == 0)
            return std::nullopt;
        engine::RegistryValue value;
        ULONG type = 0;
        if (!NT_SUCCESS(key_.queryValue(current_, type, value.data)))
            return std::nullopt;
        value.name = current_;
        value.type = type;
        return value;
    }
    std::optional<std::wstring> programIn(const std::wstring& entry, const std::wstring& piece) override
    {
        std::wstring text = piece;
        if (mapToWow64_)
            mapSystemDirToWow64(text);
        if (cleaner_.detectionPhase && cleaner_.status == kThreatFound)
            return std::nullopt;
        if (cleaner_.refusesRemotePath(entry, text))
            return std::nullopt;
        return extractImagePath(text);
    }
    engine::RegistryChange deleteValue() override { return made(key_.deleteValue(current_)); }
    engine::RegistryChange setValue(uint32_t type, const std::vector<std::uint8_t>& data) override
    {
        return made(key_.setValue(current_, data.data(), static_cast<ULONG>(data.size()), type));
    }
    // Each change took effect (or failed) when it was made.
    engine::RegistryChange finishChanges() override { return {}; }
    uint32_t outOfMemory() const override { return 0xC0000017; } // STATUS_NO_MEMORY

    static engine::RegistryChange made(NTSTATUS status)
    {
        return NT_SUCCESS(status) ? engine::RegistryChange{} :
                                    engine::RegistryChange{false, static_cast<uint32_t>(status)};
    }

private:
    MorbaneCleaner& cleaner_;
    NativeRegistryEx& key_;
    bool mapToWow64_;
    std::vector<std::wstring> names_;
    std::wstring current_;
};
