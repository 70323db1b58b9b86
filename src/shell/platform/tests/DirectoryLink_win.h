#pragma once
// Makes a link to a directory for a test. Under Wine the link is a Unix
// symbolic link made with ln (Wine lists it with the directory and
// reparse-point attributes; its CreateSymbolicLinkW reports success and
// makes nothing); on Windows it is a directory symbolic link.

#include <windows.h>

#include <string>
#include <utility>

namespace linktest {

// The Unix path of a DOS path, empty where there is none (not under Wine).
inline std::string unixPathOf(const std::wstring& path)
{
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto query = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!query)
        return std::string();
    char* name = query(path.c_str());
    if (!name)
        return std::string();
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Starts a Unix program through Wine. Its process handle cannot be waited
// on (the wait fails at once), so callers poll for what it does.
inline bool startUnix(const std::wstring& commandLine)
{
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Polls until done() holds, for at most ten seconds.
template <class Done> bool waitFor(Done done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        Sleep(20);
    }
    return done();
}

inline std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline bool isReparsePoint(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The Unix path of a DOS path whose last name may be a link: its folder's
// Unix path and the name.
inline std::wstring unixLinkPathOf(const std::wstring& link)
{
    const std::wstring::size_type slash = link.rfind(L'\\');
    const std::string parent = unixPathOf(link.substr(0, slash));
    return parent.empty() ? std::wstring() : wide(parent) + L"/" + link.substr(slash + 1);
}

// A link to a directory for as long as it lives; removed (the link, never
// what it points to) before the test folder is, which would otherwise be
// walked through it.
class DirectoryLink {
public:
    // link (which must not exist yet) comes to point to target, a DOS path.
    DirectoryLink(std::wstring link, const std::wstring& target) : link_(std::move(link))
    {
        const std::string unixTarget = unixPathOf(target);
        const std::wstring unixLink = unixLinkPathOf(link_);
        if (!unixTarget.empty() && !unixLink.empty())
            made_ = startUnix(L"/bin/ln -s \"" + wide(unixTarget) + L"\" \"" + unixLink + L"\"") &&
                    waitFor([this] { return isReparsePoint(link_); });
        else
            made_ = CreateSymbolicLinkW(link_.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
        made_ = made_ && isReparsePoint(link_);
    }
    ~DirectoryLink()
    {
        const std::wstring unixLink = unixLinkPathOf(link_);
        if (!unixLink.empty() && startUnix(L"/bin/rm -f \"" + unixLink + L"\""))
            waitFor([this] { return GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES; });
        else
            RemoveDirectoryW(link_.c_str());
    }
    DirectoryLink(const DirectoryLink&) = delete;
    DirectoryLink& operator=(const DirectoryLink&) = delete;

    bool made() const { return made_; }
    const std::wstring& path() const { return link_; }

private:
    std::wstring link_;
    bool made_ = false;
};

} // namespace linktest
