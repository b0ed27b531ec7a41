/*
 * Checks XmlDriveHandler against a small driveinfo document. A lookup goes in two steps: the keys
 * section turns a series, or else the base drive, into a key, and the key selects the drive
 * element that holds the words, faults and texts. The DriveInfoFile tests each work on their own
 * handler and temporary file. The last test covers the shared instance instead, which depends on
 * the current folder and has to be reset before and after use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/tests/ProgressTestUtil.h"
#include "testsupport/TestSupport.h"
#include "projshell/Persona/XmlDriveHandler.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

namespace {

// The entries are deliberately uneven: words out of numeric order, empty parameter numbers, a
// repeated warning word, a fault without text, and a kx800 drive lacking arrayend and time stamps.
// Expected values in the tests below rest on these details, so a change here needs a check of each
// test.
const char* const DriveInfo = R"(<?xml version="1.0"?>
<driveinfo>
  <keys>
    <drive series="kx-807">kx807</drive>
    <drive series="kx-800">kx800</drive>
  </keys>
  <drive series="kx807" timestamp="1601" alternativetimestamp="1602.3">
    <alarms>
      <alarmword option="" parameternumber="1690">
        <english><alarm bit="2" code="12">Overvoltage</alarm></english>
      </alarmword>
      <alarmword option="" parameternumber="1680"/>
      <alarmword option="devicenet" parameternumber="1695.1"/>
      <alarmword option="" parameternumber=""/>
    </alarms>
    <warnings>
      <warningword option="" parameternumber="1692"/>
      <warningword parameternumber="1692">
        <english><warning bit="0">Low mains</warning></english>
        <german><warning bit="0" code="7">Netz zu niedrig</warning></german>
      </warningword>
    </warnings>
    <faults faultcode="1510" faultvalue="1511" faulttime="1512.1" arraybegin="0" arrayend="9">
      <optionalfaults>
        <parameternumber>1530</parameternumber>
        <parameternumber>1520.2</parameternumber>
        <parameternumber></parameternumber>
      </optionalfaults>
      <english>
        <fault code="14">Earth fault</fault>
        <fault code="15"></fault>
      </english>
      <german><fault code="16">Kurzschluss</fault></german>
    </faults>
  </drive>
  <drive series="kx800">
    <faults faultcode="1" faultvalue="2" faulttime="3" arraybegin="0"/>
  </drive>
</driveinfo>
)";

class DriveInfoFile : public ::testing::Test {
protected:
    // Returns the path only after the temporary stream has closed, so the handler is given a
    // complete file. It is static because it runs while the fixture's members are still being
    // initialised.
    static std::string written(const std::filesystem::path& folder) {
        std::ofstream(folder / "driveinfo.xml") << DriveInfo;
        return (folder / "driveinfo.xml").string();
    }

    // Keeps the order of the ids, so the comparisons also check how the handler sorts them.
    std::vector<std::string> texts(const std::vector<CParameterID>& ids) {
        std::vector<std::string> result;
        for (const auto& id : ids) {
            result.push_back(id.toString());
        }
        return result;
    }

    testing_support::TempFolder folder;
    // Must stay declared after folder: members are initialised in declaration order, and this
    // initialiser writes into that folder.
    XmlDriveHandler handler{written(folder.path())};
};

}  // namespace

TEST_F(DriveInfoFile, KeysOfTheSeriesOrTheBaseDrive) {
    EXPECT_EQ(handler.getDriveKey("KX-807", ""), "kx807");
    EXPECT_EQ(handler.getDriveKey("KX-888", "KX-800"), "kx800") << "the base drive's key";
    // Both names have a key here, and the one of the series wins.
    EXPECT_EQ(handler.getDriveKey("KX-807", "KX-800"), "kx807");
    EXPECT_EQ(handler.getDriveKey("KX-888", ""), "");
    // A series holding both quote kinds selects nothing.
    EXPECT_EQ(handler.getDriveKey("x\" or \"1\"=\"1' or '1'='1", ""), "");
}

TEST_F(DriveInfoFile, WordsAndFaultsInMixedCase) {
    // An empty option selects the words whose option is empty, which leaves out 1695.1. The result
    // is ascending although the file lists 1690 first, and the word with an empty number is
    // dropped.
    EXPECT_EQ(texts(handler.getAlarmWordIds("Kx-807", "", "")), (std::vector<std::string>{"1680", "1690"}));
    // KX-888 has no key, so the base drive supplies the words; the option matches regardless of
    // case.
    EXPECT_EQ(texts(handler.getAlarmWordIds("KX-888", "kx-807", "DeviceNet")), (std::vector<std::string>{"1695.1"}));
    // An option without words gives an empty list, not the words with an empty option.
    EXPECT_TRUE(handler.getAlarmWordIds("KX-807", "", "Profibus").empty());
    // The file holds 1692 twice, but it is returned once.
    EXPECT_EQ(texts(handler.getWarningWordIds("KX-807", "", "")), (std::vector<std::string>{"1692"}));
    EXPECT_EQ(texts(handler.getOptionalFaultIds("KX-807", "")), (std::vector<std::string>{"1520.2", "1530"}));

    // The call takes code, time, value, whereas the XML lists the value before the time; the three
    // different numbers would expose a swap.
    CParameterID code, time, value;
    // Starting at -1 shows that the 0 expected for begin was really read from arraybegin.
    int begin = -1, end = -1;
    ASSERT_TRUE(handler.getFaultDefinition("KX-807", "", code, time, value, begin, end));
    EXPECT_EQ(code.toString(), "1510");
    EXPECT_EQ(value.toString(), "1511");
    EXPECT_EQ(time.toString(), "1512.1");
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(end, 9);
    EXPECT_FALSE(handler.getFaultDefinition("KX-800", "", code, time, value, begin, end)) << "no arrayend";
    // code still held 1510 from the first call, so 001 proves that the failed call overwrote it;
    // toString pads the 1 to three digits.
    EXPECT_EQ(code.toString(), "001") << "what was read stays set";
    EXPECT_FALSE(handler.getFaultDefinition("KX-999", "", code, time, value, begin, end));

    CParameterID stamp, alternative;
    ASSERT_TRUE(handler.getTimeStampIds("KX-807", "", stamp, alternative));
    EXPECT_EQ(stamp.toString(), "1601");
    EXPECT_EQ(alternative.toString(), "1602.3");
    EXPECT_FALSE(handler.getTimeStampIds("KX-800", "", stamp, alternative));
}

TEST_F(DriveInfoFile, TextsFallBackToEnglish) {
    // The german block exists but has only code 16, so the fallback works per fault and not per
    // language block.
    EXPECT_EQ(handler.getFaultText("KX-807", "", 14, "german"), L"Earth fault");
    EXPECT_EQ(handler.getFaultText("KX-807", "", 16, "German"), L"Kurzschluss");
    // There is no fallback in the other direction: code 16 has a german text only.
    EXPECT_EQ(handler.getFaultText("KX-807", "", 16, "english"), UnknownErrorText);
    EXPECT_EQ(handler.getFaultText("KX-807", "", 15, "english"), UnknownErrorText) << "empty text";
    EXPECT_EQ(handler.getFaultText("KX-807", "", 14, "x/.."), L"Earth fault") << "no path in the language";

    const CParameterID alarmWord("1690");
    // The pair holds the code attribute and the text. Word 1690 has no german block, so bit 2
    // yields the english entry with code 12.
    EXPECT_EQ(handler.getAlarmText("KX-807", "", alarmWord, 2, "german"), (std::pair<int, std::wstring>{12, L"Overvoltage"}));
    // A bit without an entry gives -1 together with the unknown text.
    EXPECT_EQ(handler.getAlarmText("KX-807", "", alarmWord, 3, "english"),
              (std::pair<int, std::wstring>{-1, UnknownErrorText}));
    const CParameterID warningWord("1692");
    // Warning words are served by the same method. The first 1692 element has no texts, so the
    // search has to reach the second one.
    EXPECT_EQ(handler.getAlarmText("KX-807", "", warningWord, 0, "english"),
              (std::pair<int, std::wstring>{0, L"Low mains"}))
        << "no code attribute";
    EXPECT_EQ(handler.getAlarmText("KX-807", "", warningWord, 0, "german"),
              (std::pair<int, std::wstring>{7, L"Netz zu niedrig"}));
}

TEST(DriveInfoInstance, LoadedFromTheStartFolderOnFirstUse) {
    personatest::CurrentFolder here;
    // Where the program started; opening a project changes the current
    // folder later, and a file there is not taken.
    XmlDriveHandler::resetInstanceForTests();
    testing_support::TempFolder elsewhere;
    std::ofstream(elsewhere.path() / "driveinfo.xml") << DriveInfo;
    // The current folder now holds a valid file while the start folder has none, so a load from
    // the current folder would make the next call succeed.
    std::filesystem::current_path(elsewhere.path());
    {
        // Captures output for this block only, since the failed load both prints the message and
        // throws it.
        progresstest::CapturedOutput output;
        try {
            XmlDriveHandler::getInstance();
            FAIL() << "loaded a missing file";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to load driveinfo.xml");
        }
        EXPECT_EQ(output.text(), "Failed to load driveinfo.xml. The message was:\nFailed to load driveinfo.xml\n");
    }
    // The file now appears in the start folder while the current folder is still elsewhere. The
    // earlier failure must not have left an instance behind.
    std::ofstream(here.path() / "driveinfo.xml") << DriveInfo;
    EXPECT_EQ(XmlDriveHandler::getInstance().getDriveKey("KX-807", ""), "kx807") << "tried again";
    // With the file gone, the next lookup can only be answered from what is already loaded.
    std::filesystem::remove(here.path() / "driveinfo.xml");
    EXPECT_EQ(XmlDriveHandler::getInstance().getDriveKey("KX-807", ""), "kx807") << "never reloaded";
    // Leave elsewhere before its destructor runs, as Windows does not remove a folder that is a
    // process's current one.
    std::filesystem::current_path(here.path());
    // Drops the instance loaded here so that later tests start without it.
    XmlDriveHandler::resetInstanceForTests();
}
