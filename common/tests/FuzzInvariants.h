#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>

// Shared by the fuzz entry points: what they tolerate and how they stop.
namespace fuzzsupport {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Swallows what damaged input may legitimately raise.
template <typename F>
void tolerate(F f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace fuzzsupport
