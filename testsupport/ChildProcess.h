#pragma once

// Programs started by tests: one way to give them arguments, environment,
// folder and standard streams, to bound how long they run, and to end
// everything they started.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/TestSupport.h"

namespace testing_support {

// Where standard output or standard error goes.
struct Sink {
    enum class To { Capture, File, Null, Inherit, Output, Unread };
    To to = To::Capture;  // Capture: kept for the result
    std::filesystem::path file;

    static Sink toFile(std::filesystem::path path) { return {To::File, std::move(path)}; }  // replaced
    static Sink null() { return {To::Null, {}}; }
    static Sink inherit() { return {To::Inherit, {}}; }  // the test's own stream
    static Sink output() { return {To::Output, {}}; }    // standard error only: with standard output
    // Standard output only: a pipe nobody reads, so writes block once it is
    // full (ChildProcess::unreadOutput tells how much waits there). It holds
    // `capacity` bytes when given (a page or a power of two of pages), else
    // what the system gives a pipe.
    static Sink unread(std::size_t capacity = 0) { return {To::Unread, {}, capacity}; }
    std::size_t capacity = 0;
};

struct Command {
    Command() = default;
    explicit Command(std::vector<std::string> programAndArguments) : arguments(std::move(programAndArguments)) {}

    // The program first; a name without a '/' is looked for in PATH.
    std::vector<std::string> arguments;
    // Set, or unset where nullopt; the rest of the test's environment stays.
    std::map<std::string, std::optional<std::string>> environment;
    // The working folder (a relative program path is taken from there);
    // empty for the test's own.
    std::filesystem::path folder;
    // Standard input: the text, or /dev/null for nullopt; with `inputPipe`
    // instead a pipe that takes ChildProcess::write until closeInput.
    std::optional<std::string> input;
    bool inputPipe = false;
    Sink out;
    Sink err;
    // From the start; then the program and everything else in its process
    // group are killed.
    std::chrono::milliseconds bound = std::chrono::minutes(5);
};

struct Exit {
    pid_t pid = -1;
    int code = -1;          // the exit status; -1 when ended by a signal
    int signal = 0;         // the signal that ended it, or 0
    bool stopped = false;   // ended from here: the bound ran out, or stop()
    std::string out;        // standard output and error when captured (or in a file)
    std::string err;
};

// "NAME=value" entries as environment changes.
std::map<std::string, std::optional<std::string>> environmentOf(const std::vector<std::string>& entries);

// A started program, in a process group of its own, with no signal blocked
// or ignored. Whatever is left of its group when it ends, or when the
// object goes while it runs, is killed, so nothing a test starts outlives
// it (a process that made a group of its own excepted).
class ChildProcess {
public:
    // std::runtime_error when the program cannot be started.
    explicit ChildProcess(const Command& command);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Standard output (or error) so far, when captured or in a file.
    std::string output() const;
    std::string errors() const;

    // Writes to the open standard input; std::runtime_error when it cannot.
    void write(const std::string& text);
    void closeInput();
    // To the program itself, not to its group.
    void signal(int number) const;

    // The bytes waiting in an unread standard output (Sink::unread).
    std::size_t unreadOutput() const;
    // Reads the unread standard output until the program and all it started
    // closed it, or `within` runs out: what was read.
    std::string readUnread(std::chrono::milliseconds within = std::chrono::seconds(20));

    // Waits until standard output holds the text (true), the program ends
    // or `within` runs out (false).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds within = std::chrono::seconds(20));
    // Waits for the end, at most until the bound (or `within` from now,
    // when sooner); the group is ended either way.
    Exit wait();
    Exit wait(std::chrono::milliseconds within);
    // Ends the group now, unless the program has ended by itself.
    Exit stop();

private:
    bool ended() const;
    void closeUnread();
    Exit waitUntil(std::chrono::steady_clock::time_point deadline);
    Exit finish(bool stopped);

