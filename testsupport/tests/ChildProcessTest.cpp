#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Command;
using testing_support::Exit;
using testing_support::Sink;
using namespace std::chrono_literals;

Command shell(const std::string& script) { return Command{{"/bin/sh", "-c", script}}; }

// A background loop the program starts, appending to `tick` until killed.
std::string grandchildTicking(const fs::path& tick) {
    return "(while :; do echo x >> '" + tick.string() + "'; sleep 0.02; done) & ";
}

// True when the file stops growing: whatever wrote to it has been ended.
bool stopsGrowing(const fs::path& file) {
    const std::size_t before = testing_support::readText(file).size();
    std::this_thread::sleep_for(300ms);
    return before > 0 && testing_support::readText(file).size() == before;
}

// The bound ends the whole group, a grandchild busy in the background
// included, and the result says it was stopped.
TEST(ChildProcess, TheBoundEndsTheWholeGroup) {
    testing_support::TempFolder folder;
    const fs::path tick = folder.path() / "tick";
    Command command = shell(grandchildTicking(tick) + "echo started; sleep 60");
    command.bound = 1s;
    const auto start = std::chrono::steady_clock::now();
    const Exit exit = testing_support::run(command);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(exit.stopped);
    EXPECT_EQ(exit.code, -1);
    EXPECT_EQ(exit.signal, SIGKILL);
    EXPECT_EQ(exit.out, "started\n");
    EXPECT_TRUE(stopsGrowing(tick));
}

// A program that ends by itself leaves nothing of its group running;
// likewise one still running when its object goes.
TEST(ChildProcess, NothingOfTheGroupOutlivesTheProgramOrTheObject) {
    testing_support::TempFolder folder;
    const fs::path tick = folder.path() / "tick";
    const Exit exit = testing_support::run(shell(grandchildTicking(tick) + "sleep 0.2; exit 4"));
    EXPECT_FALSE(exit.stopped);
    EXPECT_EQ(exit.code, 4);
    EXPECT_TRUE(stopsGrowing(tick));

    const fs::path tock = folder.path() / "tock";
    {
        ChildProcess running(shell(grandchildTicking(tock) + "sleep 60"));
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(stopsGrowing(tock));
}

TEST(ChildProcess, ExitCodeOrSignal) {
    struct Case {
        const char* script;
        int code;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"exit 255", 255, 0},
        {"kill -TERM $$", -1, SIGTERM},
        {"kill -SEGV $$", -1, SIGSEGV},
        {"kill -KILL $$", -1, SIGKILL},
        // Ignored or blocked here, at its default in the program.
        {"kill -INT $$; exit 0", -1, SIGINT},
        {"kill -USR1 $$; exit 0", -1, SIGUSR1},
    };
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Exit exit = testing_support::run(shell(c.script));
        EXPECT_EQ(exit.code, c.code);
        EXPECT_EQ(exit.signal, c.signal);
        EXPECT_FALSE(exit.stopped);
    }
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGINT, &before, nullptr);

    EXPECT_THROW(testing_support::run(Command{{"no-such-program-here"}}), std::runtime_error);
}

// Variables set, replaced and removed, the rest passed on; the folder, the
// input text and the two output streams each where asked.
TEST(ChildProcess, EnvironmentFolderAndStreams) {
    testing_support::TempFolder folder;
    testing_support::ScopedEnv kept("CHILD_TEST_KEPT", "kept");
    testing_support::ScopedEnv replaced("CHILD_TEST_REPLACED", "old");
    testing_support::ScopedEnv removed("CHILD_TEST_REMOVED", "there");
    Command command = shell(
        "echo \"$CHILD_TEST_KEPT|$CHILD_TEST_REPLACED|${CHILD_TEST_REMOVED-unset}|$CHILD_TEST_NEW|$(pwd)\"; "
        "cat; echo to-err >&2");
    command.environment = {{"CHILD_TEST_REPLACED", "new"}, {"CHILD_TEST_REMOVED", std::nullopt},
                           {"CHILD_TEST_NEW", "a=b c"}};
    command.folder = folder.path();
    command.input = "line one\nline two";
    const std::string expected = "kept|new|unset|a=b c|" + fs::canonical(folder.path()).string() + "\nline one\nline two";

    Exit exit = testing_support::run(command);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.out, expected);
    EXPECT_EQ(exit.err, "to-err\n");

    command.err = Sink::output();
    EXPECT_EQ(testing_support::run(command).out, expected + "to-err\n");

    // Standard output to a file, which the result holds too.
    command.out = Sink::toFile(folder.path() / "out.txt");
    command.err = Sink::null();
    command.input.reset();
    exit = testing_support::run(command);
    EXPECT_EQ(testing_support::readText(folder.path() / "out.txt"), expected.substr(0, expected.find('\n') + 1));
    EXPECT_EQ(exit.out, testing_support::readText(folder.path() / "out.txt"));
    EXPECT_EQ(exit.err, "");

    EXPECT_EQ(testing_support::environmentOf({"A=1", "B=x=y", "C="}),
              (std::map<std::string, std::optional<std::string>>{{"A", "1"}, {"B", "x=y"}, {"C", ""}}));
}

