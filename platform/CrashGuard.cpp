#include "platform/CrashGuard.h"

#include <cxxabi.h>
#include <csetjmp>
#include <csignal>
#include <cstdlib>

#include <pthread.h>
#include <ucontext.h>

namespace pdll::guard {
namespace {

constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int SignalCount = sizeof FaultSignals / sizeof FaultSignals[0];

struct sigaction g_previous[SignalCount];
// What the guards of a thread share. Constant-initialised: reaching it takes
// no initialisation check, and run reaches it once per call.
struct ThreadState {
    sigjmp_buf* frame = nullptr;
    bool prepared = false;
};
thread_local ThreadState t_state;

void passOn(int signal, siginfo_t* info, void* context) {
    for (int i = 0; i < SignalCount; ++i) {
        if (FaultSignals[i] != signal) {
            continue;
        }
        const struct sigaction& previous = g_previous[i];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
            return;
        }
    }
    // Default effect: the signal stays blocked until the handler returns,
    // then ends the process (a returning fault would only repeat).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void onFault(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* frame = t_state.frame) {
        // The frame does not save the signal mask (that costs a system call
        // on every guarded call); the mask the faulting code ran with is
        // restored here instead, which unblocks the signal being handled.
        pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
        siglongjmp(*frame, signal);
    }
    passOn(signal, info, context);
}

void installHandlers() {
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < SignalCount; ++i) {
        sigaction(FaultSignals[i], &action, &g_previous[i]);
    }
}

// A stack overflow inside the server leaves no room for the handler on the
// thread's own stack; each thread that enters a guard gets a spare one
// unless it has one already.
class AlternateStack {
public:
    AlternateStack() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
            return;
        }
        m_memory = std::malloc(Size);
        if (!m_memory) {
            return;
        }
        stack_t ours{};
        ours.ss_sp = m_memory;
        ours.ss_size = Size;
        if (sigaltstack(&ours, nullptr) != 0) {
            std::free(m_memory);
            m_memory = nullptr;
        }
    }
    ~AlternateStack() {
        if (m_memory) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            std::free(m_memory);
        }
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    static constexpr std::size_t Size = 64 * 1024;
    void* m_memory = nullptr;
};

// Once per thread. The handlers are installed once per process; a static's
// initialisation serialises threads as a once flag does.
void prepareThread() {
    static const bool installed = (installHandlers(), true);
    (void)installed;
    thread_local AlternateStack stack;
    (void)stack;
}

// Kept out of line so the frame that holds the jump buffer has no handler
// tables or destructors of its own.
[[gnu::noinline]] bool callCatching(void (*body)(void*), void* context) {
    try {
        body(context);
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must finish
    } catch (...) {
        return false;
    }
}

}  // namespace

Outcome run(void (*body)(void*), void* context) {
    ThreadState& thread = t_state;
    if (!thread.prepared) {
        prepareThread();
        thread.prepared = true;
    }
    sigjmp_buf frame;
    sigjmp_buf* const outer = thread.frame;
    if (sigsetjmp(frame, 0) != 0) {
        thread.frame = outer;
        return Outcome::Faulted;
    }
    thread.frame = &frame;
    const bool returned = callCatching(body, context);
    thread.frame = outer;
    return returned ? Outcome::Returned : Outcome::Threw;
}

}  // namespace pdll::guard
