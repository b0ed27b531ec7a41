/*
 * Runs programs and forked copies of the test under a time limit and collects what they leave
 * behind. ChildProcess spawns a command in a process group of its own with its streams sent to
 * files, pipes or /dev/null; each way to an end goes through finish(), which kills the group,
 * reaps the program and stores the result. ForkedChild runs a function in a forked copy that
 * reports over a pipe, and forkAtOnce releases several of them together. The rest finds accounts,
 * takes on their identity in such a child and binds abstract sockets.
 */
#include "testsupport/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Splits at the first equals sign, so "A=b=c" sets A to "b=c". An entry without one sets the
// variable to an empty value; it does not remove it. Of two entries with the same name the later
// wins.
std::map<std::string, std::optional<std::string>> environmentOf(const std::vector<std::string>& entries) {
    std::map<std::string, std::optional<std::string>> changes;
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        changes[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    return changes;
}

namespace {

// Appends what comes from fd until its end or the deadline.
void readToEnd(int fd, std::string& into, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that a remainder below one millisecond does not become a zero wait before
        // the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // Past the deadline the wait is zero, not skipped: what already lies in the pipe is still
        // read, and the function returns once nothing is waiting.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the stream: every copy of the writing end is closed.
        if (n <= 0) {
            return;
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

// Builds the null-terminated list that exec-style calls take. The pointers lead into the given
// strings, which must outlive the list and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// Starts from this process's environment, leaves out each name found in the changes and then adds
// those that have a value; a name without a value is thereby removed. With A=0, B=2 and C=3 here,
// setting A to 1 and B to nothing gives C=3 and A=1.
std::vector<std::string> environmentFor(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (changes.count(variable.substr(0, variable.find('='))) == 0) {
            variables.push_back(variable);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables.push_back(name + "=" + *value);
        }
    }
    return variables;
}

// The file a captured stream goes to, the given one or /dev/null; empty
// otherwise.
fs::path fileOf(const Sink& sink, const fs::path& captured) {
    switch (sink.to) {
        case Sink::To::Capture:
            return captured;
        case Sink::To::File:
            // Absolute, because output() and errors() open it again later, when the test may have
            // changed its working folder.
            return fs::absolute(sink.file);
        case Sink::To::Null:
            return "/dev/null";
        default:
            // The empty path tells openOutput to add no action, and output() and errors() to give
            // an empty string.
            return {};
    }
}

// Owns the spawn settings, so that they are released when the constructor using them throws.
// Copying is disabled because two owners would destroy the same settings twice.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void openOutput(int fd, const fs::path& file) {
        if (!file.empty()) {
            posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

// The initialisers use m_folder, so it has to be declared ahead of m_out and m_err in the class.
ChildProcess::ChildProcess(const Command& command)
    : m_out(fileOf(command.out, m_folder.path() / "out")), m_err(fileOf(command.err, m_folder.path() / "err")) {
    if (command.arguments.empty() || command.out.to == Sink::To::Output || command.err.to == Sink::To::Unread) {
        throw std::invalid_argument("no program, standard output sent to itself, or standard error unread");
    }
    SpawnSetup setup;
    int pipeEnds[2] = {-1, -1};
    if (command.inputPipe) {
        // Close-on-exec keeps both ends out of the started program, while the copy dup2 makes on
        // descriptor 0 stays open. If the program inherited the writing end, it would never see
        // the end of its own input.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for the program's input");
        }
        posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[0], 0);
    } else if (command.input) {
        writeText(m_folder.path() / "in", *command.input);
        posix_spawn_file_actions_addopen(&setup.actions, 0, (m_folder.path() / "in").c_str(), O_RDONLY, 0);
    } else {
        // Without any input given, the program reads an immediate end and not the test runner's
        // own input.
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    int outputEnds[2] = {-1, -1};
    if (command.out.to == Sink::To::Unread) {
        // The kernel may round a pipe size up, and the call returns the size it set. The
        // comparison therefore accepts only sizes that are met exactly: with pages of 4096 bytes,
        // 4096 passes, while 5000 becomes 8192 and throws.
        const int capacity = static_cast<int>(command.out.capacity);
        if (::pipe2(outputEnds, O_CLOEXEC) != 0 ||
            (capacity != 0 && ::fcntl(outputEnds[0], F_SETPIPE_SZ, capacity) != capacity)) {
            // Plain descriptors have no owner yet, so they are closed by hand; -1 marks those that
            // were not opened.
            for (const int end : {pipeEnds[0], pipeEnds[1], outputEnds[0], outputEnds[1]}) {
                if (end >= 0) {
                    ::close(end);
                }
            }
            throw std::runtime_error("no pipe for the program's output");
        }
        posix_spawn_file_actions_adddup2(&setup.actions, outputEnds[1], 1);
        // The test keeps the reading end and takes nothing from it until readUnread(), so the
        // program blocks in its writes once the pipe is full.
        m_unread = outputEnds[0];
    }
    setup.openOutput(1, m_out);
    // File actions run in the order they were added, so descriptor 1 must have its target before 2
    // becomes a copy of it.
    if (command.err.to == Sink::To::Output) {
        posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    } else {
        setup.openOutput(2, m_err);
    }
    // The change of folder is the last action and still comes before the program is looked up, so
    // a relative program path with a slash in it counts from the new folder.
    const std::string folder = command.folder.empty() ? std::string() : fs::absolute(command.folder).string();
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
    }
    // Its own group, so that it and all it starts can be ended together;
    // signals at their defaults whatever the test runner ignores or blocks.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own process id; finish() relies on this
    // when it kills -m_pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);

    // Copies, because the argument lists need writable characters and the command is const.
    std::vector<std::string> arguments = command.arguments;
    std::vector<std::string> variables = environmentFor(command.environment);
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(variables);
    // The clock starts before the spawn, so the time it takes to start counts against the bound.
    m_deadline = Clock::now() + command.bound;
    // The error number is the return value; errno is not used here.
    const int failed = ::posix_spawnp(&m_pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (command.inputPipe) {
        ::close(pipeEnds[0]);
        // The program's end was closed just before, which leaves the program and its children as
        // the holders of the reading end.
        m_input = pipeEnds[1];
    }
    if (outputEnds[1] >= 0) {
        ::close(outputEnds[1]);
    }
    // A constructor that throws gets no destructor call, so the pipe ends already held are closed
    // here.
    if (failed != 0) {
        closeInput();
        closeUnread();
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
    }
}

// finish() closes the input on every way to an end.
ChildProcess::~ChildProcess() {
    // Once m_exit is set the process has been reaped, and its id must not be signalled again.
    if (!m_exit) {
        stop();
    }
}

// Reads the file afresh on each call, so while the program runs it gives what has been written so
// far.
std::string ChildProcess::output() const { return m_out.empty() ? std::string() : readText(m_out); }

std::string ChildProcess::errors() const { return m_err.empty() ? std::string() : readText(m_err); }

// Blocks while the pipe is full and carries on after partial writes. With no input pipe, or after
// closeInput(), any text but an empty one throws.
void ChildProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (m_input >= 0 && done < text.size()) {
        const ssize_t written = ::write(m_input, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (done < text.size()) {
        throw std::runtime_error("cannot write to the program");
    }
}

// Gives the program the end of its input. The reset to -1 makes a second call harmless, which
// finish() needs after a test has closed the input itself.
void ChildProcess::closeInput() {
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
}

void ChildProcess::closeUnread() {
    if (m_unread >= 0) {
        ::close(m_unread);
        m_unread = -1;
    }
}

// Asks how many bytes wait in the pipe without taking them, so the program stays blocked if it
// was. Gives 0 when the output does not go to an unread pipe.
std::size_t ChildProcess::unreadOutput() const {
    int waiting = 0;
    return m_unread >= 0 && ::ioctl(m_unread, FIONREAD, &waiting) == 0 ? static_cast<std::size_t>(waiting) : 0;
}

// Takes bytes out of the pipe and so lets a blocked program continue; returns at the end of the
// output or when the time is up.
std::string ChildProcess::readUnread(std::chrono::milliseconds within) {
    std::string read;
    if (m_unread >= 0) {
        readToEnd(m_unread, read, Clock::now() + within);
    }
    return read;
}

// Reaches the program alone, not its group. After the end it does nothing, since the id may by
// then belong to another process.
void ChildProcess::signal(int number) const {
    if (!m_exit) {
        ::kill(m_pid, number);
    }
}

bool ChildProcess::ended() const {
    // Zeroed, because waitid also returns 0 when the program still runs; only a filled-in process
    // id tells the two apart. WNOWAIT leaves the program to be reaped by finish().
    siginfo_t info{};
    return m_exit || (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      info.si_pid == m_pid);
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (output().find(text) == std::string::npos) {
        // The end is looked for after the output was read, so something may have been written in
        // between; hence the second look below.
        if (ended() || Clock::now() >= deadline) {
            // What it wrote just before its end counts.
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Exit ChildProcess::wait() { return waitUntil(m_deadline); }

// Can shorten the bound but not extend it: with 3 seconds left, waiting for 5 ends after 3. A
// program still running at that point is killed, not left to go on.
Exit ChildProcess::wait(std::chrono::milliseconds within) {
    return waitUntil(std::min(m_deadline, Clock::now() + within));
}

Exit ChildProcess::waitUntil(std::chrono::steady_clock::time_point deadline) {
    // A finished program keeps its first result, so waiting again or stopping afterwards gives the
    // same Exit.
    if (m_exit) {
        return *m_exit;
    }
    // Doubles from 1 up to 20 milliseconds: short programs are noticed at once, long ones cost few
    // wake-ups.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Not reaped yet: while the program stays a zombie its id names
        // its group and no other.
        siginfo_t info{};
        const int waited = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (waited == 0 && info.si_pid == m_pid) {
            return finish(false);
        }
        if (waited != 0 && errno != EINTR) {
            throw std::runtime_error(std::string("cannot wait for the program: ") + std::strerror(errno));
        }
        // Checked after the look at the program, so one that had already ended by then is not
        // reported as stopped, even with no time left.
        if (Clock::now() >= deadline) {
            return finish(true);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// A program that ended by itself before this call is not marked as stopped, though its group is
// still killed.
Exit ChildProcess::stop() { return m_exit ? *m_exit : finish(!ended()); }

Exit ChildProcess::finish(bool stopped) {
    ::kill(-m_pid, SIGKILL);
    // The group was killed before this wait on purpose: until the program is reaped its id cannot
    // be reused, so the signal reaches only its own group. That also ends processes it left
    // running, while the status of a program that had already ended stays as it was.
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeInput();
    closeUnread();
    Exit result;
    result.pid = m_pid;
    // A program ended by a signal has code -1 and the signal's number; one that exited has its
    // code and signal 0.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.stopped = stopped;
    // Read after the group was killed and the program reaped, so its last output is included.
    result.out = output();
    result.err = errors();
    m_exit = result;
    return result;
}

// The temporary lives until wait() has returned, and the Exit is a copy that does not depend on
// its folder.
Exit run(const Command& command) { return ChildProcess(command).wait(); }

namespace {

std::string demangled(const char* name) {
    int status = -1;
    // The demangled name is allocated with malloc, so it is released with free and not delete.
    const std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                          std::free);
    // A name that cannot be demangled is given as it is.
    return status == 0 && readable ? readable.get() : name;
}

// Inside a catch: the exception's type, and its what() when it has one.
std::string whatWasThrown() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string text = "the body threw " + (type != nullptr ? demangled(type->name()) : std::string("something"));
    try {
        // Throws the current exception again to sort it by type; what does not derive from
        // std::exception adds no message.
        throw;
    } catch (const std::exception& e) {
        text += std::string(": ") + e.what();
    } catch (...) {
    }
    return text;
}

}  // namespace

ForkedChild::ForkedChild(const std::function<void(const Report& report)>& body, As as) {
    // Checked before the fork, so the test gets an exception and not a child that fails.
    if (as == As::OtherUser && ::geteuid() != 0) {
        throw std::runtime_error("only root can run a child as another user");
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("no pipe: ") + std::strerror(errno));
    }
    m_pid = ::fork();
    if (m_pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (m_pid == 0) {
        ::close(ends[0]);
        constexpr id_t Nobody = 65534;
        // Groups go first and the user id last, because a process that has given up root may no
        // longer change its groups.
        if (as == As::OtherUser && (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
                                    ::setresuid(Nobody, Nobody, Nobody) != 0)) {
            const char failed[] = "failed to change user";
            // One less than the array's size, to leave out the terminating zero.
            [[maybe_unused]] const ssize_t n = ::write(ends[1], failed, sizeof failed - 1);
            ::_exit(1);
        }
        bool reported = false;
        const Report report = [&](const std::string& text) {
            // Remembers whether any text went out, so that a message about an exception starts on
            // a new line after it.
            reported = reported || !text.empty();
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
                if (n < 0 && errno != EINTR) {
                    break;
                }
                // An interrupted write counts as nothing written and is tried again from the same
                // place.
                done += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
        };
        // What the body throws ends here: unwound further, it would run the
        // test's destructors and the rest of the test binary in this copy.
        // No exit handlers either: they belong to the test.
        try {
            body(report);
        } catch (...) {
            // A body that reports "a" and then throws std::runtime_error("b") leaves "a", a line
            // break and "the body threw std::runtime_error: b".
            report((reported ? "\n" : "") + whatWasThrown());
            ::_exit(BodyThrew);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    // The parent's copy of the writing end is closed by now; otherwise reading the report would
    // not end when the child does.
    m_report = ends[0];
}

// Kills a child that still runs; after an earlier finish() there is nothing left to do.
ForkedChild::~ForkedChild() { finish(std::chrono::milliseconds(0)); }

// Collects the report in m_read until the text appears, which may span several reads. What was
// read stays there, so finish() still returns the whole report.
bool ForkedChild::awaitReport(const std::string& text, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (m_read.find(text) == std::string::npos && m_report >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{m_report, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ready > 0 ? ::read(m_report, buffer, sizeof buffer) : 0;
        // The child closed its end; the text may still have come with an earlier read, so the last
        // line decides.
        if (ready > 0 && n <= 0) {
            break;
        }
        m_read.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    return m_read.find(text) != std::string::npos;
}

// Waits for the child by reading until its pipe closes or the time is up, and then kills it if
// need be. The result begins with what awaitReport() had already read; a second call returns an
// empty string.
std::string ForkedChild::finish(std::chrono::milliseconds within) {
    std::string report = std::exchange(m_read, {});
    if (m_report >= 0) {
        readToEnd(m_report, report, Clock::now() + within);
        ::close(m_report);
        m_report = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Reaping after the kill fills m_status for exitCode() and signal(); a child that had
        // exited before keeps its own code.
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    return report;
}

// Gives -1 until finish() has stored a status, and also when a signal ended the child.
int ForkedChild::exitCode() const { return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

int ForkedChild::signal() const { return m_status >= 0 && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

std::vector<ForkedEnd> forkAtOnce(int count, const std::function<void(int, const ForkedChild::Report&)>& body,
                                  std::chrono::milliseconds within) {
    // Nothing is ever written to this pipe; its closing is the starting signal.
    int start[2];
    if (::pipe2(start, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("no pipe: ") + std::strerror(errno));
    }
    std::vector<std::unique_ptr<ForkedChild>> children;
    try {
        for (int index = 0; index < count; ++index) {
            children.push_back(std::make_unique<ForkedChild>([&, index](const ForkedChild::Report& report) {
                // All begin when the start pipe closes.
                ::close(start[1]);
                char byte = 0;
                // Blocks until no writing end is open any more, then returns 0. Each child closes
                // its inherited copy first, since one copy left open would hold all of them back.
                while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
                }
                ::close(start[0]);
                body(index, report);
            }));
        }
    } catch (...) {
        ::close(start[0]);
        ::close(start[1]);
        // The children started so far are killed by their destructors as the vector goes.
        throw;
    }
    ::close(start[0]);
    ::close(start[1]);
    // One deadline for all: with 10 seconds and a first child that takes 4, the second has 6 left.
    // A child reached after the deadline still has its waiting report read before it is killed.
    const auto deadline = Clock::now() + within;
    std::vector<ForkedEnd> ends;
    for (const auto& child : children) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        std::string report = child->finish(std::max(left, std::chrono::milliseconds(0)));
        ends.push_back({std::move(report), child->exitCode(), child->signal()});
    }
    return ends;
}

// Remembers the first account seen for each primary group and stops at the first other user id
// with the same group. Accounts 1000, 1001 and 1002 with groups 100, 200 and 100 give 1000 and
// 1002 in group 100.
std::optional<Teammates> findTeammates() {
    std::map<gid_t, uid_t> seen;
    std::optional<Teammates> found;
    ::setpwent();
    while (const struct passwd* entry = ::getpwent()) {
        // Root and its group are left out, since root passes the permission checks this pair is
        // meant to meet.
        if (entry->pw_uid == 0 || entry->pw_gid == 0) {
            continue;
        }
        const auto [at, added] = seen.emplace(entry->pw_gid, entry->pw_uid);
        // Two names for one user id are not two accounts here.
        if (!added && at->second != entry->pw_uid) {
            found = Teammates{at->second, entry->pw_uid, entry->pw_gid};
            break;
        }
    }
    ::endpwent();
    return found;
}

// Replaces the ids of the whole process for good, so call it in a forked child. It can fail with
// the groups already changed, and the child should then end.
bool becomeAccount(uid_t uid, mode_t mask) {
    const struct passwd* entry = ::getpwuid(uid);
    if (entry == nullptr) {
        return false;
    }
    const gid_t group = entry->pw_gid;
    if (::initgroups(entry->pw_name, group) != 0 || ::setresgid(group, group, group) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
        return false;
    }
    ::umask(mask);
    return true;
}

// Asks from a child, because the test could not take its own identity back. Gives "rw", "r-", "-w"
// or "--", or a message when the account could not be taken on.
std::string accessOfAccount(uid_t uid, const std::filesystem::path& file) {
    ForkedChild child([&](const ForkedChild::Report& report) {
        if (!becomeAccount(uid, 022)) {
            report("cannot become " + std::to_string(uid));
            return;
        }
        // access() checks the real ids, which becomeAccount() has set along with the effective
        // ones.
        report(std::string(::access(file.c_str(), R_OK) == 0 ? "r" : "-") +
               (::access(file.c_str(), W_OK) == 0 ? "w" : "-"));
    });
    return child.finish();
}

// An empty result means success, and only then is team filled in; any other text is the reason.
std::string teamOrWhyNot(Teammates& team) {
    if (::geteuid() != 0) {
        return "only root can run a child as another user";
    }
    const std::optional<Teammates> found = findTeammates();
    if (!found) {
        return "no two accounts share a primary group";
    }
    team = *found;
    return {};
}

int bindAbstractName(const std::string& name, int type) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte of the path goes to the leading zero, so a name may be at most one shorter than the
    // array.
    if (name.size() >= sizeof address.sun_path) {
        return -1;
    }
    name.copy(address.sun_path + 1, name.size());
    // An abstract name starts with a zero byte and is as long as the length says, so trailing
    // zeros would become part of it. On Linux "abc" gives 2 + 1 + 3 = 6.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    // Only stream sockets are set to listen. The caller owns the returned descriptor, and -1
    // stands for a failure at any step.
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
                    (type == SOCK_STREAM && ::listen(fd, 4) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace testing_support
