/*
 * Recognises extensions that mark a file as already disarmed, and builds a disarmed name by
 * putting a dash and a zero-padded number before the path's last dot.
 */
#include "rules/DisarmedName.h"

#include <cwchar>

bool isVirusLikeExtension(const std::wstring& extension)
{
    static const std::wstring virus = L"virus";
    if (extension == virus)
        return true;
    // Six characters beginning "virus", such as virus1 or virusa.
    return extension.size() == virus.size() + 1 && extension.compare(0, virus.size(), virus) == 0;
}

std::wstring disarmedName(const std::wstring& path, uint32_t number)
{
    wchar_t stamp[32];
    swprintf(stamp, sizeof(stamp) / sizeof(stamp[0]), L"-%04d.", static_cast<int>(number));
    const std::wstring::size_type dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        return path + stamp + L"virus";
    return path.substr(0, dot) + stamp + path.substr(dot + 1) + L".virus";
}
