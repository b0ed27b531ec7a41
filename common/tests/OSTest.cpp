/*
 * Runs the KV::OS wrappers against real events, threads, message queues, a shared library and UUID
 * texts, and pins the result code of refused and timed-out calls. The order of calls inside a test
 * matters: an object is first used before it is created, started or loaded, then in its working
 * state, then set up a second time to be refused. The event test also logs to a file, because the
 * refusals must appear there by name. In the message tests either a worker thread or the test's
 * own thread is the receiver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/Logger.h"
#include "common/OS.h"
#include "testsupport/TestSupport.h"

using namespace KV;
using namespace KV::OS;

TEST(OS, ResultSeverity) {
    EXPECT_TRUE(succeeded(Success));
    for (Result code : {GeneralFailure, InvalidArgument, ConversionFailed, SystemCallFailed, AlreadyLoaded, TimeOut,
                        InvalidState, LoadFailed}) {
        EXPECT_TRUE(failed(code)) << std::hex << code;
        // The severity is held in the top two bits, and both are set for a failure.
        EXPECT_EQ(severity(code), 0xC0000000u);
    }
    // Values between the two exist: 0x40000000 neither failed nor succeeded, so a caller cannot
    // replace one test with the negation of the other.
    EXPECT_FALSE(failed(0x40000000u));
    EXPECT_FALSE(succeeded(0x40000000u));
    // The difference is taken modulo 2^32 and survives a wrap of the counter: 0x10 ticks up to the
    // wrap and 0x10 after it make 0x20.
    EXPECT_EQ(tickDifference(0xFFFFFFF0u, 0x10u), 0x20u);
}

TEST(OS, EventsReportStateAndTimeOut) {
    testing_support::TempFolder folder;
    Log::RollingOutputToFile::open((folder.path() / "os.log").wstring());
    Event e;
    EXPECT_EQ(e.Wait(0), InvalidState);
    EXPECT_EQ(e.Signal(), InvalidState);
    EXPECT_EQ(e.Reset(), InvalidState);
    EXPECT_FALSE(e.isSignalled());

    // The first argument selects manual reset, the second the initial state.
    ASSERT_EQ(e.Create(true, false), Success);
    EXPECT_EQ(e.Create(true, false), InvalidState);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(30), TimeOut);
    // Only a lower bound is checked, as a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(e.Signal(), Success);
    EXPECT_EQ(e.Wait(0), Success);
    EXPECT_TRUE(e.isSignalled());  // manual reset: stays signalled
    EXPECT_EQ(e.Reset(), Success);
    EXPECT_FALSE(e.isSignalled());

    Event automatic;
    ASSERT_EQ(automatic.Create(false, true), Success);
    EXPECT_EQ(automatic.Wait(0), Success);
    EXPECT_EQ(automatic.Wait(0), TimeOut);  // the wait took it

    // Neither event is signalled at this point: the first was reset and the second was consumed by
    // its last successful wait. The joint wait must therefore time out.
    const Event* both[] = {&e, &automatic};
    std::uint32_t index = 99;
    EXPECT_EQ(waitForAny(both, 2, 10, &index), TimeOut);
    // No ordering between the threads is needed. If the signal comes before the wait starts, the
    // event keeps it until the wait takes it. The index is the position in the array, so 1 means
    // the automatic event.
    std::thread signaller([&] { automatic.Signal(); });
    EXPECT_EQ(waitForAny(both, 2, Infinite, &index), Success);
    EXPECT_EQ(index, 1u);
    signaller.join();
    // A wait needs at least one object, and 65 is already too many. The same counts give a
    // different code in the handle form below.
    EXPECT_EQ(waitForAny(both, 0, 0), InvalidArgument);
    EXPECT_EQ(waitForAny(both, 65, 0), InvalidArgument);
    // The handle form reports a refused wait as a general failure.
    const Handle handles[] = {e.handle(), Handle()};
    EXPECT_EQ(waitForAny(handles, 0, 0), GeneralFailure);
    EXPECT_EQ(waitForAny(handles, 65, 0), GeneralFailure);
    EXPECT_EQ(waitForAny(handles, 2, 0, &index), GeneralFailure);
    EXPECT_EQ(waitForAny(handles, 2, 0), GeneralFailure);  // not success without an index place
    // The log is closed before its file is read back, so nothing is still pending.
    Log::RollingOutputToFile::close();

    std::ifstream in(folder.path() / "os.log");
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(log.find("ERR"), std::string::npos);
    EXPECT_NE(log.find("KV::OS::Event::Wait: InvalidState"), std::string::npos);
    EXPECT_NE(log.find("KV::OS::Event::Reset: InvalidState"), std::string::npos);
    EXPECT_NE(log.find("KV::OS::Event::Create: InvalidState"), std::string::npos);
}

namespace {
// Collects messages until asked to stop.
class Collector : public Thread {
public:
    // Ends on the stop message or as soon as getMessage reports anything but Success. The first
    // message argument is added up, so the test can tell which messages were handled.
    std::uint32_t run() override {
        std::uint32_t msg = 0;
        std::uintptr_t w = 0;
        while (getMessage(&msg, &w, nullptr) == Success && msg != StopMessage) {
            sum += w;
        }
        return 7;
    }
    // Written by the worker and read by the test thread, hence atomic.
    std::atomic<std::uintptr_t> sum{0};
};
}  // namespace

TEST(OS, ThreadsStartTakeMessagesAndStop) {
    Collector t;
    EXPECT_EQ(t.postMessage(0x8001, 1, 0), InvalidState);
    EXPECT_EQ(t.suspend(), InvalidState);
    EXPECT_EQ(t.resume(), InvalidState);
    EXPECT_EQ(t.requestStop(), InvalidState);  // never started: nothing to wait for

    ASSERT_EQ(t.start(), Success);
    EXPECT_NE(t.threadId(), 0u);
    EXPECT_EQ(t.start(), InvalidState);
    // Posting must work as soon as start has returned, so the queue has to exist by then.
    EXPECT_EQ(t.postMessage(0x8001, 5, 0), Success);
    EXPECT_EQ(t.postMessage(0x8001, 6, 0), Success);
    // Fetched while the thread is running, so that its end can still be checked with a zero wait
    // after stop.
    const Handle handle = t.handle();
    EXPECT_EQ(t.stop(2000), Success);
    EXPECT_EQ(waitForAny(&handle, 1, 0), Success);  // ended
    // 5 + 6: both messages were queued ahead of the stop request and had to be handled before it.
    EXPECT_EQ(t.sum, 11u);
    EXPECT_FALSE(postThreadMessage(t.threadId(), 0x8001, 0, 0));  // queue gone with the thread

    // Started suspended: runs only after resume.
    Collector suspended;
    ASSERT_EQ(suspended.start(CreateSuspended), Success);
    // The thread has not run yet and has no message queue, so the post is refused rather than kept
    // for later.
    EXPECT_EQ(suspended.postMessage(0x8001, 1, 0), InvalidState);
    EXPECT_EQ(suspended.suspend(), SystemCallFailed);
    EXPECT_EQ(suspended.resume(), Success);
    // Stopping directly after resume must also work, even if the thread has barely begun to run.
    EXPECT_EQ(suspended.stop(2000), Success);
}

TEST(OS, WaitForMessageDropsLowMessagesAndTimesOut) {
    const std::uint32_t self = currentThreadId();
    std::uint32_t msg = 0;
    EXPECT_EQ(waitForMessage(&msg, 10), TimeOut);
    // On a time-out the message is still set, to the timer message, so callers have to look at the
    // result and not only at the message.
    EXPECT_EQ(msg, TimerMessage);
    ASSERT_TRUE(postThreadMessage(self, 0x0400, 0, 0));
    ASSERT_TRUE(postThreadMessage(self, 0x8000, 0, 0));
    ASSERT_TRUE(postThreadMessage(self, 0x8001, 0, 0));
    // The three messages were posted in ascending order, and the wait skips 0x0400 and 0x8000
    // before it returns the third. 0x8000 itself still counts as low.
    EXPECT_EQ(waitForMessage(&msg, 1000), Success);
    EXPECT_EQ(msg, 0x8001u);
    ASSERT_TRUE(postThreadMessage(self, QuitMessage, 0, 0));
    // A quit message is reported as a failure, which is also what would end the loop in
    // Collector::run.
    EXPECT_EQ(getMessage(&msg, nullptr, nullptr), SystemCallFailed);
}

TEST(OS, LibrariesPathsAndUuids) {
    Library lib;
    EXPECT_EQ(lib.getProcAddress("cos"), nullptr);
    EXPECT_EQ(lib.load(L"/nonexistent/libnothing.so"), LoadFailed);
    // The name is that of the C math library on Linux with glibc; the test needs it to be present.
    ASSERT_EQ(lib.load(L"libm.so.6"), Success);
    EXPECT_EQ(lib.load(L"libm.so.6"), AlreadyLoaded);
    EXPECT_NE(lib.getProcAddress("cos"), nullptr);
    lib.unload();
    EXPECT_EQ(lib.getProcAddress("cos"), nullptr);

    EXPECT_TRUE(fileExists(L"/"));
    EXPECT_FALSE(fileExists(L"/nonexistent/x"));
    // appendBackslash gets no size, so the caller must leave room for one more character and the
    // terminator.
    wchar_t text[8] = L"a";
    appendBackslash(text);
    EXPECT_STREQ(text, L"a\\");
    // A drive letter with a colon is enough, even without a backslash after it.
    EXPECT_TRUE(isAbsolutePath(L"C:x"));
    EXPECT_TRUE(isAbsolutePath(L"\\x"));
    EXPECT_FALSE(isAbsolutePath(L"x"));
    EXPECT_FALSE(isAbsolutePath(nullptr));

    const Uuid parsed("6B29FC40-CA47-1067-B31D-00DD010662DA");
    // 36 characters and the terminator. The wide form below also takes a count of characters, so
    // sizeof would be wrong there.
    char narrow[37];
    ASSERT_EQ(parsed.toString(narrow, sizeof narrow), Success);
    EXPECT_STREQ(narrow, "6b29fc40-ca47-1067-b31d-00dd010662da");
    wchar_t wide[37];
    ASSERT_EQ(parsed.toString(wide, 37), Success);
    EXPECT_TRUE(Uuid(wide) == parsed);
    EXPECT_EQ(parsed.toString(narrow, 36), InvalidArgument);  // too small: refused, not overrun
    EXPECT_EQ(parsed.toString(static_cast<char*>(nullptr), 37), InvalidArgument);
    // Only the plain form with hyphens is accepted: the others are empty, lack the hyphens, have
    // braces, or end in an X that is no hex digit.
    for (const char* bad : {"", "6B29FC40CA471067B31D00DD010662DA", "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
                            "6B29FC40-CA47-1067-B31D-00DD010662DX"}) {
        try {
            Uuid u(bad);
            ADD_FAILURE() << bad;
        } catch (const KV::Exception& e) {
            EXPECT_EQ(static_cast<Result>(e.code), InvalidArgument);
            EXPECT_STREQ(e.text, L"");
        }
    }
    // The argument 1 asks for a new value, so two such objects differ. The argument 0 gives the
    // all-zero one, as the last check shows.
    const Uuid a(1);
    const Uuid b(1);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == Uuid(0));
    Uuid copy;
    copy = a;
    EXPECT_TRUE(copy == a);
    EXPECT_FALSE(copy.localOnly());
    ASSERT_EQ(Uuid(0).toString(narrow, sizeof narrow), Success);
    EXPECT_STREQ(narrow, "00000000-0000-0000-0000-000000000000");
}
