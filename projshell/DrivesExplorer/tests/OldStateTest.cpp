/*
 * These tests pin the exact tab-separated text that folders write and what they take back from it
 * at a given revision. One helper writes a folder into an empty CState and returns the text; the
 * other feeds a text to a new folder. Because whole strings are compared, a field added, dropped
 * or moved in a folder's writer fails here.
 */
#include <gtest/gtest.h>

#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"

using namespace foldertest;

namespace {

std::string stateOf(const IFolder& folder, int revision) {
    CState state;
    folder.getState(state, std::locale::classic(), revision, nullptr);
    return state.str();
}

// The folder starts from its default constructor, so what it holds afterwards comes from there or
// from the text. The revision must be the one the text was written for.
template <class Folder>
std::unique_ptr<Folder> readState(const std::string& text, int revision) {
    auto folder = std::make_unique<Folder>();
    CState state(text);
    folder->setState(state, std::locale::classic(), revision, nullptr);
    return folder;
}

}  // namespace

TEST(OldState, NamedFoldersWriteAndReadTheirNameAndFlag) {
    TestContext context;
    CNetworkFolder network;
    network.setName("Plant A");
    network.setExpanded(true);
    // A name follows its own length: "Plant A" has 7 characters, so 7 precedes it, and the
    // expanded flag comes last as 1.
    EXPECT_EQ(stateOf(network, 60), "CNetworkFolder\t7\tPlant A\t1\t");
    auto back = readState<CNetworkFolder>(stateOf(network, 60), 60);
    EXPECT_EQ(back->getName(), "Plant A");
    EXPECT_TRUE(back->isExpanded());

    CGenericFolder generic;
    generic.setName("g");
    EXPECT_EQ(stateOf(generic, 60), "CGenericFolder\t1\tg\t0\t");
    EXPECT_FALSE(generic.getFlag());

    CProjectFolder project;
    EXPECT_EQ(stateOf(project, 60), "CProjectFolder\t7\tProject\t0\t");
    auto named = readState<CProjectFolder>("CProjectFolder\t4\tMill\t1\t", 60);
    EXPECT_EQ(named->getName(), "Mill");
    // Reading a project folder has a side effect outside the folder: the context's caption becomes
    // the name just read.
    EXPECT_EQ(context.caption, "Mill");
}

TEST(OldState, CaptionFoldersTakeTheirCaptionAndHonourTheirRevisions) {
    TestContext context;
    CCascadeControllerFolder cascade;
    cascade.setExpanded(true);
    // The writer changes between 40 and 41: below that the folder adds nothing, not even its class
    // name.
    EXPECT_EQ(stateOf(cascade, 40), "");
    EXPECT_EQ(stateOf(cascade, 41), "CCascadeControllerFolder\t1\t");
    EXPECT_EQ(readState<CCascadeControllerFolder>("CCascadeControllerFolder\t1\t", 30)->getName(), "Cascade Controller");

    DSUFolder dsu;
    EXPECT_EQ(stateOf(dsu, 75), "");
    EXPECT_EQ(stateOf(dsu, 76), "DSUFolder\t0\t");
    // At 75 the reader ignores the text, so name and flag keep their initial values; at 76 the
    // same text sets both.
    auto early = readState<DSUFolder>("DSUFolder\t1\t", 75);
    EXPECT_EQ(early->getName(), "");
    EXPECT_FALSE(early->isExpanded());
    auto late = readState<DSUFolder>("DSUFolder\t1\t", 76);
    EXPECT_EQ(late->getName(), "Timed Actions");
    EXPECT_TRUE(late->isExpanded());

    auto rule = readState<CRflptFolder>("CRflptFolder\t1\t", 60);
    EXPECT_EQ(rule->getName(), "Ruleflow");
    // The text holds a flag but no name, so reading it must put the fixed caption back over the
    // new name.
    rule->setName("Something else");
    CState again(stateOf(*rule, 60));
    rule->setState(again, std::locale::classic(), 60, nullptr);
    EXPECT_EQ(rule->getName(), "Ruleflow");
    EXPECT_EQ(readState<CSafeFolder>("CSafeFolder\t0\t", 60)->getName(), "Safety Module");
    // A text that ends early leaves the flag alone.
    EXPECT_FALSE(readState<CWDFolder>("CWDFolder", 60)->isExpanded());

    CListFolder list;
    list.setName("Motor");
    EXPECT_EQ(stateOf(list, 60), "CListFolder\t5\tMotor\t0\t");
}

TEST(OldState, TheExtensionDataNamesHoldOneEntryHoweverManyCaptionFolders) {
    resetExtDataNames();
    EXPECT_TRUE(ExtDataNames().empty());
    {
        CRflptFolder a;
        CListFolder b;
        DSUFolder c;
        a.extData()[0] = {1, 2};
        EXPECT_EQ(a.extData().size(), 1u);
        EXPECT_TRUE(b.extData().empty());
    }
    // The map is shared by the folders and outlives them: a fourth folder, made after the first
    // three are gone, still leaves one entry under key 0.
    CTBFolder d;
    EXPECT_EQ(ExtDataNames(), (std::map<std::int32_t, std::string>{{0, "SENSORLESS_PUMPDATA"}}));
}

TEST(OldState, TheExpandLockIsSetOnce) {
    CGenericFolder folder;
    EXPECT_FALSE(folder.lockStatus().isExpandLocked());
    folder.lockStatus().setExpandLock();
    folder.lockStatus().setExpandLock();
    EXPECT_TRUE(folder.lockStatus().isExpandLocked());
    folder.setPassword("lock");
    EXPECT_EQ(folder.getPassword(), "lock");
}
