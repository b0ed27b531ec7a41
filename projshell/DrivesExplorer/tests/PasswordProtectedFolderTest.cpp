/*
 * Exercises a sealed folder that refuses children, keeps its own parameter list and writes its
 * name, address, texts, password and serial code as tab-separated text. The text tests write a
 * folder at a revision, strip the leading class name, read the rest into an empty folder and write
 * that again to compare the two texts. Reading yields a persona only for the Wellspring
 * descriptor, and only after its kind has been registered; with an XML descriptor the folder keeps
 * the descriptor alone.
 */
#include <gtest/gtest.h>

#include "common/tests/ProgressTestUtil.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/PasswordProtectedFolder.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"
#include "projshell/DrivesExplorer/tests/WellspringDriveFixture.h"

using namespace drivetest;
using namespace foldertest;

namespace {

std::locale english() { return std::locale::classic(); }

// A folder that writes nothing at the revision gives an empty string, which is how the test below
// sees that revision 43 is too old.
std::string stateOf(const CPasswordProtectedFolder& folder, int revision) {
    CState state;
    folder.getState(state, english(), revision, nullptr);
    return state.str();
}

// The text after the class name, which the loader consumes.
std::string withoutClassName(const std::string& text) { return text.substr(text.find('\t') + 1); }

}  // namespace

TEST(PasswordProtectedFolder, KeepsNoChildrenAndHasItsStorage) {
    std::unique_ptr<IFolder> made(CFolderFactory::createFolderOfType(27));
    auto* sealed = dynamic_cast<CPasswordProtectedFolder*>(made.get());
    ASSERT_NE(sealed, nullptr);
    EXPECT_EQ(sealed->getType(), 27);
    std::unique_ptr<IFolder> byName(CFolderFactory::createFolder("CPasswordProtectedFolder"));
    EXPECT_EQ(byName->getType(), 27);
    EXPECT_TRUE(sealed->getOwnStorage());

    auto* child = new CGenericFolder();
    // The folder does not take the child, so ownership stays with the test, which has to delete
    // it.
    sealed->addSubfolder(child, nullptr);
    EXPECT_FALSE(sealed->hasSubfolders());
    delete child;
    // The new folder has no parent, so nothing else would delete it; hence the unique_ptr.
    std::unique_ptr<IFolder> orphan(sealed->createSubfolder(0, "Orphan"));
    EXPECT_EQ(orphan->getParent(), nullptr);
    EXPECT_FALSE(sealed->hasSubfolders());
}

TEST(PasswordProtectedFolder, LookupRebuildsItsIndexOnceAfterAReorder) {
    auto persona = fakePersona(wellspringDescriptor());
    CPasswordProtectedFolder sealed;
    // An empty list throws as well and does not return a null pointer.
    EXPECT_THROW(sealed.improvedFindParameterID(CParameterID(1, "", -1)), std::range_error);
    const auto a = persona->addParameter(101);
    const auto b = persona->addParameter(102);
    sealed.addParameter(a);
    sealed.addParameter(b);
    EXPECT_EQ(sealed.getParameterList().size(), 2u) << "added to its own list";
    EXPECT_EQ(sealed.improvedFindParameterID(CParameterID(102, "", -1)), b);
    // Swapped directly in the list, so the folder is not told. Positions remembered from the
    // lookup before are now wrong for both parameters, and both still have to be found.
    std::swap(sealed.getParameterList()[0], sealed.getParameterList()[1]);
    EXPECT_EQ(sealed.improvedFindParameterID(CParameterID(102, "", -1)), b);
    EXPECT_EQ(sealed.improvedFindParameterID(CParameterID(101, "", -1)), a);
    try {
        sealed.improvedFindParameterID(CParameterID(103, "", -1));
        FAIL();
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "CPasswordProtectedFolder::improvedFindParameterID -- Parameter ID not found");
    }
}

