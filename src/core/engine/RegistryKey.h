#pragma once
// The registry as the engine reads and changes it, one open key at a time:
// the live registry of the Windows program, or a hive the offline program
// stages its changes in. Names and data are the attacker's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// The value types the engine writes or reads as lists of strings.
constexpr uint32_t kRegistryString = 1;
constexpr uint32_t kRegistryMultiString = 7;

struct RegistryValue {
    std::wstring name;
    uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// Whether a change was made; when not, the system's error (0: none told).
struct RegistryChange {
    bool ok = true;
    uint32_t error = 0;
};

// A key: what is shown of it, and the changes of the value last read.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // The key's path as the log and the report show it.
    virtual const std::wstring& shownPath() const = 0;
    virtual RegistryChange deleteValue() = 0;
    // Writes data as the value's new data, of type type.
    virtual RegistryChange setValue(uint32_t type, const std::vector<std::uint8_t>& data) = 0;
    // The changes made so far take effect: at once on a live registry (each
    // change then told its own outcome), all together in a hive, whose key
    // is written whole.
    virtual RegistryChange finishChanges() = 0;
    // The error of a change whose data did not fit in memory.
    virtual uint32_t outOfMemory() const = 0;
};

// A key whose values are each judged (a Run key, a service): the names are
// listed first, so that a change does not disturb the listing.
class ListedValuesKey : public RegistryKey {
public:
    // Lists the names now; their number.
    virtual std::size_t listValues() = 0;
    // The value listed at index, read now; nothing when it cannot be read.
    virtual std::optional<RegistryValue> value(std::size_t index) = 0;
    // The program a piece of one of the key's values names, for the entry
    // of that name (the value's, or the service's): as the key's view shows
    // it, cut out of its command line. Nothing when the piece is not judged
    // at all.
    virtual std::optional<std::wstring> programIn(const std::wstring& entry, const std::wstring& piece) = 0;
};

// A key of which one value is read by its name (a Winlogon value).
class NamedValueKey : public RegistryKey {
public:
    // The value named (without regard to case), read with at most maxBytes
    // of data: 0, or the system's error (its data is longer, it is missing,
    // ...).
    virtual uint32_t readValue(const std::wstring& name, std::size_t maxBytes, RegistryValue& value) = 0;
};

} // namespace engine
