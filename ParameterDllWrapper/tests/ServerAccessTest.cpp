/*
 * Tests the path from a prog id to a working server and the guarded calls made on it. A DLLDevice
 * finds its server either in the test's ScopedServer or, in the RegisteredLibrary tests, through
 * registry keys that lead to a library with a tables file beside it. Calls into the server end in
 * a guard result, and one crash bars the device from further calls. Further tests check the maps
 * built from the parameter number list, the sharing of tables between servers, and the test
 * server's own parts: its tables reader, texts and call log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ParameterDllWrapper/DLLParameter.h"
#include "ParameterDllWrapper/ParameterEnumeration.h"
#include "ParameterDllWrapper/tests/ServerFixture.h"
#include "UpdFiles/FileHelpers.h"
#include "common/FlatMap.h"
#include "platform/Registry.h"
#include "platform/ServerActivation.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

using namespace server_fixture;
using testserver::ScopedServer;

namespace {

const char* const ProgId = "ParameterDLL.KX807.0628";

}  // namespace

TEST(ServerAccess, RegisteredServerCreatesADevice) {
    ScopedServer server(ProgId);
    server.spec().addParameter(100);
    DLLDevice device(ProgId);
    EXPECT_EQ(device.getProgID(), ProgId);
    ASSERT_NE(device.getRoot(), nullptr);
    // A new device starts without the crash mark, which is set later if the server throws.
    EXPECT_FALSE(device.getInstance()->crashed);
    EXPECT_EQ(server.log().count(op::Create), 1);
}

TEST(ServerAccess, UnknownProgIdIsABrokenInstallation) {
    testing_support::TempSettings settings;  // an empty registry
    // An empty id and one with a backslash, which separates registry keys, fail just like an
    // unknown id, and the exception text is the id as given.
    for (const std::string progId : {"ParameterDLL.KX999.0101", "", "Bad\\Name"}) {
        try {
            DLLDevice device(progId);
            ADD_FAILURE() << progId;
        } catch (const InstallationBrokenException& e) {
            EXPECT_EQ(e.what(), progId);
        }
    }
}

TEST(ServerAccess, ServerThatRefusesToBeCreated) {
    ScopedServer server(ProgId);
    // Refusing and throwing are told apart: a returned error counts as a broken installation, an
    // exception as a crashed server with a fixed text that does not contain the prog id.
    server.spec().faults[op::Create] = Fault::fail();
    EXPECT_THROW(DLLDevice device(ProgId), InstallationBrokenException);
    // A server that throws while it builds its object has broken down.
    server.spec().faults[op::Create] = Fault::throwing();
    EXPECT_EQ(brokenText([] { DLLDevice device(ProgId); }), "Unable to create drive, parameterDll crashed.");
}

TEST(ServerAccess, BrokenTextDropsThePrefixOfLongProgIdsOnly) {
    EXPECT_STREQ(DLLBrokenException::forProgId("ParameterDLL.KX807.0628").what(), "KX807.0628");
    // The prefix has 13 characters. A text of just that length is cut to nothing, while the 8
    // characters of "Short.Id" stay whole.
    EXPECT_STREQ(DLLBrokenException::forProgId("ParameterDLL.").what(), "");
    EXPECT_STREQ(DLLBrokenException::forProgId("Short.Id").what(), "Short.Id");
    EXPECT_STREQ(DLLBrokenException::forProgId("").what(), "");
}

TEST(ServerAccess, ParameterNumbersAreReadOnce) {
    ScopedServer server(ProgId);
    // The text entry is skipped and takes up no position, so the list counts as 5, 7, 5.
    server.spec().numberList = {Variant::i4(5), Variant::i4(7), Variant::bstr("8"), Variant::i4(5)};
    DLLDevice device(ProgId);
    device.loadParameterNumbers();

    // Positions count from 1 and the last one wins: 5 stands at 1 and 3, so 3 is kept.
    EXPECT_EQ(device.getParameterPositions(), (FlatIntMap<int>{{5, 3}, {7, 2}}));
    std::vector<int> expected = {5, 7, 5};
    // The numbers 1900 to 1999 are appended to what the server lists. They appear in the number
    // list and the occurrences but not in the positions.
    for (int n = 1900; n <= 1999; ++n) {
        expected.push_back(n);
    }
    EXPECT_EQ(device.getParameterNumberList(), expected);
    const auto& occurrences = device.getOccurrences();
    // The key is a number and which of its occurrences is meant, from 0. The value is the index in
    // the number list, also from 0, so the second 5 is at index 2.
    EXPECT_EQ(occurrences.at({5, 0}), 0);
    EXPECT_EQ(occurrences.at({7, 0}), 1);
    EXPECT_EQ(occurrences.at({5, 1}), 2);
    EXPECT_EQ(occurrences.at({1900, 0}), 3);
    // Three numbers from the server and 100 appended ones.
    EXPECT_EQ(occurrences.size(), 103u);
    // Holds numbers that occur more than once, with their count. 7 occurs once and has no entry.
    EXPECT_EQ(device.getRepeats(), (FlatIntMap<std::uint16_t>{{5, 2}}));

    // The changed list must go unnoticed: after a successful load the device keeps its numbers and
    // does not ask again.
    server.spec().numberList = {Variant::i4(9)};
    device.loadParameterNumbers();
    EXPECT_EQ(device.getParameterNumberList(), expected);
    EXPECT_EQ(server.log().count(op::ParameterNumbers), 1);

    // A copy takes the list as it is.
    const DLLDevice copy(device);
    EXPECT_EQ(copy.getParameterNumberList(), expected);
    EXPECT_EQ(copy.getParameterPositions(), device.getParameterPositions());
}

// The maps as read one number at a time into trees, 16-bit counts and all.
struct NumberMaps {
    std::map<int, int> positions;
    std::map<std::pair<int, std::uint16_t>, int> occurrences;
    std::map<int, std::uint16_t> repeats;

    explicit NumberMaps(const std::vector<int>& list) {
        std::vector<int> numbers;
        std::unordered_map<int, std::uint16_t> seen;
        const auto add = [&](int number) {
            // After 65,536 occurrences the counter is back at 0, so the next one overwrites the
            // index stored for occurrence 0.
            const std::uint16_t occurrence = seen[number]++;
            numbers.push_back(number);
            occurrences[{number, occurrence}] = static_cast<int>(numbers.size() - 1);
            // For 65,536 equal numbers the last occurrence is 65,535 and the stored count wraps to
            // 0. One more has occurrence 0 and changes nothing here, and the one after that stores
            // 2.
            if (occurrence != 0) {
                repeats[number] = static_cast<std::uint16_t>(occurrence + 1);
            }
        };
        // Positions are counted over the given list alone, which is why the appended range goes
        // through add() without touching them.
        int position = 0;
        for (const int number : list) {
            positions[number] = ++position;
            add(number);
        }
        for (int number = 1900; number <= 1999; ++number) {
            add(number);
        }
    }
};

TEST(ServerAccess, NumberMapsAreThoseOfTheListReadInOrder) {
    std::vector<int> shuffled;
    for (int i = 0; i < 3000; ++i) {
        // Gives values from -300 to 936 in a scattered order. The pattern repeats after 1237
        // steps, so 3000 entries hold each value two or three times, far apart.
        shuffled.push_back(static_cast<int>((i * 7919U) % 1237U) - 300);
    }
    // 42 occurs 65,606 times, so its counter wraps and ends with a count of 70. The 7 near the
    // front shifts the indexes behind it, and 1950 meets its twin in the appended range.
    std::vector<int> wrapping(65'536 + 70, 42);
    wrapping.insert(wrapping.begin() + 10, 7);
    wrapping.push_back(1950);
    const std::vector<std::vector<int>> lists = {
        {},
        {5},
        {3, 1, 2},
        {1999, 1900, 1900, 4},
        shuffled,
        std::vector<int>(65'536, 8),
        std::vector<int>(65'537, 8),
        std::vector<int>(65'538, 8),
        wrapping,
    };
    for (const auto& list : lists) {
        ScopedServer server(ProgId);
        for (const int number : list) {
            server.spec().numberList.push_back(Variant::i4(number));
        }
        DLLDevice device(ProgId);
        device.loadParameterNumbers();
        const NumberMaps expected(list);
        const std::string where = "a list of " + std::to_string(list.size());
        // Copies a tree into the flat map type the device returns, so the two can be compared
        // directly. A std::map is walked in key order, so the entries arrive sorted and without
        // duplicates.
        const auto flat = [](const auto& tree) {
            return FlatMap<typename std::decay_t<decltype(tree)>::key_type,
                           typename std::decay_t<decltype(tree)>::mapped_type>(tree.begin(), tree.end());
        };
        EXPECT_EQ(device.getParameterPositions(), flat(expected.positions)) << where;
        EXPECT_EQ(device.getOccurrences(), flat(expected.occurrences)) << where;
        EXPECT_EQ(device.getRepeats(), flat(expected.repeats)) << where;
    }
}

TEST(ServerAccess, ParameterNumbersWithoutTheOptionsRoleOrOnFailure) {
    ScopedServer server(ProgId);
    server.spec().numberList = {Variant::i4(5)};
    server.spec().offersOptions = false;
    DLLDevice withoutRole(ProgId);
    withoutRole.loadParameterNumbers();
    // Without the options role there is nothing to read the numbers from, and the list stays
    // entirely empty: even 1900 to 1999 are not added.
    EXPECT_TRUE(withoutRole.getParameterNumberList().empty());

    server.spec().offersOptions = true;
    server.spec().faults[op::ParameterNumbers] = Fault::fail();
    DLLDevice failing(ProgId);
    failing.loadParameterNumbers();
    EXPECT_TRUE(failing.getParameterNumberList().empty());
    // Nothing was kept, so the next call asks again.
    server.spec().faults.clear();
    failing.loadParameterNumbers();
    // One number from the server and the 100 appended ones.
    EXPECT_EQ(failing.getParameterNumberList().size(), 101u);
}

TEST(ServerAccess, GuardResultsWithoutFaults) {
    ScopedServer server(ProgId);
    auto& parameter = server.spec().addParameter(100);
    parameter.defaultText = Variant::bstr("10 %");
    DLLDevice device(ProgId);
    FirstParameter first(device);

    int number = 0;
    // The guard's return value tells how the call went, and the answer itself comes back through
    // the last argument.
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardSucceeded);
    EXPECT_EQ(number, 100);
    Variant text;
    EXPECT_EQ(guardedDefaultText(device, first.statics.get(), text), GuardSucceeded);
    EXPECT_EQ(text, Variant::bstr("10 %"));

    parameter.faults[op::Number] = Fault::fail();
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardFailed);
    // The inner handler checks the text and throws the exception on, so that the outer macro still
    // sees it and can check the type.
    EXPECT_THROW(
        try { device.checkGuardResult(GuardFailed); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Function call failed");
            throw;
        },
        std::runtime_error);

    // E_NOTIMPL is its own result only where the caller allows it.
    parameter.faults[op::DefaultText] = Fault::fail(E_NOTIMPL);
    EXPECT_EQ(guardedDefaultText(device, first.statics.get(), text), GuardNotImplemented);
    parameter.faults[op::Number] = Fault::fail(E_NOTIMPL);
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardFailed);
    // Returned errors, however many, do not count as a crash. An exception out of the server does.
    EXPECT_FALSE(device.getInstance()->crashed);
}

TEST(ServerAccess, ExceptionThrownOutOfTheServerMarksTheInstanceCrashed) {
    ScopedServer server(ProgId);
    auto& parameter = server.spec().addParameter(100);
    DLLDevice device(ProgId);
    FirstParameter first(device);
    // Copied before the crash, so its flag starts out clear.
    const DLLDevice copy(device);

    parameter.faults[op::Number] = Fault::throwing();
    int number = 0;
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardCrashed);
    EXPECT_TRUE(device.getInstance()->crashed);
    EXPECT_EQ(brokenText([&] { device.checkGuardResult(GuardCrashed); }), "KX807.0628");

    // Later calls are refused without reaching the server.
    parameter.faults.clear();
    // Remembers the count so far, so that the refused call can be shown to add nothing to it.
    const int calls = server.log().count(op::Number);
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardCrashed);
    EXPECT_EQ(server.log().count(op::Number), calls);
    // The crash came from a call on a parameter, yet it also blocks calls on the device itself.
    EXPECT_EQ(brokenText([&] { device.loadParameterNumbers(); }), "KX807.0628");

    // The copy has its own flag.
    EXPECT_FALSE(copy.getInstance()->crashed);
}

TEST(ServerAccess, DeviceLevelCallsThatThrowRaiseBroken) {
    ScopedServer server(ProgId);
    server.spec().faults[op::ParameterNumbers] = Fault::throwing();
    DLLDevice device(ProgId);
    EXPECT_EQ(brokenText([&] { device.loadParameterNumbers(); }), "KX807.0628");
    EXPECT_TRUE(device.getInstance()->crashed);
    // The fault was set for the parameter numbers, not for this call. It is refused because of the
    // crash mark, and the log confirms that the server was not asked.
    EXPECT_EQ(brokenText([&] { device.prepareSetup(); }), "KX807.0628");
    EXPECT_EQ(server.log().count(op::Prepare), 0);
}

TEST(ServerAccess, OpeningCalls) {
    ScopedServer server(ProgId);
    // The server accepts just the files listed here. Others get a negative result, which is how an
    // HRESULT reports failure.
    server.spec().languageFiles = {"/db/KX-807/06.28/english.lng"};
    server.spec().pudFiles = {"/db/KX-807/a.pud"};
    server.spec().optionCombinations = Variant::bstr("A;x;B;y;C;z");
    DLLDevice device(ProgId);

    EXPECT_EQ(device.loadLanguageFile("/db/KX-807/06.28/english.lng"), S_OK);
    EXPECT_LT(device.loadLanguageFile("/db/KX-807/06.28/german.lng"), 0);
    EXPECT_LT(device.loadPudFile("/db/KX-807/b.pud"), 0);
    EXPECT_EQ(device.loadPudFile("/db/KX-807/a.pud"), S_OK);
    // The log holds each path it was asked for in call order, refused ones included.
    EXPECT_EQ(server.log().languageFiles,
              (std::vector<std::string>{"/db/KX-807/06.28/english.lng", "/db/KX-807/06.28/german.lng"}));
    EXPECT_EQ(server.log().pudFiles, (std::vector<std::string>{"/db/KX-807/b.pud", "/db/KX-807/a.pud"}));

    EXPECT_TRUE(device.prepareSetup());
    EXPECT_EQ(server.log().count(op::Prepare), 1);

    EXPECT_EQ(device.applyOptions("NONE", "MCB 101", "PLX804\rPLX807\r"), S_OK);
    EXPECT_EQ(server.log().appliedOptions, (std::vector<std::string>{"NONE", "MCB 101", "PLX804\rPLX807\r"}));
    // The options role took the three texts, so the root's own apply call was not needed.
    EXPECT_EQ(server.log().count(op::ApplyOptions), 0);

    std::string text;
    EXPECT_TRUE(device.getOptionCombinationText(text));
    EXPECT_EQ(text, "A;x;B;y;C;z");
    // An empty answer is a valid "no combinations" and succeeds with an empty text. A wrong type
    // or a failed call returns false.
    server.spec().optionCombinations = Variant();
    EXPECT_TRUE(device.getOptionCombinationText(text));
    EXPECT_EQ(text, "");
    server.spec().optionCombinations = Variant::i4(1);
    EXPECT_FALSE(device.getOptionCombinationText(text));
    server.spec().optionCombinations = Variant::bstr("A;x;B;y;C;z");
    server.spec().faults[op::OptionCombinations] = Fault::fail();
    EXPECT_FALSE(device.getOptionCombinationText(text));
}

TEST(ServerAccess, OpeningCallsOfAServerWithoutTheOptionalRoles) {
    ScopedServer server(ProgId);
    server.spec().offersOptions = false;
    server.spec().offersSetup = false;
    // Set on the root's call, which serves as the fallback when the options role is missing.
    server.spec().faults[op::ApplyOptions] = Fault::fail();
    DLLDevice device(ProgId);
    EXPECT_FALSE(device.prepareSetup());
    // The root's own apply call, whose result the caller gets.
    EXPECT_EQ(device.applyOptions("a", "b", "c"), E_FAIL);
    EXPECT_EQ(server.log().count(op::ApplyOptions), 1);
    EXPECT_TRUE(server.log().appliedOptions.empty());
}

// A server installed as a library and found through the registry.
class RegisteredLibrary : public ::testing::Test {
protected:
    static constexpr const char* ClassId = "{6B1D6F0E-3C57-4E2B-9B51-0A5D3E7C9F10}";
    static constexpr const char* LibraryProgId = "ParameterDLL.KX807.0630";

    // Builds an installation in the temporary settings folder: a link to the test server library,
    // a tables file beside it and the registry keys. The prog id leads to a class id, and the
    // class id leads to the library path in the default value of InprocServer32.
    void SetUp() override {
        namespace fs = std::filesystem;
        m_library = (m_settings.path() / "servers" / "libkx807.so").string();
        fs::create_directories(m_settings.path() / "servers");
        // A link under a name of the test's own lets the server find its tables in the temporary
        // folder, not beside the real module.
        fs::create_symlink(KV_TEST_SERVER_MODULE, m_library);
        writeTables("[server]\nnumbers = i4:5 | i4:7 | i4:5 | bstr:x\n[parameter]\nnumber = 100\n");

        namespace reg = platform::registry;
        const auto root = reg::Key::root(reg::Root::ClassesRoot);
        reg::Key key;
        ASSERT_EQ(reg::createKey(root, std::string(LibraryProgId) + "\\CLSID", key), reg::Status::Ok);
        ASSERT_EQ(reg::setString(key, "", ClassId), reg::Status::Ok);
        ASSERT_EQ(reg::createKey(root, std::string("CLSID\\") + ClassId + "\\InprocServer32", key), reg::Status::Ok);
        ASSERT_EQ(reg::setString(key, "", m_library), reg::Status::Ok);
    }

    // Replaces the tables file, whose name is the class id without braces. The stream is a
    // temporary that closes at the end of the statement, so the text is on disk before a device is
    // created.
    void writeTables(const std::string& text) {
        std::ofstream(m_settings.path() / "servers" / "6B1D6F0E-3C57-4E2B-9B51-0A5D3E7C9F10.tables") << text;
    }

    testing_support::TempSettings m_settings;
    std::string m_library;
};

TEST_F(RegisteredLibrary, LoadsTheServerFromItsLibrary) {
    EXPECT_EQ(inprocServerPath(LibraryProgId), m_library);
    EXPECT_TRUE(isLibraryLoadable(m_library));
    std::string classId;
    EXPECT_EQ(classIdFromProgId(LibraryProgId, classId), S_OK);
    EXPECT_EQ(classId, ClassId);

    DLLDevice device(LibraryProgId);
    device.loadParameterNumbers();
    // The text entry "x" is skipped as in the test with the built-in server, so the numbers count
    // as 5, 7, 5.
    EXPECT_EQ(device.getParameterPositions(), (FlatIntMap<int>{{5, 3}, {7, 2}}));
    EXPECT_EQ(device.getRepeats(), (FlatIntMap<std::uint16_t>{{5, 2}}));

    FirstParameter first(device);
    int number = 0;
    EXPECT_EQ(guardedNumber(device, first.statics.get(), number), GuardSucceeded);
    EXPECT_EQ(number, 100);
}

// A class id written without its braces names the same key below CLSID, for
// activation and update packages alike (one lookup).
TEST_F(RegisteredLibrary, BareClassIdGetsItsBraces) {
    namespace reg = platform::registry;
    reg::Key key;
    ASSERT_EQ(reg::openKey(reg::Key::root(reg::Root::ClassesRoot), std::string(LibraryProgId) + "\\CLSID", key),
              reg::Status::Ok);
    // Overwrites the value stored by SetUp, while the key below CLSID keeps its braces. The
    // lookups below succeed only if the braces are put back.
    ASSERT_EQ(reg::setString(key, "", "6B1D6F0E-3C57-4E2B-9B51-0A5D3E7C9F10"), reg::Status::Ok);
    std::string classId;
    EXPECT_EQ(classIdFromProgId(LibraryProgId, classId), S_OK);
    EXPECT_EQ(classId, ClassId);
    EXPECT_EQ(inprocServerPath(LibraryProgId), m_library);
    EXPECT_EQ(upd_files::dllPathOfProgID(LibraryProgId), m_library);
    DLLDevice device(LibraryProgId);
    EXPECT_TRUE(device.getRoot());
}

TEST_F(RegisteredLibrary, MissingPiecesBreakTheInstallation) {
    EXPECT_EQ(inprocServerPath("ParameterDLL.KX807.0101"), "");
    EXPECT_FALSE(isLibraryLoadable(""));
    EXPECT_FALSE(isLibraryLoadable((m_settings.path() / "servers" / "nothing.so").string()));

    // Tables the library cannot read, a library that is gone.
    writeTables("[server]\nnumbers = i4:\n");
    EXPECT_THROW(DLLDevice device(LibraryProgId), InstallationBrokenException);
    // Removing the tables file is enough to stop the server, with the link to the library still in
    // place.
    std::filesystem::remove(std::filesystem::path(m_library).parent_path() /
                            "6B1D6F0E-3C57-4E2B-9B51-0A5D3E7C9F10.tables");
    EXPECT_THROW(DLLDevice device(LibraryProgId), InstallationBrokenException);
}

// A pipe put at the tables' name is no tables file: the server breaks the
// installation at once rather than wait for a writer.
TEST_F(RegisteredLibrary, APipeAtTheTablesNameBreaksTheInstallationAtOnce) {
    const auto tables = std::filesystem::path(m_library).parent_path() / "6B1D6F0E-3C57-4E2B-9B51-0A5D3E7C9F10.tables";
    // SetUp has already written a file there, and mkfifo fails on a name that exists.
    std::filesystem::remove(tables);
    ASSERT_EQ(::mkfifo(tables.c_str(), 0600), 0);
    // Opening a pipe to read normally waits for a writer. The attempt runs in a child process with
    // a limit of five seconds, so a server that waits fails this test instead of hanging the whole
    // run.
    testing_support::ForkedChild child([&](const auto& report) {
        try {
            DLLDevice device(LibraryProgId);
            report("created");
        } catch (const InstallationBrokenException&) {
            report("broken");
        }
    });
    EXPECT_EQ(child.finish(std::chrono::seconds(5)), "broken");
}

// Servers made from one tables file share the tables, read once; what one
// of them accepts (a stored value, the language) stays its own.
TEST_F(RegisteredLibrary, ServersOfOneTablesFileKeepWhatTheyAcceptApart) {
    writeTables("[server]\nlanguage-parameter = 100\n[parameter]\nnumber = 100\nstore-allowed-values = true\n"
                "value.0.0 = i4:3\nname = bstr:Speed\nname.1 = bstr:Drehzahl\n");
    DLLDevice one(LibraryProgId);
    DLLDevice two(LibraryProgId);
    FirstParameter first(one);
    FirstParameter second(two);
    int allowed = 0;
    // Asks the interface directly, without DLLParameter. The server accepts 1, stores it over the
    // 3 from the tables and, as 100 is the language parameter, also switches its language to 1.
    ASSERT_EQ(first.dynamics->IsValueAllowed(0, 0, 1, &allowed), S_OK);
    EXPECT_EQ(allowed, 1);

    const auto read = [](FirstParameter& p) {
        Variant value;
        Variant name;
        EXPECT_EQ(p.dynamics->GetValue(0, 0, &value), S_OK);
        EXPECT_EQ(p.dynamics->GetName(&name), S_OK);
        return std::make_pair(value, name);
    };
    EXPECT_EQ(read(first), std::make_pair(Variant::i4(1), Variant::bstr("Drehzahl")));
    EXPECT_EQ(read(second), std::make_pair(Variant::i4(3), Variant::bstr("Speed")));
    // Created after the first server accepted its value. It still starts from the file's content,
    // so the acceptance has not leaked into the shared tables.
    DLLDevice later(LibraryProgId);
    FirstParameter third(later);
    EXPECT_EQ(read(third), std::make_pair(Variant::i4(3), Variant::bstr("Speed")));

    // A cell or octet the tables lack answers empty, every time.
    for (int i = 0; i < 2; ++i) {
        Variant maximum = Variant::i4(9);
        EXPECT_EQ(first.dynamics->GetMaximum(2, 5, &maximum), S_OK);
        EXPECT_EQ(maximum, Variant());
    }
}

// Shared tables are looked up through shortcuts of their own (the parameter
// and the last cell kept, static properties and metaparameter keys found
// without building texts): they answer every question as the same tables
// owned by a server do, whatever the order of the questions.
TEST_F(RegisteredLibrary, SharedTablesAnswerAsOwnTablesDo) {
    // Mixes value types, missing parts and a second parameter, so that lookups also meet gaps, odd
    // types and a change of parameter.
    const std::string text =
        "[parameter]\nnumber = 100\naccess = 1\nis-array = 1\narray-size = 2\nscaled = 2\n"
        "meta.NOTWHILERUNNING = bool:true\nmeta.GETCUSTOMERNUMBER = bstr:C-100\nmeta.GR\xc3\x96SSE = i4:7\n"
        "value.0.0 = i4:1\nminimum.0.0 = i4:-5\nmaximum.0.0 = i4:5\nvalue-text.0.0 = bstr:One\n"
        "value.0.1 = i4:2\nmaximum.0.1 = i4:6\nvalue.1.0 = i4:3\nvalue-text.1.1 = bstr:Four\n"
        "value.2.0 = i8:4294967298\nminimum.2.0 = ui2:7\nmaximum.2.0 = bool:true\nvalue.2.1 = r4:1.5\n"
        "minimum.2.1 = bstr:low\nmaximum.2.1 = bytes:1 2\nvalue.3.0 = empty\nminimum.3.0 = null-bstr\n"
        "maximum.3.0 = ui8:5\n"
        "[parameter]\nnumber = 200\nenumerated = 1\nvalue.0.0 = i4:9\n";
    writeTables(text);
    DLLDevice sharedDevice(LibraryProgId);
    std::istringstream in(text);
    // The same text, parsed here and owned by a server under another prog id, serves as the
    // reference.
    ScopedServer own("ParameterDLL.KX807.0631", testserver::readTables(in));
    DLLDevice ownDevice("ParameterDLL.KX807.0631");

    // Every answer of one parameter, asked in an order that moves between
    // cells and comes back to them.
    const auto answers = [](DLLDevice& device) {
        std::vector<std::string> seen;
        // A failed question is an answer too.
        const auto note = [&seen](auto question) {
            try {
                seen.push_back(question());
            } catch (const std::exception& e) {
                seen.push_back(std::string("failed: ") + e.what());
            }
        };
        const auto all = device.getAllParameters();
        while (const auto p = all->next()) {
            // Some cells are asked twice in a row and others again after a detour, which covers
            // both a hit and a miss of the remembered cell.
            for (const auto& cell : std::vector<std::pair<int, int>>{
                     {0, 0}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {2, 0}, {0, 1}, {0, 0}}) {
                const int setup = cell.first;
                const int index = cell.second;
                note([&] {
                    return std::to_string(p->getValue(setup, index)) + " " + std::to_string(p->getMin(setup, index)) +
                           " " + std::to_string(p->getMax(setup, index)) + " " + p->getValueText(setup, index);
                });
            }
            using Bool = bool (DLLParameter::*)();
            for (const Bool question : {&DLLParameter::isReadOnly, &DLLParameter::isLcpAccessible, &DLLParameter::isArray,
                                        &DLLParameter::getFlag17, &DLLParameter::getFlag18, &DLLParameter::isAvailable,
                                        &DLLParameter::isEnumerated, &DLLParameter::isNotWhileRunning}) {
                note([&] { return std::string(((*p).*question)() ? "yes" : "no"); });
            }
            using Int = int (DLLParameter::*)();
            for (const Int question : {&DLLParameter::getNumber, &DLLParameter::getDefault, &DLLParameter::getDataType,
                                       &DLLParameter::getDisplayFormat, &DLLParameter::getArraySize,
                                       &DLLParameter::isScaled}) {
                note([&] { return std::to_string(((*p).*question)()); });
            }
            note([&] { return p->getCustomerNumber(); });
        }
        return seen;
    };
    const auto expected = answers(ownDevice);
    EXPECT_EQ(answers(sharedDevice), expected);
    // Fixed results, so that two servers giving the same wrong answer would still be noticed.
    EXPECT_EQ(expected[0], "1 -5 5 One");
    // Cell 0.1 has a value and a maximum but no minimum and no text, which read as 0 and as
    // nothing.
    EXPECT_EQ(expected[1], "2 0 6 ");

    // The cells as the server hands them out, of every kind, present or not.
    FirstParameter sharedFirst(sharedDevice);
    FirstParameter ownFirst(ownDevice);
    const auto cellOf = [](FirstParameter& p, int setup, int index) {
        // Filled with 99 beforehand, so a part the server fails to write stands out.
        std::vector<Variant> parts(3, Variant::i4(99));
        EXPECT_EQ(p.dynamics->GetValue(setup, index, &parts[0]), S_OK);
        EXPECT_EQ(p.dynamics->GetMinimum(setup, index, &parts[1]), S_OK);
        EXPECT_EQ(p.dynamics->GetMaximum(setup, index, &parts[2]), S_OK);
        return parts;
    };
    for (const auto& [setup, index] :
         std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {3, 0}, {0, 0}, {2, 0}, {4, 4}, {0, 1}, {1, 1}, {3, 0}}) {
        EXPECT_EQ(cellOf(sharedFirst, setup, index), cellOf(ownFirst, setup, index)) << setup << "." << index;
    }
    // The server hands values out in their own type and full width. The reduction to 32 bits,
    // which would turn this one into 2, belongs to DLLParameter.
    EXPECT_EQ(cellOf(sharedFirst, 2, 0), (std::vector<Variant>{Variant::i8(4294967298), Variant::ui2(7),
                                                              Variant::boolean(true)}));

    // Metaparameter keys, known or not, plain or not.
    const auto meta = [](FirstParameter& p, const std::string& key) {
        auto statics2 = p.statics.query<IStaticParameterProperties2>();
        Variant v;
        const HRESULT hr = statics2->GetMetaparameter(Bstr::fromUtf8(key), &v);
        return std::make_pair(hr, v);
    };
    // Beside the three known keys there are near misses: one letter short, a plain O in place of
    // the accented letter, lower case and empty. A lookup that compares just the beginning or
    // ignores case would answer them wrongly.
    for (const std::string key : {"NOTWHILERUNNING", "GETCUSTOMERNUMBER", "GR\xc3\x96SSE", "GROSSE", "GR\xc3\x96SS",
                                  "NOTWHILERUNNIN", "", "notwhilerunning"}) {
        EXPECT_EQ(meta(sharedFirst, key), meta(ownFirst, key)) << key;
    }
    EXPECT_EQ(meta(sharedFirst, "GR\xc3\x96SSE"), std::make_pair(S_OK, Variant::i4(7)));
    EXPECT_EQ(meta(sharedFirst, "GROSSE").first, E_INVALIDARG);
}

// The static integer properties by name: unset ones read 0 and are missing
// for at, names of no operation are kept apart.
TEST(TestServerTables, StaticIntegersByName) {
    testserver::StaticInts statics;
    EXPECT_EQ(statics.get(op::Number), 0);
    EXPECT_THROW(statics.at(op::Number), std::out_of_range);
    statics[op::Number] = 12;
    // Written through a string built on the spot and read below through op::DataType, so names are
    // matched by their text, not by their address.
    statics[std::string("data-type")] = 5;
    statics["no-such-op"] = 3;
    EXPECT_EQ(statics.get(op::Number), 12);
    EXPECT_EQ(statics.at("number"), 12);
    EXPECT_EQ(statics.get("data-type"), 5);
    EXPECT_EQ(statics.get(op::DataType), 5);
    EXPECT_EQ(statics.get("no-such-op"), 3);
    EXPECT_EQ(statics.at("no-such-op"), 3);
    // Reading an unset property must not create it: at() still throws straight afterwards.
    EXPECT_EQ(statics.get(op::Access), 0);
    EXPECT_THROW(statics.at(op::Access), std::out_of_range);
    EXPECT_THROW(statics.at("other"), std::out_of_range);
}

// A tables file unchanged for a while is known again by its identity; one
// rewritten (even to the same size) is read anew.
TEST_F(RegisteredLibrary, RewrittenTablesAreReadAnew) {
    namespace fs = std::filesystem;
    const fs::path tables = fs::path(m_library).parent_path() / "6B1D6F0E-3C57-4E2B-9B51-0A5D3E7C9F10.tables";
    const auto valueWith = [&](const std::string& value, std::chrono::hours age) {
        writeTables("[parameter]\nnumber = 100\nvalue.0.0 = i4:" + value + "\n");
        // Sets the file's time after writing, since writing would set it to now. The age makes the
        // file look long unchanged, which is the case in which it may be recognised without
        // reading.
        fs::last_write_time(tables, fs::file_time_type::clock::now() - age);
        DLLDevice device(LibraryProgId);
        FirstParameter first(device);
        Variant read;
        EXPECT_EQ(first.dynamics->GetValue(0, 0, &read), S_OK);
        return read;
    };
    EXPECT_EQ(valueWith("3", std::chrono::hours(2)), Variant::i4(3));
    EXPECT_EQ(valueWith("3", std::chrono::hours(2)), Variant::i4(3));
    // The new text has the same size as the old, so the size alone cannot give the change away.
    EXPECT_EQ(valueWith("4", std::chrono::hours(3)), Variant::i4(4));
    // A file written just now must be read as well, again with no difference in size.
    EXPECT_EQ(valueWith("5", std::chrono::hours(0)), Variant::i4(5));
}

TEST(TestServerTables, ReadsEveryTable) {
    // The text covers the server, parameter and group sections with list, escape, language and
    // fault entries. Blanks inside the raw string count, such as the one before "2 A", which the
    // test expects to keep.
    std::istringstream in(R"(# a drive of the XML databases
[server]
offers = root2 setup
numbers = i4:5 | bstr:x
allowed-setups = i4:1 | i4:-1
application-values = bstr:LIMIT;3 | null-bstr
supported-drives = bstr:D=KX-807;R=06.28
option-combinations = bstr:A;x\nB\|y
state.4 = bool:true
language-files = /a.lng | /b.lng
dependent = 100
language-parameter = 100
fault.select-drive = fail:80004005
[parameter]
number = 100
name = bstr:Speed
name.1 = bstr:Drehzahl
unit.1 = bstr:U/min
help-text.0 = bstr:Motor speed
store-allowed-values = true
access = 1
default-text = empty
scaling-factor = 0.01
meta.COMPONENTSEPARATOR = ui2:59
value.0.1 = i8:4294967298
value-text.0.1 = bstr: 2 A
octets.0 = bytes:1 2 255
choices = bstr:0:Off | bstr:1:On
unavailable-choices = 1
fault.number = null-write
[parameter]
kind = foreign
[group]
id = 1
name.1033 = bstr:Motor
numbers = i4:100 | i2:3
[group]
id = 2
parent = 1
)");
    const auto spec = testserver::readTables(in);
    EXPECT_TRUE(spec.offersRoot2);
    // The roles offered are those named in the list, and options is not among them.
    EXPECT_FALSE(spec.offersOptions);
    EXPECT_EQ(spec.numberList, (std::vector<Variant>{Variant::i4(5), Variant::bstr("x")}));
    // null-bstr is a string without text behind it, which is different from an empty answer.
    EXPECT_EQ(spec.applicationValues[1], Variant::bstr(Bstr()));
    // A bar separates list entries, so one that belongs to the text is written with a backslash.
    // The sequence for a line break is turned into a real one.
    EXPECT_EQ(spec.optionCombinations, Variant::bstr("A;x\nB|y"));
    EXPECT_EQ(spec.stateProperties.at(4), Variant::boolean(true));
    EXPECT_EQ(spec.languageFiles.size(), 2u);
    // The code after "fail:" is hexadecimal: 80004005 is E_FAIL.
    EXPECT_EQ(spec.faults.at(op::SelectDrive).result, E_FAIL);
    ASSERT_EQ(spec.parameters.size(), 2u);
    const auto& p = spec.parameters[0];
    EXPECT_EQ(p.statics.at(op::Access), 1);
    EXPECT_FLOAT_EQ(p.scalingFactor, 0.01f);
    EXPECT_EQ(p.metaparameters.at("COMPONENTSEPARATOR"), Variant::ui2(59));
    // 4294967298 is 2^32 + 2, so its low 32 bits are 2.
    EXPECT_EQ(p.cells.at({0, 1}).value.low32(), 2);
    EXPECT_EQ(p.cells.at({0, 1}).text, Variant::bstr(" 2 A"));
    EXPECT_EQ(p.octets.at(0), Variant::byteArray({1, 2, 255}));
    // The list of unavailable choices becomes a function that says no to the values named and yes
    // to 0.
    EXPECT_FALSE(p.choiceAvailable(0, 0, 1));
    EXPECT_TRUE(p.choiceAvailable(0, 0, 0));
    EXPECT_EQ(p.faults.at(op::Number).kind, Fault::Kind::NullWrite);
    EXPECT_EQ(spec.languageParameter, 100);
    EXPECT_EQ(p.name, Variant::bstr("Speed"));
    EXPECT_EQ(p.names.at(1), Variant::bstr("Drehzahl"));
    EXPECT_EQ(p.units.at(1), Variant::bstr("U/min"));
    EXPECT_EQ(p.helps.at(0), Variant::bstr("Motor speed"));
    EXPECT_TRUE(p.storesAllowedValues);
    // Settings belong to their own section: the second parameter does not inherit this one from
    // the first.
    EXPECT_FALSE(spec.parameters[1].storesAllowedValues);
    EXPECT_FALSE(spec.parameters[1].isItem);
    // The second group names the first as its parent, so it is filed below it and one group is
    // left at the top.
    ASSERT_EQ(spec.groups.size(), 1u);
    EXPECT_EQ(spec.groups[0].names.at(1033), Variant::bstr("Motor"));
    EXPECT_EQ(spec.groups[0].numbers[1], Variant::i2(3));
    ASSERT_EQ(spec.groups[0].subgroups.size(), 1u);
    EXPECT_EQ(spec.groups[0].subgroups[0].id, 2);

    // An unknown key is refused, not skipped. The message gives the line, counted from 1, and its
    // text.
    std::istringstream bad("[server]\nnumbers = i4:5\nsurprise = 1\n");
    try {
        testserver::readTables(bad);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "test server tables: cannot read line 3: surprise = 1");
    }
}

TEST(ServerText, Utf16RoundTrip) {
    const std::string text = "Drehzahl \xC3\xBC \xF0\x9F\x98\x80";  // ü and an emoji
    const Bstr b = Bstr::fromUtf8(text);
    // Nine units for the word and its blank, one for the umlaut, one for the next blank and two
    // for the emoji.
    EXPECT_EQ(b.text().size(), 13u);  // the emoji takes a surrogate pair
    EXPECT_EQ(b.toUtf8(), text);
    EXPECT_TRUE(Bstr().isNull());
    EXPECT_EQ(Bstr().toUtf8(), "");
    // A null string and an empty one both read as "", but they stay distinct: converting an empty
    // text gives a string that exists.
    EXPECT_FALSE(Bstr::fromUtf8("").isNull());
}

// The server's call log counts by the name's address; names of equal text
// at other addresses add up in count(), and no count is lost as the table
// grows past the names it first had room for.
TEST(ServerAccess, CallCountsKeepEveryNameAsTheyGrow) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        // 200 names with 150 different texts, so op0 to op49 exist twice at different addresses.
        // The list is complete before any address is taken, because a growing vector could move
        // its strings.
        names.push_back("op" + std::to_string(i % 150));
    }
    testserver::ServerLog log;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Adds a name one to three times, depending on its place. For example op1 stands at 1 and
        // 151, both of which give 2 calls, so its total must be 4.
        for (std::size_t k = 0; k <= i % 3; ++k) {
            log.calls.add(names[i].c_str());
        }
    }
    for (int n = 0; n < 150; ++n) {
        int expected = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "op" + std::to_string(n)) {
                expected += static_cast<int>(i % 3) + 1;
            }
        }
        EXPECT_EQ(log.count("op" + std::to_string(n)), expected) << n;
    }
    // A name that was not logged counts 0.
    EXPECT_EQ(log.count("op150"), 0);
}
