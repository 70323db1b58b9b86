#pragma once
// A folder of the rescue system's own (under $TMPDIR, else /tmp), private
// to this run, for the copy of a hive that hivex reads and the hive it
// writes: hivex takes a path, and the volume's files are reached only
// through descriptors. Removed with its files when the object goes.

#include <string>

namespace offline {

class HiveScratch {
public:
    HiveScratch();
    ~HiveScratch();
    HiveScratch(const HiveScratch&) = delete;
    HiveScratch& operator=(const HiveScratch&) = delete;

    bool made() const { return !folder_.empty(); }
    // The path of the file name in it (a bare name).
    std::string file(const char* name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
};

// Copies size bytes of the open file from, read from its start, into the
// open file to; false on a short read or a failed write.
bool copyFileBytes(int from, int to, unsigned long long size);

} // namespace offline
