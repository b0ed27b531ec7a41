#include "platform/ConsoleSignals.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int ControlSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
// The value a queued SIGTERM from the process itself carries to tell the
// waiting thread to return instead of ending the process.
constexpr int StopRequest = 0x6b76;

const char* g_message = "";
std::size_t g_messageLength = 0;
int g_exitCode = 0;

void onFault(int) {
    ssize_t written = ::write(STDOUT_FILENO, g_message, g_messageLength);
    (void)written;
    ::_exit(g_exitCode);
}

void giveAlternateStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    // Kept for the life of the process: the main thread uses it to the end.
    const std::size_t size = 64 * 1024;
    void* memory = std::malloc(size);
    if (memory == nullptr) {
        return;
    }
    stack_t ours{};
    ours.ss_sp = memory;
    ours.ss_size = size;
    if (::sigaltstack(&ours, nullptr) != 0) {
        std::free(memory);
    }
}

sigset_t controlSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ControlSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

struct WaiterContext {
    int exitCode;
    void (*beforeEnd)();
};
WaiterContext g_waiter{0, nullptr};

// How long the end waits for standard output's last bytes to be taken.
constexpr long FlushWaitSeconds = 1;

sem_t g_flushed;

void* flushOutput(void*) {
    // A thread blocked writing into a pipe nobody reads holds the lock; the
    // output is cut there anyway.
    if (::ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        ::funlockfile(stdout);
    }
    ::sem_post(&g_flushed);
    return nullptr;
}

// Passes on what standard output still buffers, unless its lock is taken or
// the reader does not take the bytes within the wait: the flush runs in a
// thread of its own, which a full pipe may block for good.
void flushOutputBriefly() {
    if (::sem_init(&g_flushed, 0, 0) != 0) {
        return;
    }
    pthread_t flusher{};
    if (::pthread_create(&flusher, nullptr, flushOutput, nullptr) != 0) {
        return;
    }
    ::pthread_detach(flusher);
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += FlushWaitSeconds;
    while (::sem_clockwait(&g_flushed, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
}

// What must not be left behind goes first: nothing on the way waits for a
// lock that a thread blocked on output may hold.
[[noreturn]] void endSession() {
    if (g_waiter.beforeEnd != nullptr) {
        g_waiter.beforeEnd();
    }
    flushOutputBriefly();
    ::_exit(g_waiter.exitCode);
}

void* waitForControlSignal(void*) {
    const sigset_t set = controlSet();
    for (;;) {
        siginfo_t info{};
        if (::sigwaitinfo(&set, &info) < 0) {
            continue;
        }
        if (info.si_code == SI_QUEUE && info.si_pid == ::getpid() && info.si_value.sival_int == StopRequest) {
            return nullptr;
        }
        endSession();
    }
}

}  // namespace

void installLastResortHandler(const char* message, int exitCode) {
    g_message = message;
    g_messageLength = std::strlen(message);
    g_exitCode = exitCode;
    giveAlternateStack();
    struct sigaction action {};
    action.sa_handler = onFault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : FaultSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

ControlSignalWaiter::ControlSignalWaiter(int exitCode, void (*beforeEnd)()) {
    g_waiter.exitCode = exitCode;
    g_waiter.beforeEnd = beforeEnd;
    const sigset_t set = controlSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_running = ::pthread_create(&m_thread, nullptr, waitForControlSignal, nullptr) == 0;
}

ControlSignalWaiter::~ControlSignalWaiter() {
    if (m_running) {
        sigval value{};
        value.sival_int = StopRequest;
        if (::pthread_sigqueue(m_thread, SIGTERM, value) == 0) {
            ::pthread_join(m_thread, nullptr);
        } else {
            ::pthread_detach(m_thread);
        }
    }
    // A signal that came while the thread was being stopped is still the
    // session's: it ends the process as the thread would have.
    const sigset_t set = controlSet();
    const timespec now{0, 0};
    if (::sigtimedwait(&set, nullptr, &now) > 0) {
        endSession();
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
