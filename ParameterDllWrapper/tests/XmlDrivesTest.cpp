/*
 * Checks how an XML drive is chosen, selected and read, with two test servers standing behind the
 * KX64 and RTV600 program ids. A test sets up a server's spec, creates a device from a drive-info
 * list or lists the supported drives, then compares the results with the server's log. The spec
 * can be changed between calls, and faults stay in it until they are cleared or replaced.
 */
#include <gtest/gtest.h>

#include "ParameterDllWrapper/XmlDrives.h"
#include "ParameterDllWrapper/tests/ServerFixture.h"
#include "common/ProductProfile.h"
#include "testsupport/TestSupport.h"

using namespace server_fixture;
using testserver::ScopedServer;

namespace {

// A drive-info list in token order, as the XML persona keeps it.
std::vector<std::string> driveInfo(const std::string& series) {
    // The list has 14 slots, and those not assigned stay empty strings. Slots 0 to 4 and 6
    // reappear in the selection text as D, R, W, V, P and B; slot 5 is left empty.
    std::vector<std::string> list(14);
    list[0] = series;
    list[1] = "01.00";
    list[2] = "1.50kW";
    list[3] = "380-500V";
    list[4] = "P20";
    list[6] = "KX-804";
    return list;
}

// Members are built in declaration order, so the settings exist before the servers register and
// are destroyed after them.
class XmlDrives : public ::testing::Test {
protected:
    XmlDrives() : kx64(Kx64ServerProgId), rtv600(Rtv600ServerProgId) {
        kx64.spec().applicationValues = {Variant::bstr("LIMIT;3"), Variant::bstr("APP_ARRAAY_START_INDEX;1"),
                                         Variant::bstr("MISSING"), Variant::bstr(";;LIMIT;;4;")};
        kx64.spec().numberList = {Variant::i4(5)};
    }

    testing_support::TempSettings settings;  // application language "English"
    ScopedServer kx64;
    ScopedServer rtv600;
};

}  // namespace

TEST(XmlDriveServer, ChosenBySeries) {
    EXPECT_EQ(xmlDriveProgId("RTV600"), "ParameterDLL.RTV600.0100");
    // The series must match exactly: lower case or a trailing blank is enough to end up with the
    // KX64 server.
    for (const char* series : {"rtv600", "KX-807", "", "RTV600 "}) {
        EXPECT_EQ(xmlDriveProgId(series), "ParameterDLL.KX64.0101") << series;
    }
}

TEST_F(XmlDrives, SelectsTheDriveAndReadsItsValues) {
    const auto device = createDLLDeviceForXmlDrive(driveInfo("KX-807"));
    EXPECT_EQ(device->getProgID(), Kx64ServerProgId);
    EXPECT_EQ(kx64.log().selectDrive,
              (std::vector<std::string>{GetProductProfile().settingsKey, "", "01.00", "1.50kW", "380-500V", "English",
                                        "D=KX-807;R=01.00;W=1.50kW;V=380-500V;P=P20;B=KX-804"}));
    EXPECT_EQ(device->getRelease(), "01.00");
    EXPECT_EQ(device->getEntry4(), "P20");
    EXPECT_EQ(device->getLanguage(), "English");
    EXPECT_EQ(device->getDriveInfo(), driveInfo("KX-807"));

    // ";;LIMIT;;4;" overwrites the first LIMIT: empty pieces are skipped.
    EXPECT_EQ(device->getApplicationValue("LIMIT"), 4);
    EXPECT_EQ(device->getApplicationValue("APP_ARRAAY_START_INDEX"), 1);
    // A key whose item carries no number reads as 0, whereas a key the server never listed throws.
    EXPECT_EQ(device->getApplicationValue("MISSING"), 0);
    EXPECT_EQ(runtimeText([&] { device->getApplicationValue("OTHER"); }), "No Kind Of Metaparameter Key");
    EXPECT_EQ(device->getParameterNumberList().size(), 101u);

    const auto soft = createDLLDeviceForXmlDrive(driveInfo("RTV600"));
    EXPECT_EQ(soft->getProgID(), Rtv600ServerProgId);
    EXPECT_EQ(rtv600.log().count(op::SelectDrive), 1);
}

TEST_F(XmlDrives, ApplicationValuesStopAtAnItemThatIsNoText) {
    // The second item ends the reading without failing the creation: LIMIT, read before it, is
    // kept and LATER, behind it, never gets into the map.
    kx64.spec().applicationValues = {Variant::bstr("LIMIT;3"), Variant::bstr(Bstr()), Variant::bstr("LATER;1")};
    const auto device = createDLLDeviceForXmlDrive(driveInfo("KX-807"));
    EXPECT_EQ(device->getApplicationValues(), (std::map<std::string, int>{{"LIMIT", 3}}));
    std::map<std::string, int> values;
    kx64.spec().applicationValues = {Variant::bstr("A;1"), Variant::i4(2)};
    // Called directly, the loader reports the item of the wrong type by returning false, yet the
    // pairs read before it stay in the caller's map.
    EXPECT_FALSE(device->loadApplicationValues(values));
    EXPECT_EQ(values, (std::map<std::string, int>{{"A", 1}}));
}

