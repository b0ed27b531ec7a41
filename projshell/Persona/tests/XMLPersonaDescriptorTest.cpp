/*
 * Checks how an XML drive descriptor is built from listing tokens, written and read back at
 * several project revisions, ordered, and looked up among the known drives. The first fixture
 * registers no server, so base drive and voltage texts come from fallbacks; the derived one adds
 * two scripted servers whose listings fill the known drives. That list outlives a single test, so
 * it is reset before and after each one. A listing must be set up before the first lookup, because
 * a filled list is not fetched again.
 */
#include <gtest/gtest.h>

#include <set>

#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "ParameterDllWrapper/XmlDrives.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"
#include "projshell/Persona/tests/XmlDriveFixture.h"
#include "testsupport/TestSupport.h"

using namespace personatest;
using namespace projectfile;
using pdll::Variant;
using pdll::testserver::ScopedServer;
using X = CXMLPersonaDescriptor;
using xmldrivetest::ratingTokens;

namespace {

// Gives a drive of the model-name form: family 2, a model name and an empty power. The 5 in O1 is
// there to be dropped: this form counts as having default options, and its record carries none.
X modelNameDrive() {
    auto t = ratingTokens("KX-404", "01.00", "");
    t[X::F] = "2";
    t[X::M] = "Compact 7";
    t[X::O1] = "5";
    return X(t);
}

// No server is registered: lookups fall back to the series and the voltage.
class XmlDescriptor : public ::testing::Test {
protected:
    void SetUp() override { resetKnownXmlDrivesForTests(); }
    void TearDown() override { resetKnownXmlDrivesForTests(); }

    testing_support::TempSettings settings;
};

}  // namespace

TEST_F(XmlDescriptor, BuiltFromAServerListing) {
    auto t = ratingTokens("KX 64", "01.20", "1.50kW");
    t[X::DV].clear();
    // O2 is the one option that differs from the default "1", and that alone makes
    // hasNonDefaultOptions true.
    t[X::O2] = "3";
    const X d(t);
    EXPECT_EQ(d.getSeries(), "KX-064");
    EXPECT_EQ(d.getDriveInfo()[X::D], "KX 64") << "the token keeps the listed series";
    EXPECT_EQ(d.getDriveInfo()[X::DV], "380-500V") << "no known drive: the voltage";
    EXPECT_EQ(d.getDriveInfo()[X::O1], "1");
    EXPECT_EQ(d.getDriveInfo()[X::O2], "3");
    EXPECT_TRUE(d.hasNonDefaultOptions());
    EXPECT_EQ(d.getVoltageCode(), 13u);

    t[X::B].clear();
    EXPECT_EQ(X(t).getDriveInfo()[X::B], "KX 64") << "no known drive: the series";
    EXPECT_EQ(X(ratingTokens("KX-404", "01.00", "1.50kW")).getSeries(), "KX-404");
}