// Input kept open: written piece by piece, read back as it comes, and the
// end of input ends the program.
TEST(ChildProcess, AnOpenInputIsWrittenWhileTheProgramRuns) {
    Command command = shell("while read -r line; do echo \"got $line\"; done; echo done");
    command.inputPipe = true;
    ChildProcess program(command);
    program.write("first\n");
    EXPECT_TRUE(program.waitForOutput("got first\n"));
    program.write("second\n");
    EXPECT_TRUE(program.waitForOutput("got second\n"));
    EXPECT_FALSE(program.waitForOutput("got third", 100ms));
    program.closeInput();
    const Exit exit = program.wait();
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.out, "got first\ngot second\ndone\n");

    // Waiting with the input open ends it after the time given.
    ChildProcess waiting(command);
    const Exit stopped = waiting.wait(200ms);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.signal, SIGKILL);
    EXPECT_EQ(waiting.wait().signal, SIGKILL);  // the same end again
}

// Standard output into a pipe nobody reads: the program blocks once the
// pipe is full, until it is ended; what waits there is told.
TEST(ChildProcess, AnUnreadOutputBlocksTheProgramWhenFull) {
    Command command = shell("head -c 1000000 /dev/zero; echo done >&2");
    command.out = Sink::unread();
    ChildProcess program(command);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (program.unreadOutput() < 4096 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(program.unreadOutput(), 4096U);
    const Exit exit = program.wait(300ms);
    EXPECT_TRUE(exit.stopped) << "more than a pipe holds was written";
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, "");
    EXPECT_EQ(program.unreadOutput(), 0U) << "the pipe goes with the program";

    command.err = Sink::unread();
    EXPECT_THROW(ChildProcess{command}, std::invalid_argument) << "standard error is never left unread";
}

}  // namespace

// A child as this user tells what it saw and how it ended: by itself, with
// its exit status, or by a signal, its own or the bound's.
TEST(ForkedChild, RunsAsThisUserAndTellsHowItEnded) {
    using testing_support::ForkedChild;
    const struct {
        const char* name;
        std::function<void(const ForkedChild::Report&)> body;
        std::string report;
        int exitCode;
        int signal;
    } cases[] = {
        {"ends", [](const auto& report) { report(std::to_string(::geteuid())); }, std::to_string(::geteuid()), 0, 0},
        {"exits",
         [](const auto& report) {
             report("leaving");
             std::_Exit(3);
         },
         "leaving", 3, 0},
        {"is ended",
         [](const auto& report) {
             report("ending");
             ::raise(SIGTERM);
         },
         "ending", -1, SIGTERM},
        {"never ends",
         [](const auto& report) {
             report("started");
             for (;;) {
                 ::pause();
             }
         },
         "started", -1, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForkedChild child(c.body);
        EXPECT_EQ(child.finish(c.signal == SIGKILL ? 200ms : 20s), c.report);
        EXPECT_EQ(child.exitCode(), c.exitCode);
        EXPECT_EQ(child.signal(), c.signal);
    }
}

// A body that throws ends its child with what was thrown, whatever it is;
// nothing of the test runs on in the child: the destructors of the test's
// own objects stay the parent's.
TEST(ForkedChild, ABodyThatThrowsEndsItsChildAndSaysWhat) {
    using testing_support::ForkedChild;
    // Leaves a mark when destroyed in another process, and ends that one.
    class ParentOnly {
    public:
        explicit ParentOnly(fs::path mark) : m_mark(std::move(mark)) {}
        ~ParentOnly() {
            if (::getpid() != m_parent) {
                testing_support::writeText(m_mark, "destroyed in the child");
                std::_Exit(99);
            }
        }
        ParentOnly(const ParentOnly&) = delete;
        ParentOnly& operator=(const ParentOnly&) = delete;

    private:
        pid_t m_parent = ::getpid();
        fs::path m_mark;
    };
    const struct {
        const char* name;
        std::function<void(const ForkedChild::Report&)> body;
        std::string report;
    } cases[] = {
        {"a standard exception",
         [](const auto& report) {
             report("started");
             throw std::runtime_error("no such folder");
         },
         "started\nthe body threw std::runtime_error: no such folder"},
        {"an int", [](const auto&) { throw 7; }, "the body threw int"},
    };
    testing_support::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mark = folder.path() / "mark";
        const ParentOnly fixture(mark);
        ForkedChild child(c.body);
        EXPECT_EQ(child.finish(5s), c.report);
        EXPECT_EQ(child.exitCode(), ForkedChild::BodyThrew);
        EXPECT_FALSE(fs::exists(mark));
    }
}

TEST(OtherUserChild, RunsAsAnotherUserAndEndsWithinItsBound) {
    if (::geteuid() != 0) {
        EXPECT_THROW(testing_support::OtherUserChild([](const auto&) {}), std::runtime_error);
        GTEST_SKIP() << "only root can run a child as another user";
    }
    testing_support::OtherUserChild child([](const auto& report) {
        report(std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " + std::to_string(::getegid()) +
               " " + std::to_string(::getgroups(0, nullptr)));
    });
    EXPECT_EQ(child.finish(), "65534 65534 65534 0");
    // A body that never ends is killed when the bound runs out, its report kept.
    testing_support::OtherUserChild stuck([](const auto& report) {
        report("started");
        for (;;) {
            ::pause();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stuck.finish(200ms), "started");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A stranger that holds something while the test acts: its report is
// awaited while it goes on, and kept for the end.
TEST(OtherUserChild, AReportIsAwaitedWhileTheBodyGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    testing_support::OtherUserChild holding([](const auto& report) {
        report("hold");
        report("ing");
        for (;;) {
            ::pause();
        }
    });
    EXPECT_TRUE(holding.awaitReport("holding", 10s));
    EXPECT_FALSE(holding.awaitReport("never said", 100ms));
    EXPECT_EQ(holding.finish(100ms), "holding");
    testing_support::OtherUserChild ended([](const auto& report) { report("done"); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ended.awaitReport("never said", 10s)) << "the body ended";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(ended.finish(), "done");
}
