/*
 * Test helpers that build registry hive files and read them back through hivex. writeHive replaces
 * the file with the factory's empty hive, opens it for writing, creates each PlantedValue's key
 * along its backslash path, encodes the value as bytes and commits. OpenHive holds one hivex
 * handle, walks key paths, and splits a value's data into strings with splitValuePieces.
 */
#pragma once
// Hive files for the tests: made from the minimal empty hive, filled and
// read back through hivex.

#include <cstdint>
#include <filesystem>
#include <hivex.h>
#include <optional>
#include <string>
#include <vector>

#include "paths/NativeRegistryPieces.h"
#include "testsupport/EmptyHive.h"
#include "testsupport/SampleWriter.h"

namespace offlinetest {

// The registry's value type numbers: REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD and
// REG_MULTI_SZ.
constexpr int kRegSz = 1;
constexpr int kRegExpandSz = 2;
constexpr int kRegBinary = 3;
constexpr int kRegDword = 4;
constexpr int kRegMultiSz = 7;

struct PlantedValue {
    std::string key; // "A\\B"
    std::string name;
    int type;
    std::vector<std::wstring> strings; // for the string types
    uint32_t dword = 0;
    std::vector<uint8_t> bytes; // for any other type
};

// Each character's low 16 bits go out little-endian, and each string ends in a NUL. A multi-string
// adds a closing NUL, so {L"x"} gives 78 00 00 00 00 00.
inline std::vector<uint8_t> utf16(const std::vector<std::wstring>& strings, bool multi)
{
    std::vector<uint8_t> data;
    for (const std::wstring& s : strings) {
        for (wchar_t c : s + L'\0') {
            data.push_back(uint8_t(c));
            data.push_back(uint8_t(c >> 8));
        }
    }
    if (multi) {
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

class OpenHive {
public:
    // The handle is null when hivex cannot open the file; every member checks it or leaves the
    // check to its caller.
    explicit OpenHive(const std::filesystem::path& path, int flags = 0) : h_(hivex_open(path.c_str(), flags)) { }
    ~OpenHive()
    {
        if (h_)
            hivex_close(h_);
    }
    // Not copyable, since each copy would close the same handle.
    OpenHive(const OpenHive&) = delete;
    OpenHive& operator=(const OpenHive&) = delete;
    hive_h* get() const { return h_; }

    // The key at path; with create, missing keys are added.
    hive_node_h key(const std::string& path, bool create = false)
    {
        // An empty path returns the root. A missing child makes node 0 and ends the walk, so the
        // result is 0.
        hive_node_h node = h_ ? hivex_root(h_) : 0;
        std::size_t start = 0;
        while (node && start <= path.size() && !path.empty()) {
            std::size_t end = path.find('\\', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string name = path.substr(start, end - start);
            hive_node_h next = hivex_node_get_child(h_, node, name.c_str());
            if (!next && create)
                next = hivex_node_add_child(h_, node, name.c_str());
            node = next;
            start = end + 1;
        }
        return node;
    }

    // The string pieces of a value; nullopt when the key or value is missing.
    std::optional<std::vector<std::wstring>> strings(const std::string& keyPath, const std::string& name)
    {
        const hive_node_h node = key(keyPath);
        const hive_value_h value = node ? hivex_node_get_value(h_, node, name.c_str()) : 0;
        if (!value)
            return std::nullopt;
        hive_type type;
        std::size_t length = 0;
        // The value's type is ignored, and the buffer hivex returns is freed once it has been
        // split.
        char* data = hivex_value_value(h_, value, &type, &length);
        if (!data)
            return std::nullopt;
        std::vector<std::wstring> pieces = splitValuePieces(reinterpret_cast<const uint8_t*>(data), length);
        free(data);
        return pieces;
    }

    bool hasKey(const std::string& path) { return key(path) != 0; }

private:
    hive_h* h_;
};

// Writes a hive with the values at path.
inline bool writeHive(const std::filesystem::path& path, const std::vector<PlantedValue>& values)
{
    // Any earlier content of the file is discarded: every call starts from an empty hive.
    if (!factory::writeBytes(path, factory::makeEmptyHive()))
        return false;
    OpenHive hive(path, HIVEX_OPEN_WRITE);
    if (!hive.get())
        return false;
    for (const PlantedValue& v : values) {
        const hive_node_h node = hive.key(v.key, true);
        if (!node)
            return false;
        std::vector<uint8_t> data;
        // Explicit bytes take precedence over the type. A DWORD is written little-endian, and
        // every other type is encoded as strings. Only type 7 gets the closing NUL, so several
        // strings under REG_EXPAND_SZ are joined without one.
        if (!v.bytes.empty())
            data = v.bytes;
        else if (v.type == kRegDword)
            data = {uint8_t(v.dword), uint8_t(v.dword >> 8), uint8_t(v.dword >> 16), uint8_t(v.dword >> 24)};
        else
            data = utf16(v.strings, v.type == kRegMultiSz);
        // The const_cast only fits the non-const key field of hive_set_value; v.name outlives the
        // call.
        hive_set_value set{const_cast<char*>(v.name.c_str()), hive_type(v.type), data.size(),
                           reinterpret_cast<char*>(data.data())};
        if (hivex_node_set_value(hive.get(), node, &set, 0) != 0)
            return false;
    }
    // Nothing reaches the disk before this commit. An earlier failure returns false with the file
    // still holding the empty hive, and the destructor closes the handle either way.
    return hivex_commit(hive.get(), nullptr, 0) == 0;
}

} // namespace offlinetest