    TempFolder m_folder;  // captured streams and the input text
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_unread = -1;  // the reading end of an unread standard output
    std::chrono::steady_clock::time_point m_deadline;
    std::optional<Exit> m_exit;
};

// Starts the program and waits for its end.
Exit run(const Command& command);

// A forked copy of the test that runs the body, for what another process
// can do: one short of memory, one whose file system fails, one of several
// at once. The body tells what it saw through `report`, as often as it
// likes; the child ends with 0 after it (it may end sooner, with
// std::_Exit, or be ended by a signal). A body that throws ends it with
// BodyThrew, the last report (on a line of its own) naming what was thrown:
// "the body threw std::runtime_error: <what>", "the body threw int"; nothing
// else of the test runs in the child. With As::OtherUser the body runs as
// another local user (user and group 65534, no supplementary groups), for
// what a stranger on the same system can do; only root can change user:
// the constructor throws std::runtime_error otherwise (skip first).
class ForkedChild {
public:
    enum class As { ThisUser, OtherUser };
    static constexpr int BodyThrew = 125;
    using Report = std::function<void(const std::string&)>;
    explicit ForkedChild(const std::function<void(const Report& report)>& body, As as = As::ThisUser);
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // Waits until the body has reported the text (true) while it goes on,
    // for a stranger that must hold something while the test acts; false
    // when the body ended or `within` ran out first. What was read stays
    // part of finish's report.
    bool awaitReport(const std::string& text, std::chrono::milliseconds within = std::chrono::seconds(20));
    // What awaitReport has read so far.
    const std::string& reported() const { return m_read; }

    // What the body reported, once it ended or `within` ran out; the child is
    // killed then and reaped. "failed to change user" when it could not.
    std::string finish(std::chrono::milliseconds within = std::chrono::seconds(20));

    // How the child ended, once finished: its exit status, or -1 when a
    // signal ended it; that signal, or 0 (SIGKILL when finish ended it).
    int exitCode() const;
    int signal() const;

private:
    pid_t m_pid = -1;
    int m_report = -1;
    int m_status = -1;  // as waitpid gives it; -1 until reaped
    std::string m_read;
};

// How a forked child ended: what it reported, its exit status (-1 when a
// signal ended it) and that signal (0 when none).
struct ForkedEnd {
    std::string report;
    int exitCode = -1;
    int signal = 0;
};

// `count` forked children as this user, for processes that work at once:
// each runs the body with its index once all of them are there. How each
// ended, in order, once all did or `within` ran out.
std::vector<ForkedEnd> forkAtOnce(int count, const std::function<void(int index, const ForkedChild::Report&)>& body,
                                  std::chrono::milliseconds within = std::chrono::minutes(2));

// The forked child as another local user, for what a stranger can do.
class OtherUserChild : public ForkedChild {
public:
    explicit OtherUserChild(const std::function<void(const Report& report)>& body) : ForkedChild(body, As::OtherUser) {}
};

// Two local accounts (not root) whose primary group is the same, for a
// team that shares a folder: their user ids and that group; nullopt when
// the system has no such pair.
struct Teammates {
    uid_t first;
    uid_t second;
    gid_t group;
};
std::optional<Teammates> findTeammates();

// Makes the calling process (a forked child of root) the account of uid,
// with its groups and the umask: false when it cannot.
bool becomeAccount(uid_t uid, mode_t mask);

// "rw", "r-", "--" as the account may read and write the file, ACLs
// included (a forked child of root that becomes it).
std::string accessOfAccount(uid_t uid, const std::filesystem::path& file);

// Why a test of a team cannot run here (not root, no two accounts that
// share a primary group), or empty with the team set.
std::string teamOrWhyNot(Teammates& team);

// Binds an abstract AF_UNIX name, as any local user can, and listens on it
// for SOCK_STREAM: the descriptor, or -1 when the name is taken.
int bindAbstractName(const std::string& name, int type);

}  // namespace testing_support
