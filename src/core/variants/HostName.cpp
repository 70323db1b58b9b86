/*
 * Turns the stored UTF-16LE name field into a bare file name: units are read up to the first zero
 * or nameChars, control, path and quote characters become '_', surrogate pairs are joined where
 * wchar_t is wider than 16 bits, and a name Windows would take as a device gets a leading '_'.
 */
#include "variants/HostName.h"

#include <vector>

#include "bytes/LittleEndian.h"

namespace {

bool isUnsafeCharacter(uint32_t c)
{
    if (c < 0x20)
        return true;
    switch (c) {
    case L'\\':
    case L'/':
    case L':':
    case L'?':
    case L'"':
    case L'<':
    case L'>':
    case L'|':
    case L'\'': return true;
    default: return false;
    }
}

wchar_t upper(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

constexpr const wchar_t* kDeviceNames[] = {L"CON", L"PRN", L"AUX", L"NUL"};
constexpr const wchar_t* kNumberedDevices[] = {L"COM", L"LPT"};

// The port numbers Windows takes as devices: 0-9 and the superscript one,
// two and three.
bool isPortDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

} // namespace

bool isReservedDeviceName(const std::wstring& name)
{
    // Windows ignores everything from the first dot on and the spaces before
    // it (or at the end): "NUL .exe", "CON " and "AUX.  .x" are devices too.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (wchar_t& c : base)
        c = upper(c);
    for (const wchar_t* device : kDeviceNames) {
        if (base == device)
            return true;
    }
    // COM and LPT count only with exactly one port character: COM1 and lpt² match, COM10 and COM
    // do not.
    if (base.size() == 4 && isPortDigit(base[3])) {
        for (const wchar_t* device : kNumberedDevices) {
            if (base.compare(0, 3, device) == 0)
                return true;
        }
    }
    return false;
}

std::wstring hostNameFromField(const uint8_t* field, uint32_t nameChars)
{
    std::vector<uint32_t> units;
    for (uint32_t i = 0; field && i < nameChars; ++i) {
        const uint32_t unit = le::load16(field + 2 * i);
        if (unit == 0)
            break;
        units.push_back(isUnsafeCharacter(unit) ? uint32_t(L'_') : unit);
    }

    std::wstring name;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        // With a 16-bit wchar_t, units stay as they are; with a 32-bit one, high 0xD83D followed
        // by low 0xDE00 becomes 0x1F600, and a lone surrogate is kept unchanged.
        if (sizeof(wchar_t) > 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        name.push_back(static_cast<wchar_t>(c));
    }
    if (isReservedDeviceName(name))
        name.insert(name.begin(), L'_');
    return name;
}
