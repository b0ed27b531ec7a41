#pragma once

#include <memory>
#include <type_traits>

// Runs code of a parameter server so that a fault inside it (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) or a C++ exception thrown out of it comes back as
// an outcome instead of ending the program. The fault handlers run on an
// alternate signal stack and jump back through a thread-local frame; outside
// a guard every signal keeps the effect it had before (the handler that was
// installed earlier, or the default).
//
// Jumping back skips the destructors of everything the server had on the
// stack, so the guarded code must not own objects whose destruction the
// caller relies on; callers keep their results in variables of their own.
namespace pdll::guard {

enum class Outcome { Returned, Threw, Faulted };

Outcome run(void (*body)(void*), void* context);

template <typename F>
Outcome run(F& body) {
    using Body = std::remove_reference_t<F>;
    return run([](void* p) { (*static_cast<Body*>(p))(); },
               const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

}  // namespace pdll::guard
