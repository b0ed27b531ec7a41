/*
 * Replaces the global operator new with one that counts requests and throws at a chosen one,
 * passing the others to the next definition in link order. The guard class keeps nothing itself:
 * it arms and disarms thread-local variables, so guards on one thread must not overlap, and other
 * threads are unaffected.
 */
#include "projshell/Persona/tests/FailingAllocation.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_failAt = 0;  // 0: none fails
thread_local std::size_t t_count = 0;
thread_local bool t_fromThenOn = false;
thread_local bool t_fired = false;

using NewOperator = void* (*)(std::size_t);

NewOperator replacedNew() {
    // _Znwm is the mangled name of operator new for a 64-bit size. RTLD_NEXT skips this binary's
    // own definition, which would otherwise call itself without end.
    static const NewOperator next = reinterpret_cast<NewOperator>(::dlsym(RTLD_NEXT, "_Znwm"));
    if (next == nullptr) {
        std::abort();
    }
    return next;
}

}  // namespace

void* operator new(std::size_t size) {
    if (t_failAt != 0) {
        ++t_count;
        // With n = 3 the third request fails; the fourth fails only if fromThenOn is set.
        if (t_count == t_failAt || (t_fromThenOn && t_count > t_failAt)) {
            t_fired = true;
            throw std::bad_alloc();
        }
    }
    return replacedNew()(size);
}

namespace personatest {

FailingAllocation::FailingAllocation(std::size_t n, bool fromThenOn) {
    t_count = 0;
    t_fired = false;
    t_fromThenOn = fromThenOn;
    // Set last, because a value other than 0 starts the counting.
    t_failAt = n;
}

FailingAllocation::~FailingAllocation() { t_failAt = 0; }

bool FailingAllocation::fired() const noexcept { return t_fired; }

}  // namespace personatest
