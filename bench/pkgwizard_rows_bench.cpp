// Opening a package of many rows in the wizard: N script-only firmware
// segments, and N mask validations, for N = 500, 1,000, 2,000 and 4,000 (or
// the counts given). Each case runs in a child process of its own under a
// cap, so a case that does not end in time is reported as "over the cap".
// The time runs from creating the wizard on the package until its rows are
// laid out on the page that shows them (page 2 for firmware, page 3 for
// validations) and no event is pending. Off screen, with our own settings.
// Usage: pkgwizard_rows_bench [--cap seconds] [N ...]
#include "pkgwizard/Pkgwizard.h"
#include "pkgwizard/QvxFile.h"
#include "platform/Folders.h"
#include "qtsupport/Prompt.h"

#include <QApplication>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The child: writes the package, opens it and prints the seconds taken.
int runCase(int argc, char** argv, bool validations, int rows) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    platform::setTempDirectoryOverride(fsPath(dir.filePath("temp")));
    platform::setProgramDirectoryOverride(fsPath(dir.path()));
    QApplication app(argc, argv);
    qtsupport::ScriptedPrompt prompt;  // the missing template file is only reported

    const QString package = dir.filePath("rows.qvs");
    {
        QvxFileWriter writer;
        for (int n = 0; n < (validations ? 1 : rows); ++n)
            writer.addDataSegment(QString(), "s\n", QStringLiteral("fw%1").arg(n), QString());
        for (int n = 0; validations && n < rows; ++n)
            writer.addMaskValidation({quint16(n % 20000), "A*"});
        if (!writer.save(package))
            return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    Pkgwizard wizard(package);
    wizard.show();
    settle();
    if (validations) {
        wizard.next();
        settle();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int shown = int(validations ? wizard.validationInputs().size() : wizard.firmwareInputs().size());
    if (shown != rows) {
        std::fprintf(stderr, "%d rows shown, %d expected\n", shown, rows);
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}

// Runs one case in a child; the seconds, or a negative value past the cap.
double timedCase(const char* self, bool validations, int rows, int cap) {
    int out[2];
    if (pipe(out) != 0)
        return -2;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string count = std::to_string(rows);
        execl(self, self, "--case", validations ? "validation" : "firmware", count.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(cap);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(out[0]);
            return -1;
        }
        usleep(20 * 1000);
    }
    char text[64] = {};
    const ssize_t got = read(out[0], text, sizeof text - 1);
    close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
        return -2;
    return std::atof(text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--case") == 0)
        return runCase(argc, argv, std::strcmp(argv[2], "validation") == 0, std::atoi(argv[3]));

    int cap = 120;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cap") == 0 && i + 1 < argc)
            cap = std::atoi(argv[++i]);
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {500, 1000, 2000, 4000};

    std::printf("rows   firmware segments      mask validations   (cap %d s per case)\n", cap);
    for (int rows : counts) {
        std::printf("%-6d", rows);
        for (bool validations : {false, true}) {
            const double s = timedCase("/proc/self/exe", validations, rows, cap);
            if (s == -1)
                std::printf(" over the cap (> %d s)   ", cap);
            else if (s < 0)
                std::printf(" failed                 ");
            else
                std::printf(" %8.3f s %7.1f us/row", s, s * 1e6 / rows);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
