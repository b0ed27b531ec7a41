#pragma once

#include <cstddef>
#include <cstdint>

namespace orrin_fuzz {

// Reads arbitrary bytes as a drive table library the way the legacy drive
// persona reads one: every table, every parameter's texts, choices and
// factory values, and the relation library's name tables. Failures the
// readers report are exceptions and are swallowed; any other exception, or a
// read the sanitizers catch, is a finding.
void readAsDriveTables(const std::uint8_t* data, std::size_t size);

}  // namespace orrin_fuzz
