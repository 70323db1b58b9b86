#pragma once
// A change tried first in a copy of this process. libhivex stops the whole
// process (a failed assertion) on some crafted hives in the middle of a
// change; a hostile hive must not end the run that way. The change runs in
// a forked child, on the child's copy of the memory; only when it completes
// there is it made here, where it then takes the same path.

#include <functional>

namespace offline {

enum class TrialEnd {
    Completed, // the change returned true
    Failed,    // the change returned false; error holds its errno
    Stopped,   // the child ended by a signal (an abort, a crash, its CPU limit)
    NotTried,  // no child could be started; error holds why
};

struct TrialResult {
    TrialEnd end = TrialEnd::NotTried;
    int error = 0;
};

// The child has this many seconds of CPU time: a change that loops on a
// crafted structure ends there.
constexpr unsigned kTrialCpuSeconds = 60;

// Runs change in a child process and waits for it. The child only computes
// in its own memory: it writes nothing and ends without running this
// process's exit handlers or flushing its buffers.
TrialResult tryInChild(const std::function<bool()>& change);

} // namespace offline
