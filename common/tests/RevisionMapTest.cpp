/*
 * Checks the lookup from revision number to version text: seven listed revisions, the count of
 * known ones and the failure for unlisted ones.
 */
#include "common/RevisionMap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using projectfile::getVersionOfRevision;
using projectfile::isKnownRevision;

// Runs during static initialisation, so the lookup must not depend on a global in another source
// file that may not be constructed yet.
const std::string versionSeenBeforeMain = getVersionOfRevision(88);

TEST(RevisionMap, VersionsOfKnownRevisions) {
    EXPECT_EQ(versionSeenBeforeMain, "3.26");
    const std::pair<int, const char*> cases[] = {
        {88, "3.26"}, {79, "3.17"}, {33, "Build 246"}, {35, "2.02"}, {55, "2.34"}, {76, "3.15"}, {77, "3.16"},
    };
    for (const auto& [revision, version] : cases) {
        EXPECT_EQ(getVersionOfRevision(revision), version) << revision;
        EXPECT_TRUE(isKnownRevision(revision)) << revision;
    }
}

TEST(RevisionMap, UnlistedRevisionsFail) {
    int known = 0;
    // Counts over -1 to 100, so a revision added or dropped in that range changes the total and
    // fails here.
    for (int revision = -1; revision <= 100; ++revision) {
        known += isKnownRevision(revision) ? 1 : 0;
    }
    EXPECT_EQ(known, 32);

    for (int revision : {78, 34, 89, 32, 0, -1, 56}) {
        EXPECT_FALSE(isKnownRevision(revision)) << revision;
        try {
            getVersionOfRevision(revision);
            ADD_FAILURE() << "no exception for " << revision;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "revision not found. something is not updated");
        }
    }
}

}  // namespace