// The stored fields depend on the revision. At 82 the power is upper case and options are missing;
// 83 adds the options; 84 keeps the lower-case k of the power. A change to one of these gates
// alters files that are already written.
TEST_F(XmlDescriptor, RatingFormRecordByRevision) {
    auto t = ratingTokens("KX-404", "01.00", "1.50kW");
    t[X::O3] = "7";
    const X d(t);
    const auto at82 = d.serialize(82);
    EXPECT_EQ(at82->getUnsigned32(DEVICE_FAMILY), 2u);
    EXPECT_EQ(at82->getWString(DEVICE_DESCRIPTOR_FORMAT), L"");
    EXPECT_EQ(at82->getUnsigned32(DEVICE_VOLTAGE), 13u);
    EXPECT_EQ(at82->getWString(DEVICE_PHASE), L"P3");
    EXPECT_EQ(at82->getWString(DEVICE_POWER), L"1.50KW");
    EXPECT_FALSE(at82->contains(XML_DRIVE_OPT1));
    const X read82(82, at82);
    // The 7 in O3 was not written at 82, so reading falls back to the default "1". Base drive and
    // voltage text are not taken from the record either: with no known drive they become the
    // series and the voltage.
    EXPECT_EQ(read82.getDriveInfo()[X::O3], "1");
    EXPECT_EQ(read82.getPower(), "1.50KW") << "reading keeps the stored text";
    EXPECT_EQ(read82.getDriveInfo()[X::B], "KX-404");
    EXPECT_EQ(read82.getDriveInfo()[X::DV], "380-500V");

    const auto at83 = d.serialize(83);
    EXPECT_EQ(at83->getSigned32(XML_DRIVE_OPT3), 7);
    EXPECT_EQ(at83->getSigned32(XML_DRIVE_OPT4), 1);
    EXPECT_EQ(X(83, at83).getDriveInfo()[X::O3], "7");

    EXPECT_EQ(d.serialize(84)->getWString(DEVICE_POWER), L"1.50kW");
    // From 84 on, only the first K of the power is lowered, so "1.5KW MK" becomes "1.5kW MK" and
    // the second K stays. At 83 the text is still all upper case.
    const X upper(ratingTokens("KX-404", "01.00", "1.5KW MK"));
    EXPECT_EQ(upper.serialize(84)->getWString(DEVICE_POWER), L"1.5kW MK") << "only the first letter";
    EXPECT_EQ(upper.serialize(83)->getWString(DEVICE_POWER), L"1.5KW MK");

    auto other = ratingTokens("KX-404", "01.00", "1.50kW");
    // An option that is not a number is written as 0, not as the default 1, and does not make
    // serialize throw.
    other[X::O1] = "abc";
    EXPECT_EQ(X(other).serialize(88)->getSigned32(XML_DRIVE_OPT1), 0);

    // A record without any descriptor fields is refused with an exception. The whole message is
    // compared, so the method signature inside it is part of the expectation.
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [] { X(88, std::make_shared<tlv::Record>(DEVICE_RECORD)); },
        "Invalid record type at void CXMLPersonaDescriptor::deserialize( tlv::RecordConstPtr descriptionRecord )"));
}

TEST_F(XmlDescriptor, ModelNameForm) {
    const X d = modelNameDrive();
    EXPECT_FALSE(d.hasNonDefaultOptions());
    const auto record = d.serialize(88);
    // The exact list of child tags pins two things at once: the order of the fields, and that
    // neither rating fields nor options are written for this form.
    std::vector<std::uint32_t> tags;
    for (const auto& child : record->children()) {
        tags.push_back(child->tag().value());
    }
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{DEVICE_FAMILY.value(), DEVICE_SERIES.value(),
                                                DEVICE_SW_VERSION.value(), DEVICE_DESCRIPTOR_FORMAT.value(),
                                                DEVICE_MODEL_NAME.value()}));
    const X read(88, record);
    EXPECT_EQ(read.getDriveInfo()[X::M], "Compact 7");
    EXPECT_EQ(read.getDriveInfo()[X::O1], "");
    EXPECT_EQ(read.getPower(), "");
}

TEST_F(XmlDescriptor, OldStateText) {
    auto t = ratingTokens("KX-404", "01.00", "1.50kW");
    t[X::O1] = "4";
    const X d(t);
    const std::string at44 = stateOf(d, 44);
    // Each text is stored as its length, a tab, the text and a tab: "KX-404" gives 6, "380-500V"
    // gives 8. The order is series, power, voltage, version, phase.
    EXPECT_EQ(at44, "6\tKX-404\t6\t1.50KW\t8\t380-500V\t5\t01.00\t2\tP3\t");
    const auto read44 = fromState<X>(at44, 44);
    // Without the extra block of revision 45, the base drive reads as KX-064 whatever the series
    // is, here KX-404, and DV stays empty.
    EXPECT_EQ(read44.getDriveInfo()[X::B], "KX-064");
    EXPECT_EQ(read44.getDriveInfo()[X::O1], "1");
    EXPECT_EQ(read44.getDriveInfo()[X::W], "1.50KW");
    EXPECT_EQ(read44.getDriveInfo()[X::DV], "");

    const std::string at45 = stateOf(d, 45);
    // Revision 45 appends a counted block: 1 entry, its name "DIS" with length 3, then the token
    // text with length 79. The length must follow any change to the tokens. The power in the block
    // keeps its lower-case k, unlike the one before it.
    EXPECT_EQ(at45, at44 + "1\t3\tDIS\t79\tD=KX-404;R=01.00;W=1.50kW;V=380-500V;P=P3;B=KX-404;O1=4;O2=1;O3=1;O4=1;DV=DV400\t\t");
    const auto read45 = fromState<X>(at45, 45);
    EXPECT_EQ(read45.getDriveInfo()[X::O1], "1") << "options of the text are not taken";
    EXPECT_EQ(read45.getDriveInfo()[X::B], "KX-404");
    EXPECT_EQ(read45.getDriveInfo()[X::DV], "DV400");

    // A block without "DIS" is the same as none.
    const auto withoutDis = fromState<X>(at44 + "0\t\t", 45);
    EXPECT_EQ(withoutDis.getDriveInfo()[X::B], "KX-064");
}

