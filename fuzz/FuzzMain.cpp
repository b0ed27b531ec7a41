// The libFuzzer main of one entry, chosen when it is built (see CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include KV_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KV_FUZZ_ENTRY(data, size);
    return 0;
}
