#include "HiveLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "HiveBaseBlock.h"
#include "bytes/LittleEndian.h"

namespace offline {

namespace {

// A new-format log: its base block (512 bytes), then entries "HvLE", each
// a multiple of 512 bytes: a header, the references of its dirty pages
// (offset and size, 4 bytes each), then the pages.
constexpr std::size_t kEntryHeaderBytes = 40;
constexpr uint32_t kEntryAlignment = 512;
constexpr std::size_t kPageReferenceBytes = 8;
// An old-format log: its base block, then "DIRT" and a bitmap of the hive's
// dirty sectors.
constexpr uint64_t kLogBodyAt = kBaseBlockChecksummedBytes;

constexpr std::size_t kPieceBytes = 64 * 1024;

bool readAt(int fd, uint8_t* out, std::size_t bytes, uint64_t at)
{
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, out, bytes, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        bytes -= std::size_t(n);
        at += uint64_t(n);
    }
    return true;
}

enum class Data { None, Some, Unreadable };

// Whether bytes [from, size) of the file hold a non-zero byte.
Data dataIn(int fd, uint64_t from, uint64_t size)
{
    uint8_t piece[kPieceBytes];
    for (uint64_t at = from; at < size;) {
        const std::size_t bytes = std::size_t(std::min<uint64_t>(sizeof(piece), size - at));
        if (!readAt(fd, piece, bytes, at))
            return Data::Unreadable;
        if (std::any_of(piece, piece + bytes, [](uint8_t b) { return b != 0; }))
            return Data::Some;
        at += bytes;
    }
    return Data::None;
}

// Whether the entry at `at`, header read, is whole: its references and the
// pages they name lie within it, and it within the file.
bool wellFormed(int fd, const uint8_t* header, uint64_t at, uint64_t size)
{
    const uint32_t bytes = le::load32(header + 4);
    const uint32_t pages = le::load32(header + 20);
    if (bytes < kEntryHeaderBytes || bytes % kEntryAlignment != 0 || bytes > size - at ||
        uint64_t(pages) * kPageReferenceBytes > bytes - kEntryHeaderBytes)
        return false;
    const uint64_t room = bytes - kEntryHeaderBytes - uint64_t(pages) * kPageReferenceBytes;
    uint64_t pageBytes = 0;
    uint8_t references[kPieceBytes];
    for (uint32_t done = 0; done < pages;) {
        const uint32_t count = std::min<uint32_t>(pages - done, sizeof(references) / kPageReferenceBytes);
        if (!readAt(fd, references, count * kPageReferenceBytes,
                    at + kEntryHeaderBytes + uint64_t(done) * kPageReferenceBytes))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            pageBytes += le::load32(references + i * kPageReferenceBytes + 4);
            if (pageBytes > room)
                return false;
        }
        done += count;
    }
    return true;
}

// The entries from kLogBodyAt on, up to the first that is not whole (where
// Windows stops replaying too).
std::wstring pendingEntry(int fd, uint64_t size, uint32_t hivePrimary)
{
    uint64_t at = kLogBodyAt;
    for (unsigned walked = 0; size - at >= kEntryHeaderBytes; ++walked) {
        if (walked == kMaxLogEntries)
            return L"it holds more than " + std::to_wstring(kMaxLogEntries) + L" entries, too many to judge";
        uint8_t header[kEntryHeaderBytes];
        if (!readAt(fd, header, sizeof(header), at))
            return L"it could not be read";
        if (std::memcmp(header, "HvLE", 4) != 0 || !wellFormed(fd, header, at, size))
            break;
        const uint32_t sequence = le::load32(header + 12);
        if (sequence >= hivePrimary)
            return L"it holds an entry not yet applied: sequence number " + std::to_wstring(sequence) + L" at offset " +
                   std::to_wstring(at) + L", the hive's is " + std::to_wstring(hivePrimary);
        at += le::load32(header + 4);
    }
    return {};
}

} // namespace

std::wstring pendingLog(int fd, uint64_t size, uint32_t hivePrimary)
{
    if (size == 0)
        return {};
    if (size > kMaxLogBytes)
        return L"it holds " + std::to_wstring(size) + L" bytes, too many to judge";
    uint8_t block[kBaseBlockChecksummedBytes] = {};
    const std::size_t head = std::size_t(std::min<uint64_t>(size, sizeof(block)));
    if (!readAt(fd, block, head, 0))
        return L"it could not be read";
    const BaseBlockState state = baseBlockState(block, head);
    if (!state.signature || state.checksumWrong) {
        // Nothing tells what such a log holds; only one of zeros holds nothing.
        const Data data =
            std::any_of(block, block + head, [](uint8_t b) { return b != 0; }) ? Data::Some : dataIn(fd, head, size);
        if (data == Data::None)
            return {};
        return data == Data::Some ? L"its first 512 bytes are not a valid base block, and it holds data" :
                                    L"it could not be read";
    }
    uint8_t mark[4] = {};
    if (size - kLogBodyAt >= sizeof(mark) && !readAt(fd, mark, sizeof(mark), kLogBodyAt))
        return L"it could not be read";
    // Windows before 8.1 replays an old-format log only into a hive whose own
    // base block says it is dirty, which that test already catches.
    if (std::memcmp(mark, "DIRT", 4) == 0)
        return {};
    if (std::memcmp(mark, "HvLE", 4) == 0)
        return pendingEntry(fd, size, hivePrimary);
    switch (dataIn(fd, kLogBodyAt, size)) {
    case Data::None: return {};
    case Data::Some: return L"it holds neither log entries nor a dirty-sector bitmap";
    case Data::Unreadable: break;
    }
    return L"it could not be read";
}

} // namespace offline
