/*
 * Turns the Windows paths that registry values hold into the list of names below the mounted
 * volume's root. VolumeVariables keeps a table of variables built from the system root
 * ("X:\Windows"), with upper-cased names; forProfile copies that table and adds one user's profile
 * folders. expand replaces %NAME% references from the table. volumeNames rewrites the device,
 * "\\?\", "\SystemRoot\" and bare system-folder forms into a drive path, checks that it names this
 * volume's drive, and splits it into names. windowsPathOf builds the drive path back from such
 * names.
 */
#include "VolumePaths.h"

#include <cwctype>

#include "os/PathLimits.h"
#include "paths/DevicePath.h"
#include "paths/Environment.h"
#include "paths/PathText.h"

namespace offline {

namespace {

bool isDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size() && matchesNoCaseAt(text, 0, prefix);
}

} // namespace

VolumeVariables::VolumeVariables(const std::wstring& systemRoot) : systemRoot_(systemRoot)
{
    // Assumes systemRoot starts with "X:". For example, "C:\Windows" gives the drive "C:", and
    // every machine folder is built on that drive.
    const std::wstring drive = systemRoot_.substr(0, 2);
    set(L"SystemRoot", systemRoot_);
    set(L"windir", systemRoot_);
    set(L"SystemDrive", drive);
    set(L"ProgramFiles", drive + L"\\Program Files");
    set(L"ProgramFiles(x86)", drive + L"\\Program Files (x86)");
    set(L"ProgramW6432", drive + L"\\Program Files");
    set(L"CommonProgramFiles", drive + L"\\Program Files\\Common Files");
    set(L"CommonProgramFiles(x86)", drive + L"\\Program Files (x86)\\Common Files");
    set(L"ProgramData", drive + L"\\ProgramData");
    set(L"ALLUSERSPROFILE", drive + L"\\ProgramData");
    set(L"PUBLIC", drive + L"\\Users\\Public");
}

VolumeVariables VolumeVariables::forProfile(const std::wstring& profile) const
{
    // A copy, so the machine's variables stay. Because set replaces a name that is already
    // present, calling forProfile on a profile copy replaces the earlier profile's values rather
    // than adding to them.
    VolumeVariables user = *this;
    user.set(L"USERPROFILE", profile);
    user.set(L"APPDATA", profile + L"\\AppData\\Roaming");
    user.set(L"LOCALAPPDATA", profile + L"\\AppData\\Local");
    user.set(L"TEMP", profile + L"\\AppData\\Local\\Temp");
    user.set(L"TMP", profile + L"\\AppData\\Local\\Temp");
    return user;
}

void VolumeVariables::set(const std::wstring& name, const std::wstring& value)
{
    // Keys are stored upper-cased and each one only once, so expand can compare them exactly while
    // still ignoring case.
    const std::wstring key = upperCaseOf(name);
    for (auto& entry : values_)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    values_.emplace_back(key, value);
}

std::optional<std::wstring> VolumeVariables::expand(const std::wstring& text) const
{
    // Text in which hasExpandableReference finds no reference comes back as it is, without the
    // length check below.
    if (!hasExpandableReference(text))
        return text;
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find(L'%', i);
        const std::size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
        if (close == std::wstring::npos) {
            out.append(text, i, std::wstring::npos);
            break;
        }
        out.append(text, i, open - i);
        // The name between the two percent signs. "%%" gives an empty key, which set never stores,
        // so it stays in the text.
        const std::wstring key = upperCaseOf(text.substr(open + 1, close - open - 1));
        const std::wstring* value = nullptr;
        for (const auto& entry : values_)
            if (entry.first == key)
                value = &entry.second;
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // An unknown name stays; its closing '%' may open the next one.
            out.append(text, open, close - open);
            // For example, "%foo%windir%" with foo unknown appends "%foo" and resumes at the
            // second '%', giving "%fooC:\Windows".
            i = close;
        }
        // Checked on every pass, so an overlong result stops early. The check after the loop
        // covers the tail appended at the break.
        if (out.size() >= kPathBufferChars)
            return std::nullopt;
    }
    if (out.size() >= kPathBufferChars)
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::wstring>> volumeNames(const std::wstring& windowsPath, const VolumeVariables& variables)
{
    // The resolver passed here returns nothing for any device name it is asked about.
    std::wstring path = deviceToDosPath(windowsPath, [](const std::wstring&) { return std::nullopt; });
    // "\\?\C:\x" becomes "C:\x". Other "\\?\" forms, such as UNC paths, keep the prefix and fail
    // the drive check below.
    if (startsWithNoCase(path, L"\\\\?\\") && path.size() >= 6 && path[5] == L':')
        path = path.substr(4);
    if (startsWithNoCase(path, L"\\SystemRoot\\"))
        path = variables.systemRoot() + path.substr(11);
    else if (startsWithNoCase(path, L"system32\\") || startsWithNoCase(path, L"SysWOW64\\"))
        path = variables.systemRoot() + L"\\" + path;
    // Refuses drive-relative "C:foo", UNC paths and any other relative path.
    if (path.size() < 3 || !isDriveLetter(path[0]) || path[1] != L':' || (path[2] != L'\\' && path[2] != L'/'))
        return std::nullopt;
    // The letter is compared without regard to case, so "c:\" matches the drive "C:".
    if (std::towupper(std::wint_t(path[0])) != std::towupper(std::wint_t(variables.drive()[0])))
        return std::nullopt;
    std::vector<std::wstring> names;
    std::size_t start = 3;
    // Doubled separators and "." give empty or skipped pieces. ".." never climbs above the root,
    // so "C:\..\Windows" gives {"Windows"}.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring name = path.substr(start, end - start);
        if (name == L"..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != L".") {
            if (name.find(L'\0') != std::wstring::npos)
                return std::nullopt;
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

std::wstring windowsPathOf(const std::vector<std::wstring>& names, const VolumeVariables& variables)
{
    // No names gives "C:\", the root itself.
    std::wstring path = variables.drive() + L"\\";
    for (std::size_t i = 0; i < names.size(); ++i)
        path += (i ? L"\\" : L"") + names[i];
    return path;
}

} // namespace offline
