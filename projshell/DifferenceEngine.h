#pragma once

#include <cstdint>
#include <string>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_Tag.h"

// Compares two TLV project files element by element and prints where they
// differ on standard output. Works on the raw element trees: no project model
// is built.

// The tag's name in the project-file vocabulary, or null.
const char* findDiffTagName(tlv::Tag tag);
// Records and arrays of these names are announced and skipped.
bool isIgnoredDiffTag(const char* name);

// Each returns the number of differences below the two elements. budget is
// shared by the whole walk: a counted difference is printed only while it is
// positive, and decrements it.
int compareRecords(const tlv::Record& record1, const tlv::Record& record2, std::int32_t& budget, std::string path);
int compareArrays(const tlv::Array& array1, const tlv::Array& array2, std::int32_t& budget, std::string path);

// The -difference command on two files and the count of differences to show:
// the number of differences (200 above 99 or for documents of different
// type), 254 when a file cannot be read or the count is bad.
int compareProjectFiles(const std::string& file1, const std::string& file2, const std::string& count);
