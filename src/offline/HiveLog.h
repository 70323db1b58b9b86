#pragma once
// The transaction logs Windows keeps beside a hive (NAME.LOG, .LOG1,
// .LOG2): whether one could still be applied to it. Windows 8.1 and later
// keep entries already applied in them after a proper shut-down, so data in
// a log alone does not make a hive unflushed; an entry the hive has not
// reached yet does, and so does a log that cannot be told apart.

#include <cstdint>
#include <string>

namespace offline {

// The largest log judged, and the most entries walked in it: beyond them a
// log cannot be told apart, and counts.
constexpr uint64_t kMaxLogBytes = uint64_t(512) << 20;
constexpr unsigned kMaxLogEntries = 1u << 16;

// Why the log (the regular file fd, size bytes long) could still be applied
// to a hive whose primary sequence number is hivePrimary; empty when it
// could not. Reads at most size bytes of it, and none beyond kMaxLogBytes.
std::wstring pendingLog(int fd, uint64_t size, uint32_t hivePrimary);

} // namespace offline