TEST(PasswordProtectedFolder, OldStateFromRevision44) {
    CPasswordProtectedFolder sealed;
    sealed.setName("Sealed");
    sealed.getAddress() = "12";
    sealed.setPersona(fakePersona(xmlDescriptor()));
    sealed.setText(0, "first");
    sealed.setText(CPasswordProtectedFolder::DriveTypeText, "p15k");
    sealed.folderPassword().setPassword("12-34");
    sealed.folderPassword().setSerialCode("998877");
    // Revision 44 is the first that writes this folder; at 43 the text is empty.
    EXPECT_EQ(stateOf(sealed, 43), "");
    const std::string at44 = stateOf(sealed, 44);
    EXPECT_EQ(at44.rfind("CPasswordProtectedFolder\t", 0), 0u);

    const std::string at65 = stateOf(sealed, 65);
    // A counted text is its length, a tab and the text, so the name gives "6", "Sealed". At 65 the
    // address stands bare as "12"; from 66 it is counted too, as "2", "12", and one more field,
    // "0", follows the "3".
    EXPECT_EQ(at65.rfind("CPasswordProtectedFolder\t6\tSealed\t12\t3\t", 0), 0u) << at65;
    const std::string at66 = stateOf(sealed, 66);
    EXPECT_EQ(at66.rfind("CPasswordProtectedFolder\t6\tSealed\t2\t12\t3\t0\t", 0), 0u) << at66;

    for (const auto& [revision, text] : {std::pair<int, std::string>{65, at65}, {66, at66}}) {
        CPasswordProtectedFolder read;
        CState state(withoutClassName(text));
        // Catches whatever is printed during reading, so that the check below can prove it was
        // nothing.
        progresstest::CapturedOutput quiet;
        read.setState(state, english(), revision, nullptr);
        EXPECT_EQ(read.getName(), "Sealed");
        EXPECT_EQ(read.getAddress(), "12");
        EXPECT_EQ(read.getText(0), "first");
        EXPECT_EQ(read.getText(CPasswordProtectedFolder::DriveTypeText), "p15k");
        EXPECT_EQ(read.folderPassword().getPassword(), "12-34");
        EXPECT_EQ(read.folderPassword().getSerialCode(), "998877");
        EXPECT_FALSE(read.getPersonaPtr()) << "an XML descriptor gives no persona";
        EXPECT_TRUE(quiet.text().empty()) << "nothing of the passwords is printed";
        // Without a persona the folder still saves: its descriptor goes back
        // as it was read.
        EXPECT_EQ(stateOf(read, revision), text);
    }
    // Unlike the folder that was read, this one has neither a persona nor a descriptor kept from a
    // file, so there is nothing to write and it throws.
    CPasswordProtectedFolder none;
    EXPECT_THROW(stateOf(none, 44), std::logic_error);
}

TEST_F(WellspringDriveFixture, SealedFolderMakesAWellspringPersona) {
    const auto persona = make();
    // Without this registration, reading could not make a persona of this kind from the text.
    CWellspringPersona::registerKind();
    // Unregisters in a destructor, so the global entry is removed even when an ASSERT leaves the
    // test early.
    struct Unregister {
        ~Unregister() { IPersona::unregisterKind(1); }
    } unregister;
    CPasswordProtectedFolder sealed;
    sealed.setName("Sealed");
    sealed.setPersona(persona);
    sealed.setText(CPasswordProtectedFolder::DriveTypeText, "1.50kW (P1K5)");
    const std::string text = stateOf(sealed, 70);
    // The 6 is the length of "1.50kW". The form without the code in brackets must be in the text,
    // while the folder read back still returns the full "1.50kW (P1K5)".
    EXPECT_NE(text.find("\t6\t1.50kW\t"), std::string::npos) << "human-readable in the text";
    CPasswordProtectedFolder read;
    CState state(withoutClassName(text));
    read.setState(state, english(), 70, nullptr);
    ASSERT_TRUE(read.getPersonaPtr());
    EXPECT_TRUE(read.getPersona()->isExactly(PersonaKind::Wellspring));
    EXPECT_EQ(read.getText(CPasswordProtectedFolder::DriveTypeText), "1.50kW (P1K5)");
    EXPECT_EQ(stateOf(read, 70), text);
}
