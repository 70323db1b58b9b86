#pragma once
// A hive's key as the engine reads and changes it: its values read at once,
// the changes staged and written together as the key's new values (never
// when one of its values could not be read), the refusal an ERROR. Programs
// are looked up with the variables of the hive's owner.

#include <cstdint>
#include <string>
#include <vector>

#include "OfflineCleaner.h"
#include "engine/RegistryKey.h"

namespace offline {

// The system's error numbers that the Windows program logs for a missing
// key or value and for data longer than its buffer.
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorMoreData = 234;

class OfflineCleaner::HiveKey : public engine::ListedValuesKey, public engine::NamedValueKey {
public:
    // shown: the key's path in the log and the report; setWord: how a value
    // written anew is named in the hive's changes ("rewrite", "restore");
    // wow64View: the key is the 32-bit programs' (their system folder is the
    // WOW64 one).
    HiveKey(OfflineCleaner& cleaner, Hive& hive, HiveNode node, std::wstring shown, const wchar_t* setWord,
            const VolumeVariables& variables, bool wow64View);

    const std::wstring& shownPath() const override { return shown_; }
    std::size_t listValues() override;
    std::optional<engine::RegistryValue> value(std::size_t index) override;
    std::optional<std::wstring> programIn(const std::wstring& entry, const std::wstring& piece) override;
    uint32_t readValue(const std::wstring& name, std::size_t maxBytes, engine::RegistryValue& value) override;
    engine::RegistryChange deleteValue() override;
    engine::RegistryChange setValue(uint32_t type, const std::vector<std::uint8_t>& data) override;
    engine::RegistryChange finishChanges() override;
    uint32_t outOfMemory() const override;

private:
    void staged(const wchar_t* word);

    OfflineCleaner& cleaner_;
    Hive& hive_;
    HiveNode node_;
    std::wstring shown_;
    const wchar_t* setWord_;
    const VolumeVariables& variables_;
    bool wow64View_;
    std::vector<HiveValue> values_;
    std::vector<bool> deleted_;
    bool complete_ = true;
    std::size_t current_ = 0;
    // As the hive's changes name it: as listed, or as asked for.
    std::wstring currentName_;
    // The changes staged, for the hive's list of changes.
    std::wstring what_;
};

} // namespace offline
