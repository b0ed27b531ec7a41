/*
 * Checks path and version text helpers against tables of inputs and exact results. Both slashes
 * count as separators, even mixed in one path. The table checks stream their input, so a failing
 * row names itself.
 */
#include <gtest/gtest.h>

#include "UpdFiles/StringHelpers.h"

using namespace upd_files;

TEST(UpdStringHelpers, SplitsWindowsPaths) {
    struct Case {
        const char* path;
        PathParts parts;
    };
    // The four parts joined give back the input: the directory keeps its last separator and the
    // extension its dot. Only the last dot splits, so name.tar.gz yields name.tar and .gz.
    const Case cases[] = {
        {"C:\\Program Files\\Korvane Drives\\x.pud", {"C:", "\\Program Files\\Korvane Drives\\", "x", ".pud"}},
        {"dir/sub\\name.tar.gz", {"", "dir/sub\\", "name.tar", ".gz"}},
        {"plain", {"", "", "plain", ""}},
        {"D:file.", {"D:", "", "file", "."}},
    };
    for (const Case& c : cases) {
        const PathParts p = splitPath(c.path);
        EXPECT_EQ(p.drive, c.parts.drive) << c.path;
        EXPECT_EQ(p.directory, c.parts.directory) << c.path;
        EXPECT_EQ(p.name, c.parts.name) << c.path;
        EXPECT_EQ(p.extension, c.parts.extension) << c.path;
    }
}

TEST(UpdStringHelpers, ComponentsAndNormalForms) {
    EXPECT_EQ(pathComponents("\\a\\\\b\\"), (std::vector<std::string>{"\\", "a", "b", "."}));
    EXPECT_EQ(pathComponents("a/b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(normaliseSeparators("/w//ORRINDLLS\\\\x\\"), "/w/ORRINDLLS\\x");
    EXPECT_EQ(normaliseLexically("/w/./a\\..\\b//c"), "/w/b/c");
    // The second .. has nothing left to remove, so the result is empty, not "..".
    EXPECT_EQ(normaliseLexically("a/../.."), "");

    struct Case {
        const char* path;
        const char* folder;
        bool below;
    };
    // Whole components are compared after .. is resolved: /w/t2/a is not below /w/t, nor is a
    // folder below itself.
    const Case cases[] = {
        {"/w/t/a", "/w/t/", true},     {"/w/t//a\\b", "/w/t", true}, {"/w/t/", "/w/t/", false},
        {"/w/t/a/..", "/w/t/", false}, {"/w/t2/a", "/w/t", false},   {"/w/t/../../x", "/w/t/", false},
        {"w/t/a", "/w/t/", false},     {"/w/t/a/../b", "/w/t/", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(liesBelow(c.path, c.folder), c.below) << c.path << " in " << c.folder;
    }
}

TEST(UpdStringHelpers, RevisionOfFileVersion) {
    const std::pair<const char*, int> cases[] = {
        {"4, 61, 0, 12", 12}, {"1,2", 2},  {"", 0},         {"6.64.0.3", 0},
        {"12", 0},            {"1, 2 ", 2}, {"1,99999999999", 2147483647},
    };
    for (const auto& [text, revision] : cases) {
        EXPECT_EQ(revisionOfFileVersion(text), revision) << text;
    }
    EXPECT_EQ(leadingInt("0121"), 121);
    EXPECT_EQ(leadingInt(" -7x"), -7);
    EXPECT_EQ(leadingInt("V012"), 0);
}
