#include "platform/MappedImagePath.h"

#include <winternl.h>

#include <cstddef>
#include <vector>

extern "C" NTSTATUS NTAPI NtQueryVirtualMemory(HANDLE process, PVOID address, ULONG informationClass, PVOID information,
                                               SIZE_T length, PSIZE_T returnLength);

namespace {

// MemorySectionName: the name of the file mapped at an address.
constexpr ULONG kMemorySectionName = 2;
// A counted string of the longest native path.
constexpr std::size_t kNameBytes = sizeof(UNICODE_STRING) + 0x10000;
// PEB.ImageBaseAddress, the second pointer after the four flag bytes.
constexpr std::size_t kImageBaseOffset = offsetof(PEB, Reserved3) + sizeof(PVOID);

} // namespace

std::wstring mappedImagePath(HANDLE process)
{
    PROCESS_BASIC_INFORMATION basic{};
    if (!NT_SUCCESS(NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr)) ||
        !basic.PebBaseAddress)
        return std::wstring();
    PVOID imageBase = nullptr;
    SIZE_T read = 0;
    const BYTE* field = reinterpret_cast<const BYTE*>(basic.PebBaseAddress) + kImageBaseOffset;
    if (!ReadProcessMemory(process, field, &imageBase, sizeof imageBase, &read) || read != sizeof imageBase)
        return std::wstring();

    std::vector<ULONG_PTR> buffer(kNameBytes / sizeof(ULONG_PTR));
    const std::size_t bytes = buffer.size() * sizeof(ULONG_PTR);
    SIZE_T used = 0;
    if (!NT_SUCCESS(NtQueryVirtualMemory(process, imageBase, kMemorySectionName, buffer.data(), bytes, &used)))
        return std::wstring();
    // The text lies inside the buffer, behind the counted string.
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    const auto* start = reinterpret_cast<const BYTE*>(buffer.data());
    const auto* text = reinterpret_cast<const BYTE*>(name->Buffer);
    if (!text || text < start + sizeof(UNICODE_STRING) || text > start + bytes ||
        name->Length > static_cast<std::size_t>(start + bytes - text))
        return std::wstring();
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}
