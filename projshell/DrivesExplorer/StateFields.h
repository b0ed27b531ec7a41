#pragma once

#include <cstddef>
#include <string>

#include "common/State.h"

// Characters up to the next TAB (consumed), at most limit of them kept.
std::string readTabField(CState& state, std::size_t limit);

// A count read from an old state text claims at least one byte per item:
// one the rest of the text cannot hold, or a failed read, ends the read
// with std::runtime_error naming the reader.
void requireRoom(CState& state, unsigned long count, const char* reader);

// A real as the stream's operator reads it, or one of the texts the stream
// writes for a value without decimal form ("inf", "-inf", "nan", "-nan"),
// which the operator cannot read back.
CState& readStateReal(CState& state, double& value);