TEST_F(XmlDrives, EveryFailedSelectionHasOneMessage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> list;
    };
    // Refusal, a throwing server, a missing second root and an incomplete list must look the same
    // to the caller. The short list ends at index 3, so it lacks the entry that holds P20 in the
    // full one.
    const Case cases[] = {
        {"refused", [&] { kx64.spec().faults[op::SelectDrive] = Fault::fail(); }, driveInfo("KX-807")},
        {"thrown", [&] { kx64.spec().faults[op::SelectDrive] = Fault::throwing(); }, driveInfo("KX-807")},
        {"numbers thrown", [&] { kx64.spec().faults[op::ParameterNumbers] = Fault::throwing(); }, driveInfo("KX-807")},
        {"no second root", [&] { kx64.spec().offersRoot2 = false; }, driveInfo("KX-807")},
        {"short list", [] {}, {"KX-807", "01.00", "1.50kW", "380-500V"}},
        {"empty list", [] {}, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from a working server; otherwise the fault or the missing root of the
        // case before could cause the failure and hide what this case does.
        kx64.spec().faults.clear();
        kx64.spec().offersRoot2 = true;
        c.arrange();
        EXPECT_EQ(runtimeText([&] { createDLLDeviceForXmlDrive(c.list); }), "Dll initialization failed.") << c.name;
    }
    kx64.spec().faults.clear();

    // The selection saw everything a refused drive was given.
    kx64.spec().faults[op::SelectDrive] = Fault::fail();
    EXPECT_THROW(createDLLDeviceForXmlDrive(driveInfo("KX-807")), std::runtime_error);
    EXPECT_EQ(kx64.log().selectDrive.at(6), "D=KX-807;R=01.00;W=1.50kW;V=380-500V;P=P20;B=KX-804");

    // A server that is not there is a broken installation.
    kx64.spec().faults = {{op::Create, Fault::fail()}};
    // The assignment replaced the whole fault map, so the SelectDrive fault is gone and only
    // creation fails. That raises its own exception type instead of the common message.
    EXPECT_THROW(createDLLDeviceForXmlDrive(driveInfo("KX-807")), InstallationBrokenException);
}

TEST_F(XmlDrives, StateProperties) {
    kx64.spec().stateProperties[4] = Variant::boolean(true);
    const auto device = createDLLDeviceForXmlDrive(driveInfo("KX-807"));
    Variant value;
    EXPECT_TRUE(getStateProperty(*device, 4, &value));
    EXPECT_EQ(value, Variant::boolean(true));
    // A recognisable value goes in first, so the check after the call proves that a failed read
    // leaves the output alone.
    value = Variant::i4(9);
    EXPECT_FALSE(getStateProperty(*device, 5, &value));
    EXPECT_EQ(value, Variant::i4(9));
    EXPECT_EQ(kx64.log().stateProperties, (std::vector<int>{4, 5}));

    ScopedServer plain("ParameterDLL.KX807.0628");
    // Without the second root the read just returns false; it does not throw as creating an XML
    // drive does.
    plain.spec().offersRoot2 = false;
    DLLDevice other("ParameterDLL.KX807.0628");
    EXPECT_FALSE(getStateProperty(other, 4, &value));
}

TEST_F(XmlDrives, SupportedDrivesUpToTheFirstMalformedText) {
    // The four items are taken in order: the first is added, the number is skipped, and 6.28 has
    // four characters instead of five and throws. KX-803 is therefore never reached, though its
    // text is well formed.
    kx64.spec().supportedDrives = {Variant::bstr("D=KX-807;R=06.28"), Variant::i4(1),
                                   Variant::bstr("D=KX-804;R=6.28"), Variant::bstr("D=KX-803;R=06.28")};
    std::vector<DriveListEntry> drives;
    EXPECT_EQ(runtimeText([&] { listDrivesOfKx64ParameterDll(drives); }),
              "invalid argument passed to CWellspringDriveVersion::fromString5CharNotation");
    // Entries added before the throw stay in the list. The assertion ends the test here if there
    // are none, before drives[0] is read.
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].first.toString(), "KX-807 06.28");
    EXPECT_EQ(drives[0].second.size(), 14u);
    EXPECT_EQ(drives[0].second[1], "06.28");
    EXPECT_EQ(kx64.log().supportedDrivesKey, GetProductProfile().settingsKey);

    // The series is case-sensitive here as well, and a bad one has a different message from a bad
    // version.
    kx64.spec().supportedDrives = {Variant::bstr("D=kx-807;R=06.28")};
    EXPECT_EQ(runtimeText([&] { listDrivesOfKx64ParameterDll(drives); }), "Invalid string provided as series");

    // This server writes plain digits, which are converted to the usual notation: R=100 becomes
    // 01.00, W=7500 becomes 75.00kW and V=690 becomes 690V.
    rtv600.spec().supportedDrives = {Variant::bstr("D=RTV600;R=100;W=7500;V=690")};
    EXPECT_TRUE(listDrivesOfRtv600ParameterDll(drives));
    ASSERT_EQ(drives.size(), 2u);  // appended to what was there
    EXPECT_EQ(drives[1].first.toString(), "RTV600 01.00");
    EXPECT_EQ(drives[1].second[2], "75.00kW");
    EXPECT_EQ(drives[1].second[3], "690V");

    // An empty list counts as success and adds nothing; false is kept for a failing call, a
    // missing second root or a server that cannot be created. The final size check shows that none
    // of these calls touched the two entries.
    rtv600.spec().supportedDrives.clear();
    EXPECT_TRUE(listDrivesOfRtv600ParameterDll(drives));
    rtv600.spec().faults[op::SupportedDrives] = Fault::fail();
    EXPECT_FALSE(listDrivesOfRtv600ParameterDll(drives));
    rtv600.spec().offersRoot2 = false;
    EXPECT_FALSE(listDrivesOfRtv600ParameterDll(drives));
    EXPECT_FALSE(listDrivesOfParameterDll("ParameterDLL.NOTHERE.0101", drives));
    EXPECT_EQ(drives.size(), 2u);
}
