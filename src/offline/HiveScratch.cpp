/*
 * Makes a private temporary folder for the run and, on destruction, removes its entries and then
 * the folder itself. copyFileBytes fills a file from a volume descriptor in fixed pieces addressed
 * by offset, so neither descriptor's file position is used or moved.
 */
#include "HiveScratch.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace offline {

namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

} // namespace

HiveScratch::HiveScratch()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morbane-hive-XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-ended buffer rather than
    // the string's own storage.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder new, readable by this user only.
    if (::mkdtemp(name.data()))
        folder_ = name.data();
}

HiveScratch::~HiveScratch()
{
    // When mkdtemp failed there is nothing to remove, as made() already reports.
    if (folder_.empty())
        return;
    // Only files of this run's own are in it.
    if (DIR* dir = ::opendir(folder_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink(file(name.c_str()).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(folder_.c_str());
}

bool copyFileBytes(int from, int to, unsigned long long size)
{
    std::vector<char> buffer(kCopyPiece);
    unsigned long long done = 0;
    while (done < size) {
        // Each piece is at most 1 MiB: a 2.5 MiB file goes as 1 MiB, 1 MiB, then 0.5 MiB.
        const std::size_t want = size - done < kCopyPiece ? std::size_t(size - done) : kCopyPiece;
        const ssize_t got = ::pread(from, buffer.data(), want, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        // A result of 0 means the source ended before size bytes were read.
        if (got <= 0)
            return false;
        for (ssize_t written = 0; written < got;) {
            // Each byte is written at the offset it was read from, and a partial write resumes
            // where it stopped.
            const ssize_t n = ::pwrite(to, buffer.data() + written, std::size_t(got - written), off_t(done + written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += n;
        }
        done += (unsigned long long)got;
    }
    return true;
}

} // namespace offline
