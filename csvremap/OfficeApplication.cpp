#include "csvremap/OfficeApplication.h"

#include "platform/Folders.h"

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XViewDataSupplier.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace csvremap {

namespace {

namespace fs = std::filesystem;
namespace uno = com::sun::star::uno;
namespace css = com::sun::star;

using Clock = std::chrono::steady_clock;

rtl::OUString toOUString(const std::string& text) {
    return rtl::OUString(text.data(), static_cast<sal_Int32>(text.size()), RTL_TEXTENCODING_UTF8);
}

std::string toUtf8(const rtl::OUString& text) {
    return std::string(rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr());
}

AutomationError cannotStart(const std::string& why) {
    return {errors::CannotCreate, "Cannot start the spreadsheet application: " + why, OfficeSource};
}

AutomationError refused(const std::string& why) {
    return {errors::Refused, why, OfficeSource};
}

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// A GUI-less office runs headless whatever it is told, so showing it would
// leave an invisible office behind: only an office with a window-system
// plugin can be shown.
bool officeHasGui(const fs::path& programFolder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(programFolder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("libvclplug_", 0) == 0 && name.find("svp") == std::string::npos) {
            return true;
        }
    }
    return false;
}

// The client side of UNO, bootstrapped once from the office's own
// configuration so that types and services match the office.
uno::Reference<uno::XComponentContext> localContext(const fs::path& programFolder) {
    static std::mutex mutex;
    // Never destroyed: the UNO runtime must outlive every remote reference.
    static auto* context = new uno::Reference<uno::XComponentContext>();
    std::lock_guard lock(mutex);
    if (!context->is()) {
        rtl::Bootstrap::set("URE_BOOTSTRAP",
                            toOUString("vnd.sun.star.pathname:" + (programFolder / "fundamentalrc").string()));
        *context = cppu::defaultBootstrap_InitialComponentContext();
    }
    return *context;
}

std::string randomHex() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> digits;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(digits(device)));
    return buffer;
}

// The private profile starts with document locking off: a workbook that is
// open elsewhere (or a lock file left by a crash) must not stop the load,
// and nothing is ever written beside the workbook. Its locale is fixed to
// en-US, whatever LANG or LC_ALL the caller has, so the texts of numbers
// read back use "." as the input does.
void writeProfileSettings(const fs::path& profile) {
    std::error_code ec;
    fs::create_directories(profile / "user", ec);
    static const char settings[] =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "<item oor:path=\"/org.openoffice.Office.Common/Misc\">"
            "<prop oor:name=\"UseLocking\" oor:op=\"fuse\"><value>false</value></prop></item>\n"
            "<item oor:path=\"/org.openoffice.Setup/L10N\">"
            "<prop oor:name=\"ooSetupSystemLocale\" oor:op=\"fuse\"><value>en-US</value></prop></item>\n"
            "</oor:items>\n";
    std::ofstream(profile / "user" / "registrymodifications.xcu", std::ios::binary) << settings;
}

css::beans::PropertyValue property(const char* name, const uno::Any& value) {
    css::beans::PropertyValue result;
    result.Name = rtl::OUString::createFromAscii(name);
    result.Value = value;
    return result;
}

// Spawns a program in a process group of its own with the signal mask given,
// standard input from `input` (or /dev/null when negative) and the other
// standard streams on /dev/null. Returns the pid, or -1.
pid_t spawnInGroup(const std::vector<std::string>& arguments, int input, const sigset_t& mask) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input < 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &mask);
    pid_t pid = -1;
    int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// Ends the office and removes its profile when this process ends without
// having done so, however it ends: a signal, a fault of its own, SIGKILL.
// A shell of its own process group reads a socket whose other end only this
// process holds; the end of this process closes it. Until then the shell
// only waits, and it is told "ended" once the office's group has been
// killed (its id may be reused after the launcher is reaped, so it is not
// signalled again) and "detached" for an office that is to stay running.
// Otherwise it kills the group, gives it up to 2 s to be gone (a zombie
// that no one reaps still counts) and removes the profile.
const char WatchdogScript[] =
        "trap '' HUP INT QUIT TERM PIPE\n"
        "state=\n"
        "IFS= read -r state\n"
        "case $state in\n"
        "detached) exit 0 ;;\n"
        "ended) while IFS= read -r state; do :; done ;;\n"
        "*) kill -s KILL -- \"-$1\" 2>/dev/null\n"
        "   n=0\n"
        "   while kill -s 0 -- \"-$1\" 2>/dev/null && [ $n -lt 20 ]; do sleep 0.1; n=$((n + 1)); done ;;\n"
        "esac\n"
        "exec rm -rf -- \"$2\"\n";

