// The floor of a scan of a folder on Windows: walks it with FindFirstFileW
// and, for each file, opens it, reads its first 4 KiB and the 12 KiB at its
// entry point (found from the headers in those 4 KiB; the next 12 KiB when
// there are none) and closes it. What MorbaneCleaner.exe /n does to a file
// cannot cost less; bench/wine-scan compares the two under Wine.
//
//   morbane_floor_walk.exe FOLDER   (prints "files N bytes B seconds S")

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kHead = 4096;
constexpr DWORD kEntry = 0x3000;

uint32_t load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t load16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// The entry point's file offset from the headers, or kHead.
uint32_t entryOffset(const uint8_t* head, DWORD n)
{
    if (n < 64 || head[0] != 'M' || head[1] != 'Z')
        return kHead;
    const uint32_t nt = load32(head + 60);
    if (nt > n - 24 - 0x60 || load32(head + nt) != 0x4550)
        return kHead;
    const uint32_t sections = load16(head + nt + 6);
    const uint32_t optional = load16(head + nt + 20);
    const uint32_t entry = load32(head + nt + 24 + 16);
    const uint64_t table = uint64_t(nt) + 24 + optional;
    for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= n; ++i) {
        const uint8_t* s = head + table + 40 * i;
        const uint32_t va = load32(s + 12), raw = load32(s + 20);
        const uint32_t size = load32(s + 8) > load32(s + 16) ? load32(s + 8) : load32(s + 16);
        if (entry >= va && entry - va < size)
            return raw + (entry - va);
    }
    return kHead;
}

struct Totals {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

void readFile(const std::wstring& path, Totals& totals)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    static uint8_t head[kHead], entry[kEntry];
    DWORD got = 0;
    if (ReadFile(file, head, kHead, &got, nullptr)) {
        totals.bytes += got;
        OVERLAPPED at = {};
        at.Offset = entryOffset(head, got);
        DWORD more = 0;
        if (ReadFile(file, entry, kEntry, &more, &at))
            totals.bytes += more;
    }
    CloseHandle(file);
    ++totals.files;
}

void walk(const std::wstring& folder, Totals& totals)
{
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!std::wcscmp(data.cFileName, L".") || !std::wcscmp(data.cFileName, L".."))
            continue;
        const std::wstring path = folder + L"\\" + data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            walk(path, totals);
        else
            readFile(path, totals);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: morbane_floor_walk.exe FOLDER\n");
        return 1;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    Totals totals;
    std::wstring folder = argv[1];
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    walk(folder, totals);
    QueryPerformanceCounter(&end);
    std::printf("files %llu bytes %llu seconds %.3f\n", static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.bytes),
                double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
    return 0;
}
