/*
 * Looks up project-file revisions in a table fixed at compile time. Both public functions go
 * through one binary search and differ only in how they report a miss: one throws, the other
 * returns false.
 */
#include "common/RevisionMap.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace projectfile {

namespace {

struct RevisionVersion {
    std::int32_t revision;
    const char* version;
};

// Ascending by revision; constant-initialised, so usable before main.
constexpr std::array<RevisionVersion, 32> revisionMap{{
    {33, "Build 246"}, {35, "2.02"}, {38, "2.03"}, {39, "2.24"}, {40, "2.25"}, {41, "2.26"},
    {42, "2.27"},      {43, "2.28"}, {44, "2.29"}, {45, "2.30"}, {46, "2.31"}, {47, "2.32"},
    {55, "2.34"},      {66, "3.00"}, {70, "3.02"}, {71, "3.10"}, {72, "3.11"}, {73, "3.12"},
    {74, "3.13"},      {75, "3.14"}, {76, "3.15"}, {77, "3.16"}, {79, "3.17"}, {80, "3.18"},
    {81, "3.19"},      {82, "3.20"}, {83, "3.21"}, {84, "3.22"}, {85, "3.23"}, {86, "3.24"},
    {87, "3.25"},      {88, "3.26"},
}};

// The binary search in find relies on this order, so an entry put in the wrong place stops the
// build.
static_assert(std::is_sorted(revisionMap.begin(), revisionMap.end(),
                             [](const RevisionVersion& a, const RevisionVersion& b) { return a.revision < b.revision; }));

// lower_bound gives the first entry not below the revision, so a gap must be told from a hit: 34
// lands on the entry for 35 and yields null, while 89 runs off the end.
const RevisionVersion* find(std::int32_t revision) noexcept {
    auto it = std::lower_bound(revisionMap.begin(), revisionMap.end(), revision,
                               [](const RevisionVersion& entry, std::int32_t r) { return entry.revision < r; });
    return it != revisionMap.end() && it->revision == revision ? &*it : nullptr;
}

}  // namespace

std::string getVersionOfRevision(std::int32_t revision) {
    if (const RevisionVersion* entry = find(revision)) {
        return entry->version;
    }
    throw std::range_error("revision not found. something is not updated");
}

bool isKnownRevision(std::int32_t revision) noexcept { return find(revision) != nullptr; }

}  // namespace projectfile