TEST_F(XmlDescriptor, WrittenReadWrittenIsTheSameAtEveryGate) {
    // The options stay at their defaults here. The old text form does not take options back when
    // read, so with O1 at 4 the second writing would say O1=1 and differ from the first.
    auto t = ratingTokens("KX-404", "01.00", "1.50kW");
    for (int revision : {76, 82, 83, 84, 88}) {
        for (const X& d : {X(t), modelNameDrive()}) {
            const auto first = d.serialize(revision);
            const X read(revision, throughWire<tlv::Record>(*first));
            EXPECT_EQ(hexOf(*read.serialize(revision)), hexOf(*first)) << revision;
        }
    }
    for (int revision : {44, 45, 75}) {
        const std::string first = stateOf(X(t), revision);
        EXPECT_EQ(stateOf(fromState<X>(first, revision), revision), first) << revision;
    }
}

TEST_F(XmlDescriptor, OrderingTreatsAliasesAsOne) {
    const auto drive = [](const std::string& series, const std::string& version, const std::string& power) {
        return X(ratingTokens(series, version, power));
    };
    const X a = drive("KX-064", "01.20", "1.50kW");
    // Equivalence has to hold in both directions, so both are asked. "KX 64" is an alias of
    // "KX-064", letter case does not count, and versions compare by four characters: "01.20" and
    // "01.23" are both "01.2", while "01.30" is greater.
    EXPECT_FALSE(a < drive("KX 64", "01.23", "1.50KW"));
    EXPECT_FALSE(drive("kx 64", "01.23", "1.50KW") < a);
    EXPECT_TRUE(a < drive("KX-064", "01.30", "1.50kW"));

    // Mixed cases must still give a strict weak ordering: not "b" < "C"
    // while "C" equals "c" and "c" < "b".
    std::vector<X> all;
    for (const char* series : {"b", "C", "c", "B", "KX 64", "kx-064", "KX-064", "a"}) {
        for (const char* version : {"01.20", "01.21", "01.30"}) {
            all.push_back(drive(series, version, "1.50kW"));
        }
    }
    const auto equivalent = [](const X& x, const X& y) { return !(x < y) && !(y < x); };
    // All 24 by 24 comparisons are stored first, so that the triple loop below only reads a table.
    // It checks that both "less" and "equivalent" are transitive, which std::set and its lookups
    // rely on.
    std::vector<std::vector<bool>> less(all.size(), std::vector<bool>(all.size()));
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = 0; j < all.size(); ++j) {
            less[i][j] = all[i] < all[j];
        }
    }
    const auto same = [&](std::size_t i, std::size_t j) { return !less[i][j] && !less[j][i]; };
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_FALSE(less[i][i]);
        for (std::size_t j = 0; j < all.size(); ++j) {
            for (std::size_t k = 0; k < all.size(); ++k) {
                if (less[i][j] && less[j][k]) {
                    EXPECT_TRUE(less[i][k]) << i << ' ' << j << ' ' << k;
                }
                if (same(i, j) && same(j, k)) {
                    EXPECT_TRUE(same(i, k)) << i << ' ' << j << ' ' << k;
                }
            }
        }
    }
    // b/B, c/C, the three KX 64 spellings and a; two versions each.
    std::set<X> set(all.begin(), all.end());
    // With the old power, version 01.29 falls into the existing "01.2" entries and adds nothing.
    // With 2.2kW both series are new, which gives 4 * 2 + 2 = 10.
    for (const char* power : {"1.50KW", "2.2kW"}) {
        for (const char* series : {"B", "kx 64"}) {
            set.insert(drive(series, "01.29", power));
        }
    }
    EXPECT_EQ(set.size(), 4u * 2u + 2u);
    for (auto it = set.begin(); it != set.end(); ++it) {
        const auto next = std::next(it);
        if (next != set.end()) {
            EXPECT_FALSE(equivalent(*it, *next));
        }
    }
}

