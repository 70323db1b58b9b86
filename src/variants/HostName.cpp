/*
 * Turns a stored host-name field into a file name. It reads little-endian 16-bit units up to
 * nameChars or the first zero and replaces control characters and path or quoting characters with
 * '_'. Where wchar_t is 32 bits wide it joins surrogate pairs into single code points. A result
 * that is a reserved device name gets a leading '_'; isReservedDeviceName judges only the part
 * before the first dot, ignoring ASCII letter case.
 */
#include "variants/HostName.h"

#include <vector>

namespace {

bool isUnsafeCharacter(uint32_t c)
{
    // Units below 0x20 are control characters; the switch adds the nine characters that split or
    // quote paths.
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
    case L'\'':
        return true;
    default:
        return false;
    }
}

// Only ASCII letters are folded; every other character is left as it is.
wchar_t upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

constexpr const wchar_t* kDeviceNames[] = {L"CON", L"PRN", L"AUX", L"NUL"};
constexpr const wchar_t* kNumberedDevices[] = {L"COM", L"LPT"};

} // namespace

bool isReservedDeviceName(const std::wstring& name)
{
    // "con.txt" gives base "con", then "CON", which is reserved; a name with no dot is judged
    // whole.
    std::wstring base = name.substr(0, name.find(L'.'));
    for (wchar_t& c : base)
        c = upper(c);
    for (const wchar_t* device : kDeviceNames) {
        if (base == device)
            return true;
    }
    // Only COM1 to COM9 and LPT1 to LPT9 match; "COM0" and "COM10" do not.
    if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9') {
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
    // A null field gives an empty name; otherwise field must hold 2 * nameChars bytes.
    for (uint32_t i = 0; field && i < nameChars; ++i) {
        // Bytes 0x41, 0x00 give unit 0x0041, 'A'.
        const uint32_t unit = uint32_t(field[2 * i]) | uint32_t(field[2 * i + 1]) << 8;
        if (unit == 0)
            break;
        units.push_back(isUnsafeCharacter(unit) ? uint32_t(L'_') : unit);
    }

    std::wstring name;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        // Pairing happens only with a 4-byte wchar_t; a lone surrogate is kept as it is. D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (sizeof(wchar_t) > 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        name.push_back(static_cast<wchar_t>(c));
    }
    // "NUL" becomes "_NUL".
    if (isReservedDeviceName(name))
        name.insert(name.begin(), L'_');
    return name;
}
