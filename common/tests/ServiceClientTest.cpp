/*
 * Tests the client that hands a folder and a description to the installation service and judges
 * its reply. A substitute service on its own thread announces a channel on the mailslot; the
 * client reads the channel name there, connects, sends "<folder><description>" and reads the
 * answer. The fixture sets short timeouts and a private temporary area before each test, and both
 * sides meet in the run's directory. The tests cover reply parsing, bad announcements, waiting,
 * logging, failure reasons and another local user's interference.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/Directories.h"
#include "common/Logger.h"
#include "common/ServiceClient.h"
#include "platform/Folders.h"
#include "platform/LocalSocket.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;

namespace {

const std::string Slot = "kv-test-slot";
const std::string Pipe = "kv-test-service";

// Stands in for the installation service in the run's folder: announces its
// channel from byte 8 on the mailslot until stopped and answers every
// request with the reply.
class SubstituteService {
public:
    // "SERVICE!" is exactly 8 characters, so the default announcement puts the channel name at
    // byte 8, where the client starts reading it.
    explicit SubstituteService(std::string reply, std::string announcement = "SERVICE!" + Pipe)
        : m_reply(std::move(reply)), m_announcement(std::move(announcement)), m_thread([this] { serve(); }) {}
    ~SubstituteService() {
        // The flag must be set before the join, or the loop in serve() would not end. The join
        // comes before any member is destroyed, because the thread uses them until it returns.
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::string> requests() {
        // Returns a copy under the lock, since the serving thread may append at the same time.
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve() {
        // Listens before the first announcement, so a client that reads the name can connect
        // straight away.
        const platform::LocalSocket listener = platform::listenStream(m_folder, Pipe);
        while (!m_stop) {
            // The result is ignored because there may be no reader yet; the announcement is simply
            // repeated on the next turn.
            platform::sendDatagram(m_folder, Slot, m_announcement);
            // The short wait bounds each turn, so the stop flag is seen and the announcement
            // repeated even when nobody connects.
            platform::LocalSocket peer = platform::acceptStream(listener, 20ms);
            if (peer.valid()) {
                const std::string request = platform::receiveSome(peer, 4096, 1s);
                {
                    // The request is stored before the reply is sent, so a test that has its
                    // answer already finds the request in requests().
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(request);
                }
                platform::sendAll(peer, m_reply);
            }
        }
    }

    std::string m_folder = GetRunDirectory();
    std::string m_reply;
    std::string m_announcement;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    // Must stay the last member: members are initialised in declaration order, and the thread
    // starts using the others as soon as it is constructed.
    std::thread m_thread;
};

class ServiceClient : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setTempDirectoryOverride(m_folder.path() / "tmp");
        ServiceClientSettings s;
        s.mailslotName = Slot;
        s.readTimeout = 200ms;
        s.pipeWait = 300ms;
        s.replyWait = 2s;
        setServiceClientSettings(s);
    }
    void TearDown() override {
        // Default settings go back in, so values changed by one test don't reach the next.
        setServiceClientSettings({});
        // The log file lies in m_folder, which is removed only after TearDown, so it is closed
        // first.
        KV::Log::RollingOutputToFile::close();
        platform::setTempDirectoryOverride(std::nullopt);
    }
    // Gives an empty string when the file can't be opened as well as when nothing was logged.
    std::string log() const {
        std::ifstream in(m_folder.path() / "client.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    testing_support::TempFolder m_folder;
};

}  // namespace

TEST_F(ServiceClient, SendsTheRequestAndTestsTheReply) {
    // The reply must equal "OK!" in any letter case, after being cut at its first NUL. The
    // explicit lengths keep bytes behind a NUL: the 8 bytes of "OK!\0junk" count as "OK!", while
    // "\0OK!" counts as empty and fails.
    const std::pair<std::string, bool> replies[] = {
        {"OK!", true},
        {"ok!", true},
        {"oK!", true},
        {"OK", false},
        {"OK!\n", false},
        {"", false},
        {"NO!", false},
        {std::string("OK!\0", 4), true},  // text ends at its NUL
        {std::string("OK!\0junk", 8), true},
        {std::string("\0OK!", 4), false},
    };
    for (const auto& [reply, success] : replies) {
        // A new service each round; the previous one has joined its thread and closed its listener
        // before the same channel name is bound again.
        SubstituteService service(reply);
        EXPECT_EQ(SendServiceRequest("/work/Tessel/", "filesfromcustomer"), success) << reply;
        // Comparing with a single-element list also shows that a request with a bad reply isn't
        // sent a second time.
        EXPECT_EQ(service.requests(), std::vector<std::string>{"</work/Tessel/><filesfromcustomer>"}) << reply;
    }
    SubstituteService service("OK!");
    EXPECT_TRUE(SendServiceRequest("/w/", ""));
    EXPECT_EQ(service.requests(), std::vector<std::string>{"</w/><>"});
}

TEST_F(ServiceClient, ReadsTheChannelNameFromByteEight) {
    {
        // The digits fill bytes 0 to 7, the name starts at byte 8 and ends at the NUL, so "rest"
        // is dropped.
        SubstituteService service("OK!", "12345678" + Pipe + std::string(1, '\0') + "rest");
        std::string name;
        GetServicePipeName(name);
        EXPECT_EQ(name, Pipe);
    }
    // An announcement of 8 bytes names no channel.
    SubstituteService service("OK!", "12345678");
    // The preset value shows that the output is cleared, not merely left alone, when there is no
    // name.
    std::string name = "unchanged";
    GetServicePipeName(name);
    EXPECT_EQ(name, "");
    EXPECT_FALSE(SendServiceRequest("/w/", "d"));
    EXPECT_TRUE(service.requests().empty());
}

// A service that announced its channel and ended before the client came
// (another run's, as that run exits): the request goes to a service that is
// still there.
TEST_F(ServiceClient, AServiceGoneAfterItsAnnouncementIsPassedOver) {
    ServiceClientSettings s = serviceClientSettings();
    s.pipeWait = 10s;
    setServiceClientSettings(s);
    // Filled in by the second thread; the optional lets the service be built in place later, as
    // its mutex and thread member keep it from being copied or moved.
    std::optional<SubstituteService> service;
    std::thread gone([&] {
        // The first announcement the client reads names a channel nobody
        // listens on any more; the live service starts after it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Sending fails until the client has bound the mailslot, so the first success means the
        // client is there to read the dead channel's name. The deadline keeps the thread from
        // looping forever if it never comes.
        while (!platform::sendDatagram(GetRunDirectory(), Slot, "SERVICE!gone-" + Pipe) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        service.emplace("OK!");
    });
    const bool sent = SendServiceRequest("/w/", "d");
    // Joined before the service is touched, because that thread constructs it.
    gone.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(service->requests(), std::vector<std::string>{"</w/><d>"});
}

// Runs opening files at the same time each read one announcement: the
// mailslot held by another for a moment is waited for.
TEST_F(ServiceClient, AMailslotHeldForAMomentIsWaitedFor) {
    ServiceClientSettings s = serviceClientSettings();
    s.pipeWait = 10s;
    setServiceClientSettings(s);
    SubstituteService service("OK!");
    std::optional<platform::LocalSocket> other = platform::bindDatagramReader(GetRunDirectory(), Slot);
    ASSERT_TRUE(other->valid());
    std::thread release([&] {
        // The 200 ms hold lies well inside the 10 s pipeWait set above.
        std::this_thread::sleep_for(200ms);
        other.reset();
    });
    EXPECT_TRUE(SendServiceRequest("/w/", "d"));
    release.join();
    EXPECT_EQ(service.requests(), std::vector<std::string>{"</w/><d>"});
}

TEST_F(ServiceClient, FailuresGiveFalseAndAreLogged) {
    KV::Log::RollingOutputToFile::open((m_folder.path() / "client.log").wstring());
    {
        // Another reader holds the mailslot.
        const platform::LocalSocket other = platform::bindDatagramReader(GetRunDirectory(), Slot);
        ASSERT_TRUE(other.valid());
        // An empty folder is refused before the mailslot is tried; otherwise the held mailslot
        // would leave an error in the log.
        EXPECT_FALSE(SendServiceRequest("", "d"));
        EXPECT_EQ(log(), "") << "an empty folder touches nothing";
        try {
            std::string name;
            // Called directly, the lookup throws; SendServiceRequest below catches the same error,
            // logs it and returns false.
            GetServicePipeName(name);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to communicate with service");
        }
        EXPECT_FALSE(SendServiceRequest("/w/", "d"));
        EXPECT_NE(log().find("ERR"), std::string::npos);
        EXPECT_NE(log().find("Caught std::runtime_error: Failed to communicate with service"), std::string::npos);
    }
    ServiceClientSettings s = serviceClientSettings();
    // Two reads of 50 ms each with nobody announcing take at least 100 ms, the lower bound checked
    // below. The mailslot is free again here, so the failure is a missing service.
    s.announcementReads = 2;
    s.readTimeout = 50ms;
    setServiceClientSettings(s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendServiceRequest("/w/", "d"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_NE(log().find("Caught std::runtime_error: Service not found"), std::string::npos);
}

TEST_F(ServiceClient, RefusesTextsThatBreakTheRequest) {
    SubstituteService service("OK!");
    // Angle brackets delimit the two request fields, so a bracket or NUL inside a field would blur
    // where it ends: "/w<x/" would give "</w<x/><d>".
    const std::pair<std::string, std::string> cases[] = {
        {"/w<x/", "d"}, {"/w/", "a>b"}, {"/w/", std::string("a\0b", 3)}, {std::string("/w\0/", 4), "d"}};
    for (const auto& [folder, description] : cases) {
        EXPECT_FALSE(SendServiceRequest(folder, description)) << description;
    }
    // A false result alone could have other causes; the empty list shows that nothing was sent.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceClient, WaitsForTheChannelWithinItsBound) {
    // The service does listen, but on a different channel from the one it announces, so the client
    // waits for a name that has no listener.
    SubstituteService service("OK!", "SERVICE!nobody-listens-" + Pipe);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendServiceRequest("/w/", "d"));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound is the 300 ms pipeWait from SetUp; the upper one is loose to allow for a
    // slow machine.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

// Another local user holds and reads the names every user can bind (the
// abstract ones), and tries to take the run's mailslot or announce its own
// channel there: the request still reaches the run's own service, at once,
// and nothing of it reaches the stranger.
TEST_F(ServiceClient, AnotherUserCannotHoldTheMailslotNorTakeTheRequest) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    KV::Log::RollingOutputToFile::open((m_folder.path() / "client.log").wstring());
    const std::string run = GetRunDirectory();
    // Only the folders the run made itself keep the stranger out.
    for (const auto& folder : {m_folder.path(), m_folder.path() / "tmp"}) {
        ::chmod(folder.c_str(), 0755);
    }
    testing_support::OtherUserChild stranger([&](const auto& report) {
        const platform::LocalSocket slot(testing_support::bindAbstractName(Slot, SOCK_DGRAM));
        const platform::LocalSocket pipe(testing_support::bindAbstractName(Pipe, SOCK_STREAM));
        report(slot.valid() && pipe.valid() ? "holds the names\n" : "");
        report(platform::bindDatagramReader(run, Slot).valid() ? "took the mailslot\n" : "");
        const auto end = std::chrono::steady_clock::now() + 60s;
        bool announced = false;
        while (std::chrono::steady_clock::now() < end) {
            // The send stands left of the || so that it runs on every turn; the other way round,
            // it would stop after the first success.
            announced = platform::sendDatagram(run, Slot, "SERVICE!" + Pipe) || announced;
            platform::receiveDatagram(slot, 268, 10ms);
            if (const std::string request = platform::receiveSome(platform::acceptStream(pipe, 10ms), 4096, 1s);
                !request.empty()) {
                report("request " + request + "\n");
            }
        }
        report(announced ? "announced\n" : "");
    });
    // The service starts only once the stranger holds both names, so the client's request is made
    // while they are taken.
    ASSERT_TRUE(stranger.awaitReport("holds the names\n"));
    SubstituteService service("OK!");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SendServiceRequest("/staging/TSX1/", "database files read from drive"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(service.requests(), std::vector<std::string>{"</staging/TSX1/><database files read from drive>"});
    // A mailslot taken or a request received by the stranger would add a line to this report.
    EXPECT_EQ(stranger.finish(0ms), "holds the names\n");
    EXPECT_EQ(log(), "");
}

// A request that fails hands back why, for the caller to tell the user.
TEST_F(ServiceClient, FailuresSayWhy) {
    struct Row {
        const char* what;
        // A function rather than a ready service, so each one starts in its own round and ends
        // with it. All rows use the same mailslot and channel, and services running side by side
        // would mix their announcements.
        std::function<std::optional<SubstituteService>()> service;
        std::string why;
    };
    // Text after "FAILED: " is passed on as the reason; a bare "FAILED", an empty reply or a
    // silent channel gets the client's own wording.
    const Row rows[] = {
        {"a reason of the service's", [] { return std::optional<SubstituteService>(std::in_place, "FAILED: no space"); },
         "no space"},
        {"a refusal without one", [] { return std::optional<SubstituteService>(std::in_place, "FAILED"); },
         "the installation service did not install it"},
        {"no reply", [] { return std::optional<SubstituteService>(std::in_place, ""); },
         "the installation service did not answer"},
        {"nobody on the channel",
         [] { return std::optional<SubstituteService>(std::in_place, "OK!", "SERVICE!nobody-listens-" + Pipe); },
         "the installation service did not answer"},
        {"no announcement", [] { return std::optional<SubstituteService>(); }, "Service not found"},
    };
    ServiceClientSettings s = serviceClientSettings();
    s.announcementReads = 2;
    s.readTimeout = 50ms;
    setServiceClientSettings(s);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto service = row.service();
        // Fresh in every round, so a reason left from the row before can't satisfy the check.
        std::string why;
        EXPECT_FALSE(SendServiceRequest("/w/", "d", &why));
        EXPECT_EQ(why, row.why);
    }
    std::string why;
    // Bound after the loop, because a held mailslot would make the rows above fail with this
    // reason instead of their own.
    const platform::LocalSocket other = platform::bindDatagramReader(GetRunDirectory(), Slot);
    ASSERT_TRUE(other.valid());
    EXPECT_FALSE(SendServiceRequest("/w/", "d", &why));
    EXPECT_EQ(why, "Failed to communicate with service");
}
