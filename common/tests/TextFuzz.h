#pragma once

#include <cstddef>
#include <cstdint>

// Fuzz entries of the text formats of common; each aborts on a broken
// invariant and swallows the failures the format allows.
namespace textfuzz {

// The old state text: a state block and string pairs read, written and read back.
void stateText(const std::uint8_t* data, std::size_t size);
// A stored file, from the old state text and from a record's name (the
// bytes as UTF-16LE): its name never leads out and is stable across a save.
void storedFile(const std::uint8_t* data, std::size_t size);
// An XML file loaded and queried as the option database reads it.
void xmlLoad(const std::uint8_t* data, std::size_t size);

}  // namespace textfuzz