class Watchdog {
public:
    // `name` becomes the shell's $0, so the watchdog is found by it.
    Watchdog(const std::string& name, pid_t group, const fs::path& profile, const sigset_t& mask) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw cannotStart("cannot create the office's watchdog");
        }
        pid_ = spawnInGroup({"/bin/sh", "-c", WatchdogScript, name, std::to_string(group), profile.string()},
                            ends[1], mask);
        ::close(ends[1]);
        if (pid_ < 0) {
            ::close(ends[0]);
            throw cannotStart("cannot run /bin/sh for the office's watchdog");
        }
        socket_ = ends[0];
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    ~Watchdog() { dismiss(); }

    void tell(const char* state) noexcept {
        if (socket_ >= 0) {
            std::string line = std::string(state) + "\n";
            [[maybe_unused]] ssize_t sent = ::send(socket_, line.data(), line.size(), MSG_NOSIGNAL);
        }
    }

    // Closes the socket and waits for the watchdog: after "ended" it
    // removes the (already removed) profile, after "detached" it is gone.
    void dismiss() noexcept {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
        if (pid_ > 0) {
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
};

// The office process: started in a process group of its own, because the
// launcher and the office proper are separate processes, and watched over
// from the moment it exists.
class OfficeProcess {
public:
    // Both processes start with the signal mask given.
    OfficeProcess(const fs::path& program, const std::vector<std::string>& arguments, const std::string& name,
                  const fs::path& profile, const sigset_t& mask) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = spawnInGroup(argv, -1, mask);
        if (pid_ < 0) {
            throw cannotStart("cannot run " + program.string());
        }
        try {
            watchdog_ = std::make_unique<Watchdog>(name + "-watchdog", pid_, profile, mask);
        } catch (...) {
            end(std::chrono::milliseconds(0));
            throw;
        }
    }

    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    ~OfficeProcess() {
        end(std::chrono::milliseconds(0));
        if (watchdog_) {
            watchdog_->dismiss();
        }
    }

    // True while the launcher has not ended.
    bool running() const {
        if (pid_ < 0) {
            return false;
        }
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // Waits up to the bound for the launcher to end, then kills whatever
    // is left of the group. The launcher is reaped last, so the group id
    // cannot have been reused when it is signalled.
    void end(std::chrono::milliseconds bound) {
        if (pid_ < 0) {
            return;
        }
        auto deadline = Clock::now() + bound;
        while (running() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);
        if (watchdog_) {
            watchdog_->tell("ended");
        }
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    // Leaves the office running on its own, with its profile.
    void release() {
        if (watchdog_) {
            watchdog_->tell("detached");
            watchdog_->dismiss();
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::unique_ptr<Watchdog> watchdog_;
};

// Holds back the signals that end a process while it lives, so that none
// falls between making the office's profile and starting its watchdog.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
            sigaddset(&ending, number);
        }
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

    // The mask from before, for the processes started meanwhile.
    const sigset_t& before() const noexcept { return before_; }

private:
    sigset_t before_;
};

class OfficeApplication : public ISpreadsheetApplication {
public:
    OfficeApplication(bool visibleAtEnd, const OfficeSettings& settings)
        : settings_(settings), visibleAtEnd_(visibleAtEnd) {
        if (visibleAtEnd && !haveDisplay()) {
            throw AutomationError(errors::CannotCreate, "Cannot show a spreadsheet without a display", OfficeSource);
        }
        if (visibleAtEnd && !officeHasGui(settings.programFolder)) {
            throw AutomationError(errors::CannotCreate, "Cannot show a spreadsheet: the office has no GUI",
                                  OfficeSource);
        }
        try {
            start();
        } catch (...) {
            endOffice();
            throw;
        }
    }

    ~OfficeApplication() override {
        if (!detached_) {
            endOffice();
        }
    }

    void setVisible(bool visible) override {
        if (!visible) {
            return;  // loaded hidden
        }
        if (!visibleAtEnd_) {
            throw refused("Cannot show a spreadsheet without a display");
        }
        guarded([&] {
            requireWorkbook();
            uno::Reference<css::frame::XModel> model(document_, uno::UNO_QUERY_THROW);
            model->getCurrentController()->getFrame()->getContainerWindow()->setVisible(true);
        });
        // The workbook stays open for the user, and the office with it.
        detached_ = true;
        process_->release();
    }

    void setDisplayAlerts(bool) override {
        // The office is never asked anything: documents are loaded without
        // an interaction handler.
    }

    void openWorkbook(const std::string& path) override {
        guarded([&] {
            std::error_code ec;
            fs::path absolute = fs::absolute(fs::path(path), ec);
            rtl::OUString url;
            if (ec || osl::FileBase::getFileURLFromSystemPath(toOUString(absolute.string()), url) !=
                          osl::FileBase::E_None) {
                throw refused("Cannot open the workbook " + path);
            }
            const css::beans::PropertyValue properties[] = {
                property("Hidden", uno::Any(true)),
                property("MacroExecutionMode", uno::Any(css::document::MacroExecMode::NEVER_EXECUTE)),
                property("UpdateDocMode", uno::Any(css::document::UpdateDocMode::NO_UPDATE)),
            };
            uno::Sequence<css::beans::PropertyValue> arguments(properties, 3);
            uno::Reference<css::frame::XComponentLoader> loader(desktop_, uno::UNO_QUERY_THROW);
            uno::Reference<css::lang::XComponent> component;
            try {
                component = loader->loadComponentFromURL(url, "_blank", 0, arguments);
            } catch (const uno::Exception& error) {
                throw refused("Cannot open the workbook " + path + ": " + toUtf8(error.Message));
            }
            uno::Reference<css::sheet::XSpreadsheetDocument> workbook(component, uno::UNO_QUERY);
            if (!workbook.is()) {
                closeComponent(component);
                throw refused("Cannot open the workbook " + path);
            }
            closeDocument();
            document_ = component;
            sheet_ = activeSheet(workbook);
        });
    }

    CellValue cellValue(std::int32_t row, std::int32_t column) override {
        CellValue result;
        guarded([&] {
            uno::Reference<css::table::XCell> cell = cellAt(row, column);
            switch (cell->getType()) {
            case css::table::CellContentType_VALUE:
                result = cell->getValue();
                break;
            case css::table::CellContentType_TEXT:
                result = textOf(cell);
                break;
            case css::table::CellContentType_FORMULA: {
                sal_Int32 kind = 0;
                uno::Reference<css::beans::XPropertySet>(cell, uno::UNO_QUERY_THROW)
                        ->getPropertyValue("FormulaResultType2") >>= kind;
                if (kind == css::sheet::FormulaResult::VALUE) {
                    result = cell->getValue();
                } else {
                    result = textOf(cell);
                }
                break;
            }
            default:
                break;
            }
            if (isEmptyValue(result)) {
                result = std::monostate();
            }
        });
        return result;
    }

    void setCellValue(std::int32_t row, std::int32_t column, const CellValue& value) override {
        guarded([&] {
            uno::Reference<css::table::XCell> cell = cellAt(row, column);
            if (const auto* number = std::get_if<double>(&value)) {
                cell->setValue(*number);
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                // Stored as text, never read as a formula.
                uno::Reference<css::text::XTextRange>(cell, uno::UNO_QUERY_THROW)->setString(toOUString(*text));
            } else {
                cell->setFormula(rtl::OUString());
            }
        });
    }

    std::string cellText(std::int32_t row, std::int32_t column) override {
        std::string result;
        guarded([&] { result = textOf(cellAt(row, column)); });
        return result;
    }

    void quit() override { endOffice(); }

private:
    void start() {
        // Held until the watchdog runs; the office is started before the UNO
        // runtime starts threads of its own, which the mask would not cover.
        auto held = std::make_unique<EndingSignalsHeld>();
        fs::path base = platform::tempDirectory();
        std::string pattern = (base / "csvremap-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw cannotStart("cannot create a profile folder below " + base.string());
        }
        profile_ = pattern;
        writeProfileSettings(profile_);
        rtl::OUString profileUrl;
        osl::FileBase::getFileURLFromSystemPath(toOUString(profile_.string()), profileUrl);
        std::string pipe = "csvremap-" + std::to_string(::getpid()) + "-" + randomHex();

        std::vector<std::string> arguments;
        if (!visibleAtEnd_) {
            arguments.emplace_back("--headless");
        }
        for (const char* option : {"--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck"}) {
            arguments.emplace_back(option);
        }
        arguments.push_back("-env:UserInstallation=" + toUtf8(profileUrl));
        arguments.push_back("--accept=pipe,name=" + pipe + ";urp;");

        process_ = std::make_unique<OfficeProcess>(settings_.programFolder / "soffice", arguments, pipe, profile_,
                                                   held->before());
        held.reset();
        uno::Reference<uno::XComponentContext> local;
        try {
            local = localContext(settings_.programFolder);
        } catch (const uno::Exception& error) {
            throw cannotStart(toUtf8(error.Message));
        }

        try {
            uno::Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(local);
            rtl::OUString url = toOUString("uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext");
            auto deadline = Clock::now() + settings_.startBound;
            for (;;) {
                try {
                    remote_.set(resolver->resolve(url), uno::UNO_QUERY_THROW);
                    break;
                } catch (const css::connection::NoConnectException&) {
                }
                if (!process_->running()) {
                    throw cannotStart("the office ended while starting");
                }
                if (Clock::now() >= deadline) {
                    throw cannotStart("the office did not answer in time");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            desktop_ = css::frame::Desktop::create(remote_);
        } catch (const uno::Exception& error) {
            throw cannotStart(toUtf8(error.Message));
        }
    }

    // Runs a call on the office; its failures are refusals.
    template <class Call>
    void guarded(Call&& call) {
        try {
            call();
        } catch (const uno::Exception& error) {
            throw refused(toUtf8(error.Message));
        }
    }

    void requireWorkbook() const {
        if (!sheet_.is()) {
            throw refused("No workbook is open");
        }
    }

    uno::Reference<css::table::XCell> cellAt(std::int32_t row, std::int32_t column) const {
        requireWorkbook();
        if (row < 1 || column < 1) {
            throw refused("Cell (" + std::to_string(row) + ", " + std::to_string(column) +
                          ") is outside the worksheet");
        }
        return sheet_->getCellByPosition(column - 1, row - 1);
    }

    static std::string textOf(const uno::Reference<css::table::XCell>& cell) {
        return toUtf8(uno::Reference<css::text::XTextRange>(cell, uno::UNO_QUERY_THROW)->getString());
    }

    // The workbook's active worksheet: from its view data where the office
    // has it (a controller of a hidden load may report the first sheet of
    // an .xls file), else from the controller, else the first sheet.
    static uno::Reference<css::sheet::XSpreadsheet> activeSheet(
            const uno::Reference<css::sheet::XSpreadsheetDocument>& workbook) {
        uno::Reference<css::sheet::XSpreadsheets> sheets = workbook->getSheets();
        rtl::OUString active;
        uno::Reference<css::document::XViewDataSupplier> supplier(workbook, uno::UNO_QUERY);
        if (supplier.is()) {
            uno::Reference<css::container::XIndexAccess> views = supplier->getViewData();
            uno::Sequence<css::beans::PropertyValue> view;
            if (views.is() && views->getCount() > 0 && (views->getByIndex(0) >>= view)) {
                for (const auto& entry : view) {
                    if (entry.Name == "ActiveTable") {
                        entry.Value >>= active;
                    }
                }
            }
        }
        uno::Reference<css::sheet::XSpreadsheet> sheet;
        if (!active.isEmpty() && sheets->hasByName(active)) {
            sheets->getByName(active) >>= sheet;
        }
        if (!sheet.is()) {
            uno::Reference<css::frame::XModel> model(workbook, uno::UNO_QUERY);
            uno::Reference<css::sheet::XSpreadsheetView> view(
                    model.is() ? model->getCurrentController() : uno::Reference<css::frame::XController>(),
                    uno::UNO_QUERY);
            if (view.is()) {
                sheet = view->getActiveSheet();
            }
        }
        if (!sheet.is()) {
            uno::Reference<css::container::XIndexAccess>(sheets, uno::UNO_QUERY_THROW)->getByIndex(0) >>= sheet;
        }
        if (!sheet.is()) {
            throw refused("The workbook has no worksheet");
        }
        return sheet;
    }

    static void closeComponent(const uno::Reference<css::lang::XComponent>& component) noexcept {
        try {
            uno::Reference<css::util::XCloseable> closeable(component, uno::UNO_QUERY);
            if (closeable.is()) {
                closeable->close(true);
            } else if (component.is()) {
                component->dispose();
            }
        } catch (...) {
        }
    }

    void closeDocument() noexcept {
        sheet_.clear();
        closeComponent(document_);
        document_.clear();
    }

    // Closes the workbook unsaved (so no lock file stays), ends the office,
    // waits for its processes and removes the private profile.
    void endOffice() noexcept {
        closeDocument();
        // An office that was never reached is not asked to end, so it is
        // not waited for either.
        const bool asked = desktop_.is();
        try {
            if (asked) {
                desktop_->terminate();
            }
        } catch (...) {
            // The connection ends with the office.
        }
        desktop_.clear();
        remote_.clear();
        if (process_) {
            process_->end(asked ? settings_.quitBound : std::chrono::milliseconds(0));
        }
        if (!profile_.empty()) {
            std::error_code ec;
            fs::remove_all(profile_, ec);
            profile_.clear();
        }
        // Last, so that the watchdog still removes the profile should this
        // process end before it did.
        process_.reset();
    }

    OfficeSettings settings_;
    bool visibleAtEnd_;
    bool detached_ = false;
    fs::path profile_;
    std::unique_ptr<OfficeProcess> process_;
    uno::Reference<uno::XComponentContext> remote_;
    uno::Reference<css::frame::XDesktop2> desktop_;
    uno::Reference<css::lang::XComponent> document_;
    uno::Reference<css::sheet::XSpreadsheet> sheet_;
};

}  // namespace

std::unique_ptr<ISpreadsheetApplication> startOffice(bool visibleAtEnd, const OfficeSettings& settings) {
    return std::make_unique<OfficeApplication>(visibleAtEnd, settings);
}

}  // namespace csvremap
