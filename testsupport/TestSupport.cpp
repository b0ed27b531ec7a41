/*
 * Scope guards for a folder and an environment variable, plus file and process helpers for tests.
 * TempSettings joins both guards, so the variable names a folder that exists for as long as it is
 * set. The byte functions go through the text ones, which open files in binary mode and so keep
 * each byte as it is.
 */
#include "testsupport/TestSupport.h"

#include "testsupport/ChildProcess.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace testing_support {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
    }
    m_path = pattern;
}

TempFolder::TempFolder(std::filesystem::path kept) : m_path(std::move(kept)), m_keep(true) {
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
    if (m_keep) {
        return;
    }
    // The error_code overload reports a failed removal without throwing, which would end the
    // process in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        // Copied before set runs, because setenv may invalidate the pointer getenv returned.
        m_old = old;
    }
    set(value);
}

// A variable that was not set before is unset again, not left empty.
ScopedEnv::~ScopedEnv() { set(m_old); }

void ScopedEnv::set(const std::optional<std::string>& value) {
    if (value) {
        ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

// m_folder is declared before m_env: it is made first, and the variable is restored before the
// folder goes.
TempSettings::TempSettings() : m_env("KV_SETTINGS_DIR", m_folder.path().string()) {}

TempSettings::TempSettings(std::filesystem::path kept)
    : m_folder(std::move(kept)), m_env("KV_SETTINGS_DIR", m_folder.path().string()) {
    // As the programs make a settings folder, whatever the umask.
    std::filesystem::permissions(m_folder.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

bool limitAddressSpaceGrowth(unsigned long growth) {
    const std::string status = readText("/proc/self/status");
    const std::size_t at = status.find("VmSize:");
    if (at == std::string::npos) {
        return false;
    }
    // VmSize is given in kB, hence the shift by 10: 20000 kB become 20480000 bytes, and growth is
    // added to that. Soft and hard limit are both lowered, so an unprivileged process cannot raise
    // them again.
    const rlim_t limit = (static_cast<rlim_t>(std::stoul(status.substr(at + 7))) << 10) + growth;
    const rlimit room{limit, limit};
    return ::setrlimit(RLIMIT_AS, &room) == 0;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::ostream& operator<<(std::ostream& out, const StreamEnd& end) {
    return out << "flags " << end.flags << ", rest \"" << end.rest << '"';
}

StreamEnd endOf(std::istream& in) {
    // The flags are copied before clear() wipes them; the rest then comes straight from the
    // buffer, whitespace included.
    StreamEnd end{in.rdstate(), {}};
    in.clear();
    end.rest.assign(std::istreambuf_iterator<char>(in), {});
    return end;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    const std::string text = readText(path);
    return {text.begin(), text.end()};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file can be read or run on
    // return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    writeText(path, std::string(bytes.begin(), bytes.end()));
}

std::string runCommand(const std::string& command) {
    Command shell{{"/bin/sh", "-c", command}};
    shell.err = Sink::inherit();
    const Exit exit = run(shell);
    if (exit.code == 0) {
        return exit.out;
    }
    // "echo a; exit 3" gives "a", a line break and "exit status 3"; a code of -1 means a signal.
    return exit.out + (exit.code > 0 ? "exit status " + std::to_string(exit.code)
                                     : "signal " + std::to_string(exit.signal));
}

}  // namespace testing_support
