#pragma once

#include <pthread.h>

// The console program's signal handling: the last-resort handler of
// processor faults and the console control events of an interactive session.
namespace platform {

// Handles SIGSEGV, SIGBUS, SIGFPE and SIGILL for the rest of the process:
// writes the message to standard output with write() and ends the process
// with _exit(exitCode). The handler runs on an alternate signal stack, so a
// stack overflow reaches it too. Install it before anything else installs
// fault handlers that chain to the previous one.
void installLastResortHandler(const char* message, int exitCode);

// While it exists, SIGINT, SIGQUIT, SIGHUP and SIGTERM are blocked in every
// thread and taken by one waiting thread, which calls beforeEnd (when
// given), flushes standard output when its lock is free and the reader
// takes the bytes within a second, and ends the process with
// _exit(exitCode): nothing of the main thread's state is destroyed while
// that thread may still use it, so beforeEnd must be safe beside whatever
// the main thread does and never wait for a lock that a thread blocked on
// output may hold (platform::prepareAbruptEnd is such). Construct it before any
// other thread starts, so they inherit the blocked set. Destruction stops the
// waiting thread and restores the signal mask, so the signals have their
// default effect again.
class ControlSignalWaiter {
public:
    explicit ControlSignalWaiter(int exitCode, void (*beforeEnd)() = nullptr);
    ~ControlSignalWaiter();
    ControlSignalWaiter(const ControlSignalWaiter&) = delete;
    ControlSignalWaiter& operator=(const ControlSignalWaiter&) = delete;

private:
    bool m_running = false;
    pthread_t m_thread{};
};

}  // namespace platform
