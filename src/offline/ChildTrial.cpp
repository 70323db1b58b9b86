#include "ChildTrial.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace offline {

namespace {

// The child's exit codes: 0 completed, kFailedBase + errno (cut to fit) failed.
constexpr int kFailedBase = 1;
constexpr int kMaxExitCode = 255;
constexpr int kEndingSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXCPU};

} // namespace

TrialResult tryInChild(const std::function<bool()>& change)
{
    TrialResult result;
    const pid_t child = ::fork();
    if (child < 0) {
        result.error = errno;
        return result;
    }
    if (child == 0) {
        const rlimit cpu{kTrialCpuSeconds, kTrialCpuSeconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
        // A stopped child leaves no core file of the hive's memory, and ends
        // by its signal, not by whatever handler this process installed.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        for (int signal : kEndingSignals)
            std::signal(signal, SIG_DFL);
        // What the library prints as it stops is not the run's to show: the
        // refusal says what happened.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0)
            ::dup2(quiet, STDERR_FILENO);
        errno = 0;
        const bool completed = change();
        const int error = errno;
        _exit(completed ? 0 : (error + kFailedBase > kMaxExitCode ? kMaxExitCode : error + kFailedBase));
    }
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child) {
        result.error = errno;
        return result;
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        result.end = code == 0 ? TrialEnd::Completed : TrialEnd::Failed;
        result.error = code == 0 ? 0 : code - kFailedBase;
    } else {
        result.end = TrialEnd::Stopped;
        result.error = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

} // namespace offline
