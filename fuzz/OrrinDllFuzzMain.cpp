/*
 * Passes each libFuzzer input to readAsDriveTables and returns 0, keeping no state.
 */
#include <cstddef>
#include <cstdint>

#include "projshell/Persona/tests/OrrinDllFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orrin_fuzz::readAsDriveTables(data, size);
    return 0;
}
