#include "platform/NativeRegistry_win.h"
#include "platform/NtRegistryApi_win.h"
#include "platform/RegistryView.h"
#include "platform/SystemFunction.h"
#include "os/NtStatus_win.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>

using namespace ntreg;

namespace {

// A counted string's length is 16-bit and counts bytes, and its maximum
// length counts the terminator too: longer names cannot be passed at all
// (cutting them would name another key or value).
constexpr std::size_t kMaxCountedChars = 0xFFFC / sizeof(WCHAR);

bool toCountedString(const std::wstring& text, UNICODE_STRING& counted)
{
    if (text.size() > kMaxCountedChars)
        return false;
    counted.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    counted.MaximumLength = static_cast<USHORT>(counted.Length + sizeof(WCHAR));
    counted.Buffer = const_cast<PWSTR>(text.c_str());
    return true;
}

OBJECT_ATTRIBUTES objectAttributes(HANDLE root, UNICODE_STRING& name)
{
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(OBJECT_ATTRIBUTES);
    attributes.RootDirectory = root;
    attributes.ObjectName = &name;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = nullptr;
    attributes.SecurityQualityOfService = nullptr;
    return attributes;
}

constexpr ULONG kFirstBufferBytes = 1024;

// Calls query(buffer, size, &resultLength) with a zeroed buffer of 1024 bytes
// and, when that is too small, once more with the length the call reported.
// On success, used is the number of bytes the call filled in.
// The length is the registry's word for what the key holds: a value larger
// than the program can allocate is a failed call.
template <class Query> NTSTATUS queryGrowing(std::vector<BYTE>& buffer, ULONG& used, Query query)
{
    used = 0;
    try {
        buffer.assign(kFirstBufferBytes, 0);
        ULONG resultLength = 0;
        NTSTATUS status = query(buffer.data(), static_cast<ULONG>(buffer.size()), &resultLength);
        if (status == kStatusBufferTooSmall || status == kStatusBufferOverflow) {
            buffer.assign(std::max<std::size_t>(resultLength, buffer.size()), 0);
            resultLength = 0;
            status = query(buffer.data(), static_cast<ULONG>(buffer.size()), &resultLength);
        }
        used = static_cast<ULONG>(std::min<std::size_t>(resultLength, buffer.size()));
        return status;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    buffer.clear();
    buffer.shrink_to_fit();
    return kStatusNoMemory;
}

// The variable-length tail of an information structure, checked to lie
// within the bytes that the call filled in.
bool tailFits(ULONG used, std::size_t tailOffset, ULONG tailBytes)
{
    return tailOffset <= used && tailBytes <= used - tailOffset;
}

std::wstring nameFrom(const WCHAR* name, ULONG nameBytes)
{
    return std::wstring(name, nameBytes / sizeof(WCHAR));
}

} // namespace

template <class NativeCall>
NTSTATUS NativeRegistry::reopen(HANDLE root, const std::wstring& path, ACCESS_MASK access, NativeCall call)
{
    // A previous handle that serves as the root stays open until the call is
    // done; any other one is closed first.
    NtKeyHandle previous = std::move(handle_);
    if (previous.get() != root)
        previous.reset();

    access_ = access;
    path_ = path;
    UNICODE_STRING name;
    if (!toCountedString(path_, name))
        return kStatusNameTooLong;
    OBJECT_ATTRIBUTES attributes = objectAttributes(root, name);
    HANDLE opened = nullptr;
    const NTSTATUS status = call(&opened, &attributes);
    if (NT_SUCCESS(status))
        handle_.reset(opened);
    return status;
}

NTSTATUS NativeRegistry::create(HANDLE root, const std::wstring& path, ULONG* disposition, ACCESS_MASK access,
                                ULONG options)
{
    return reopen(root, path, access, [&](HANDLE* opened, OBJECT_ATTRIBUTES* attributes) {
        return ZwCreateKey(opened, keyAccess(access), attributes, 0, nullptr, options, disposition);
    });
}

NTSTATUS NativeRegistry::open(HANDLE root, const std::wstring& path, ACCESS_MASK access)
{
    return reopen(root, path, access, [&](HANDLE* opened, OBJECT_ATTRIBUTES* attributes) {
        return ZwOpenKey(opened, keyAccess(access), attributes);
    });
}

NTSTATUS NativeRegistry::openWithOptions(HANDLE root, const std::wstring& path, ACCESS_MASK access, ULONG options)
{
    // Windows 7 and later only: the program also runs where it is missing.
    using OpenKeyEx = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG);
    const auto openKeyEx = systemFunction<OpenKeyEx>(L"ntdll.dll", "ZwOpenKeyEx");
    return reopen(root, path, access, [&](HANDLE* opened, OBJECT_ATTRIBUTES* attributes) {
        return openKeyEx ? openKeyEx(opened, keyAccess(access), attributes, options) : kStatusProcedureNotFound;
    });
}

