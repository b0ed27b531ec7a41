#pragma once

#include <cstddef>

// This test binary replaces ::operator new(std::size_t) with one that fails
// on request and otherwise hands the request to the operator it replaces
// (the sanitizer's or the C++ library's), so every other allocation stays
// as it was.
namespace personatest {

// While it lives, the n-th allocation through operator new on this thread
// (counted from 1) fails with std::bad_alloc, and so does every later one
// when `fromThenOn`.
class FailingAllocation {
public:
    FailingAllocation(std::size_t n, bool fromThenOn);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether an allocation failed.
    bool fired() const noexcept;
};

}  // namespace personatest