// The servers are members, so they exist before SetUp resets the known drives and until after
// TearDown has reset them again.
class KnownXmlDrivesTest : public XmlDescriptor {
protected:
    KnownXmlDrivesTest() : kx64(Kx64ServerProgId), rtv600(Rtv600ServerProgId) {}

    ScopedServer kx64;
    ScopedServer rtv600;
};

TEST_F(KnownXmlDrivesTest, FilledOnceFromBothServers) {
    kx64.spec().supportedDrives = {
        Variant::bstr("D=KX 64;R=01.23;W=1.50kW;V=380-500V;P=P3;B=KX-800;DV=D1"),
        Variant::bstr("D=KX-064;R=01.20;W=1.50kW;V=380-500V;P=P3;B=KX-900;DV=D2"),  // equivalent: dropped
        Variant::bstr("D=KX-404;R=02.00;W=2.20kW;V=380-500V;P=P1"),
    };
    rtv600.spec().supportedDrives = {Variant::bstr("D=RTV600;R=01.00;W=75.00kW;V=690V;P=P3;F=2;M=Big")};

    EXPECT_EQ(lookupBaseDrive("KX 64", "01.20"), "KX-800") << "\"01.23\" matches \"01.20\" in four characters";
    EXPECT_EQ(lookupBaseDrive("KX-064", "01.20"), "KX-064") << "the listed series is compared";
    EXPECT_EQ(lookupBaseDrive("KX 64", "01.30"), "KX 64");
    // The voltage lookup needs the full version, unlike the base drive lookup above: 01.23 finds
    // D1, while 01.20 falls back to the voltage itself.
    EXPECT_EQ(lookupDriveVoltage("KX 64", "01.23", "380-500V", "P3"), "D1");
    EXPECT_EQ(lookupDriveVoltage("KX 64", "01.20", "380-500V", "P3"), "380-500V");

    const auto& known = knownXmlDrives();
    ASSERT_EQ(known.size(), 3u);
    // The probe carries DV400 and the stored drive D1, yet it is found: DV takes no part in the
    // ordering.
    const auto found = known.find(X(ratingTokens("KX-064", "01.20", "1.50kW")));
    ASSERT_NE(found, known.end());
    EXPECT_EQ(found->getSeries(), "KX-064");
    EXPECT_EQ(found->getDriveInfo()[X::B], "KX-800") << "the first listed wins";
    const auto other = known.find(X(ratingTokens("KX-404", "02.00", "2.20kW", "380-500V", "P1")));
    ASSERT_NE(other, known.end());
    EXPECT_EQ(other->getDriveInfo()[X::B], "KX-404") << "no base drive listed: looked up during the fill";
    EXPECT_EQ(other->getDriveInfo()[X::O4], "1");

    // Filled once: a later listing is not asked for.
    kx64.spec().supportedDrives.clear();
    EXPECT_EQ(knownXmlDrives().size(), 3u);
    EXPECT_EQ(kx64.log().count(pdll::testserver::op::SupportedDrives), 1);
}

TEST_F(KnownXmlDrivesTest, AFailingServerLeavesTheOther) {
    // The second entry cannot be turned into a drive and ends this server's listing with a
    // failure. KX-404 before it is kept, and the other server is still asked, hence two drives.
    kx64.spec().supportedDrives = {Variant::bstr("D=KX-404;R=02.00;W=2.20kW;V=380-500V;P=P1;B=KX-4"),
                                   Variant::bstr("D=bad;R=02.00")};
    rtv600.spec().supportedDrives = {Variant::bstr("D=RTV600;R=01.00;W=75.00kW;V=690V;P=P3;B=RTV-6")};
    EXPECT_EQ(knownXmlDrives().size(), 2u) << "the drive listed before the failure counts";
    EXPECT_EQ(lookupBaseDrive("RTV600", "01.00"), "RTV-6");

    resetKnownXmlDrivesForTests();
    // With neither server usable the list stays empty. An empty result does not count as filled,
    // so the next call asks again and finds the RTV600 drive.
    rtv600.spec().offersRoot2 = false;
    kx64.spec().offersRoot2 = false;
    EXPECT_TRUE(knownXmlDrives().empty());
    rtv600.spec().offersRoot2 = true;
    EXPECT_EQ(knownXmlDrives().size(), 1u) << "an empty list is filled again";
}