NTSTATUS NativeRegistry::enumerateKey(ULONG index, std::wstring& name)
{
    std::vector<BYTE> buffer;
    ULONG used = 0;
    const NTSTATUS status = queryGrowing(buffer, used, [&](void* data, ULONG size, ULONG* result) {
        return ZwEnumerateKey(handle(), index, kKeyBasicInformation, data, size, result);
    });
    if (!NT_SUCCESS(status))
        return status;
    const auto* info = reinterpret_cast<const KeyBasicInformation*>(buffer.data());
    if (!tailFits(used, offsetof(KeyBasicInformation, Name), info->NameLength))
        return kStatusInvalidBufferSize;
    name = nameFrom(info->Name, info->NameLength);
    return status;
}

NTSTATUS NativeRegistry::enumerateValue(ULONG index, std::wstring& name, ULONG& type)
{
    std::vector<BYTE> buffer;
    ULONG used = 0;
    const NTSTATUS status = queryGrowing(buffer, used, [&](void* data, ULONG size, ULONG* result) {
        return ZwEnumerateValueKey(handle(), index, kKeyValueBasicInformation, data, size, result);
    });
    if (!NT_SUCCESS(status))
        return status;
    const auto* info = reinterpret_cast<const KeyValueBasicInformation*>(buffer.data());
    if (!tailFits(used, offsetof(KeyValueBasicInformation, Name), info->NameLength))
        return kStatusInvalidBufferSize;
    name = nameFrom(info->Name, info->NameLength);
    type = info->Type;
    return status;
}

NTSTATUS NativeRegistry::queryKey(ULONG& valueCount, ULONG& maxValueNameLength)
{
    std::vector<BYTE> buffer;
    ULONG used = 0;
    const NTSTATUS status = queryGrowing(buffer, used, [&](void* data, ULONG size, ULONG* result) {
        return ZwQueryKey(handle(), kKeyFullInformation, data, size, result);
    });
    if (!NT_SUCCESS(status))
        return status;
    if (used < offsetof(KeyFullInformation, Class))
        return kStatusInvalidBufferSize;
    const auto* info = reinterpret_cast<const KeyFullInformation*>(buffer.data());
    valueCount = info->Values;
    maxValueNameLength = info->MaxValueNameLen;
    return status;
}

NTSTATUS NativeRegistry::queryValue(const std::wstring& name, ULONG& type, std::vector<BYTE>& data)
{
    UNICODE_STRING valueName;
    if (!toCountedString(name, valueName))
        return kStatusNameTooLong;
    std::vector<BYTE> buffer;
    ULONG used = 0;
    const NTSTATUS status = queryGrowing(buffer, used, [&](void* info, ULONG size, ULONG* result) {
        return ZwQueryValueKey(handle(), &valueName, kKeyValuePartialInformation, info, size, result);
    });
    if (!NT_SUCCESS(status))
        return status;
    const auto* info = reinterpret_cast<const KeyValuePartialInformation*>(buffer.data());
    const std::size_t dataOffset = offsetof(KeyValuePartialInformation, Data);
    if (!tailFits(used, dataOffset, info->DataLength))
        return kStatusInvalidBufferSize;
    type = info->Type;
    // The data moves out of the buffer in place: a second copy of a large
    // value might not fit.
    buffer.erase(buffer.begin() + dataOffset + info->DataLength, buffer.end());
    buffer.erase(buffer.begin(), buffer.begin() + dataOffset);
    data = std::move(buffer);
    return status;
}

NTSTATUS NativeRegistry::setValue(const std::wstring& name, const void* data, ULONG size, ULONG type)
{
    UNICODE_STRING valueName;
    if (!toCountedString(name, valueName))
        return kStatusNameTooLong;
    return ZwSetValueKey(handle(), &valueName, 0, type, const_cast<void*>(data), size);
}

NTSTATUS NativeRegistry::deleteValue(const std::wstring& name)
{
    UNICODE_STRING valueName;
    if (!toCountedString(name, valueName))
        return kStatusNameTooLong;
    return ZwDeleteValueKey(handle(), &valueName);
}

NTSTATUS NativeRegistry::listSubkeyNames(std::vector<std::wstring>& list)
{
    list.clear();
    std::wstring name;
    NTSTATUS status;
    for (ULONG index = 0; NT_SUCCESS(status = enumerateKey(index, name)); ++index)
        list.push_back(name);
    return status;
}

NTSTATUS NativeRegistry::listValueNames(std::vector<std::wstring>& list)
{
    list.clear();
    std::wstring name;
    ULONG type = 0;
    NTSTATUS status;
    for (ULONG index = 0; NT_SUCCESS(status = enumerateValue(index, name, type)); ++index)
        list.push_back(name);
    return status;
}
