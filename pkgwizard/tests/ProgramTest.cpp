// The built program run as README.md shows it, off screen, with a timeout.
// The probe plugin (tests/probe/) walks it as a user would and reports
// what it saw.

#include "pkgwizard/QvxFile.h"
#include "pkgwizard/tests/PackageFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include <csignal>
#include <unistd.h>

#include "testsupport/ChildProcess.h"

namespace {

const QString kProgram = QStringLiteral(KV_PKGWIZARD_PROGRAM);

class ProgramRun : public ::testing::Test {
protected:
    struct Result {
        int exitCode = -1;     // -1 when ended by a signal
        bool stopped = false;  // ended because the time ran out
        QStringList report;    // the probe's lines
        QString err;
    };

    // Runs the program off screen, in a folder of its own, with settings
    // and temporary files in the test's folder, for `seconds` at most; with
    // the probe when probe is true.
    Result run(const QString& program, const QStringList& arguments, bool probe, int seconds = 60) {
        testing_support::Command command({program.toStdString()});
        for (const QString& argument : arguments)
            command.arguments.push_back(argument.toStdString());
        command.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                               {"XDG_CONFIG_HOME", m_dir.filePath("config").toStdString()},
                               {"XDG_RUNTIME_DIR", runtimeFolder().toStdString()},
                               {"TMPDIR", m_dir.path().toStdString()}};
        const QString report = m_dir.filePath("report.txt");
        QFile::remove(report);
        if (probe) {
            command.environment["QT_PLUGIN_PATH"] = KV_PKGWIZARD_PROBE_DIR;
            command.environment["QT_QPA_GENERIC_PLUGINS"] = "pkgwizardprobe:" + report.toStdString();
        }
        QDir().mkpath(m_dir.filePath("cwd"));
        command.folder = m_dir.filePath("cwd").toStdString();
        command.bound = std::chrono::seconds(seconds);
        const testing_support::Exit exit = testing_support::run(command);
        Result result;
        result.exitCode = exit.code;
        result.stopped = exit.stopped;
        result.err = QString::fromStdString(exit.err);
        QFile lines(report);
        if (lines.open(QIODevice::ReadOnly))
            result.report = QString::fromUtf8(lines.readAll()).split('\n', Qt::SkipEmptyParts);
        return result;
    }
    QString runtimeFolder() {
        const QString path = m_dir.filePath("runtime");
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The program on a package, without the probe, as run() gives it.
    testing_support::Command wizardOn(const QString& package, std::chrono::seconds bound) {
        testing_support::Command command({kProgram.toStdString(), package.toStdString()});
        command.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                               {"XDG_CONFIG_HOME", m_dir.filePath("config").toStdString()},
                               {"XDG_RUNTIME_DIR", runtimeFolder().toStdString()},
                               {"TMPDIR", m_dir.path().toStdString()}};
        command.bound = bound;
        return command;
    }
    static QStringList withPrefix(const QStringList& lines, const QString& prefix) {
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(prefix))
                out << line;
        }
        return out;
    }
    // The program copied to another folder, with its data folder or without.
    QString copyProgram(const QString& folder, bool withData) {
        const QString target = m_dir.filePath(folder);
        EXPECT_TRUE(QDir().mkpath(target));
        EXPECT_TRUE(QFile::copy(kProgram, target + "/pkgwizard"));
        if (withData) {
            const QDir data(QFileInfo(kProgram).absolutePath() + "/pkgwizard-data");
            EXPECT_TRUE(QDir().mkpath(target + "/pkgwizard-data/scripts"));
            EXPECT_TRUE(QFile::copy(data.filePath("pkgwizard.xml"), target + "/pkgwizard-data/pkgwizard.xml"));
            for (const QString& name : QDir(data.filePath("scripts")).entryList(QDir::Files))
                EXPECT_TRUE(QFile::copy(data.filePath("scripts/" + name), target + "/pkgwizard-data/scripts/" + name));
        }
        return target + "/pkgwizard";
    }

    QTemporaryDir m_dir;
};

const QStringList kShippedTree = {
    "tree: KX-400 series",
    "tree:   KX-404 compact drive [KX404]",
    "tree:   KX-407 standard drive [KX407]",
    "tree: J200 cabinet drives",
    "tree:   KXD807 cabinet drive [KXD807]",
    "tree: Orrin 7300 legacy drive [ORRIN7300]",
};

// Without a display the program runs off screen until it is stopped.
TEST_F(ProgramRun, RunsOffScreenUntilStopped) {
    const Result result = run(kProgram, {}, false, 5);
    EXPECT_TRUE(result.stopped) << "ended by itself with " << result.exitCode << "\n" << result.err.toStdString();
}

// What a user meets first: no error box, the shipped series, Next once one
// is chosen, its firmware rows with their template scripts, the editor's
// template menu, and its checks on page 3.
TEST_F(ProgramRun, ShowsTheShippedTemplates) {
    const Result result = run(kProgram, {}, true);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList expected = QStringList{
        "title: Pkgwizard  1.0 b3116",
        "page: 1",
        "image: :/images/arrow1.png ok",
        "image: :/images/arrow2.png ok",
        "image: :/images/add.png ok",
    } + kShippedTree + QStringList{
        "next: disabled",
        "expanded: yes",
        "chosen: KX-404 compact drive",
        "next: enabled",
        "page: 2",
        "info: Choose the control card image (*.hex) and the power card image of one software release. When only "
        "one card is updated, remove the row of the other: the control card row or the power card row. The drive "
        "must be stopped and its control word set to 0 before flashing.",
        "row: 1. - Control card | Edit script... | fits",
        "row: 2. - Power card | Edit script... | fits",
        "editor: Script Editor",
        "menu: bootloader.txt",
        "menu: cabinet_monitor.txt",
        "menu: control_card.txt",
        "menu: legacy_drive.txt",
        "menu: power_card.txt",
        "menu: quick_menu_table.txt",
        "page: 3",
        "token: D KX-404",
        "mask: 1512 04.**",
    };
    EXPECT_EQ(result.report, expected);
}

TEST_F(ProgramRun, FindsItsDataWhereverItIsCopied) {
    const Result copied = run(copyProgram("opt/tessel tools", true), {}, true);
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    EXPECT_TRUE(withPrefix(copied.report, "message:").isEmpty()) << copied.report.join('\n').toStdString();
    EXPECT_EQ(withPrefix(copied.report, "tree:"), kShippedTree);
    EXPECT_EQ(withPrefix(copied.report, "menu:").size(), 6);

    // Without its data folder it says so once and opens with an empty tree.
    const Result alone = run(copyProgram("alone", false), {}, true);
    ASSERT_EQ(alone.exitCode, 0) << alone.err.toStdString();
    EXPECT_EQ(withPrefix(alone.report, "message:"),
              QStringList({"message: Internal error | Internal error: couldn't open XML file containing drive series "
                           "descriptions."}));
    EXPECT_TRUE(withPrefix(alone.report, "tree:").isEmpty());
    EXPECT_EQ(withPrefix(alone.report, "next:"), QStringList({"next: disabled"}));
}

// A package path as the one argument opens it on the firmware page.
TEST_F(ProgramRun, OpensAGivenPackageOnTheFirmwarePage) {
    const QString image = m_dir.filePath("control.bin");
    ASSERT_TRUE(pkgtest::writeFile(image, "control card image"));
    QvxFileWriter writer;
    writer.setDescription("KX-404 04.10");
    ASSERT_TRUE(writer.addDataSegment(image, "load 0x8000\n", "Control card", "control.bin"));
    const QString package = m_dir.filePath("kx404.qvs");
    ASSERT_TRUE(writer.save(package));

    const Result result = run(kProgram, {package}, true);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(withPrefix(result.report, "message:").isEmpty()) << result.report.join('\n').toStdString();
    EXPECT_EQ(withPrefix(result.report, "page:"), QStringList({"page: 2"}));
}

// The images a package brings are extracted while the wizard runs: an
// ending signal removes them, and after a KILL the next wizard does.
TEST_F(ProgramRun, ExtractedImagesGoWhenTheWizardIsEndedOrKilled) {
    const QString image = m_dir.filePath("control.bin");
    ASSERT_TRUE(pkgtest::writeFile(image, "control card image"));
    QvxFileWriter writer;
    ASSERT_TRUE(writer.addDataSegment(image, "load 0x8000\n", "Control card", "control.bin"));
    const QString package = m_dir.filePath("kx404.qvs");
    ASSERT_TRUE(writer.save(package));
    const QString copies = m_dir.filePath(QString("tessel-%1/Pkgwizard").arg(::getuid()));

    // Runs the wizard on the package until its copy is there, then signals it.
    const auto endWith = [&](int signal) {
        testing_support::ChildProcess wizard(wizardOn(package, std::chrono::seconds(60)));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (QDir(copies).entryList(QDir::Files).isEmpty() && std::chrono::steady_clock::now() < until)
            ::usleep(20000);
        EXPECT_EQ(QDir(copies).entryList(QDir::Files), QStringList({"control.bin"})) << signal;
        wizard.signal(signal);
        const testing_support::Exit exit = wizard.wait(std::chrono::seconds(20));
        EXPECT_FALSE(exit.stopped) << signal;
        return QDir(copies).entryList(QDir::Files);
    };
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        EXPECT_EQ(endWith(signal), QStringList()) << signal;
    EXPECT_EQ(endWith(SIGKILL), QStringList({"control.bin"}));
    const Result next = run(kProgram, {}, false, 5);
    EXPECT_TRUE(next.stopped);
    EXPECT_EQ(QDir(copies).entryList(QDir::Files), QStringList());
}

// Images of one stored name are extracted as name, name(1), name(2), ...:
// a package of a few KB may hold thousands of them, and each copy must not
// look at every name taken before it again. Timed against the same images
// under names of their own.
TEST_F(ProgramRun, ThousandsOfImagesOfOneNameOpenAsFastAsDistinctOnes) {
    const int rows = 4000;
    const QString image = m_dir.filePath("x.bin");
    ASSERT_TRUE(pkgtest::writeFile(image, "x"));
    const QString copies = m_dir.filePath(QString("tessel-%1/Pkgwizard").arg(::getuid()));
    // The time until every copy is there; the wizard is ended then.
    const auto extract = [&](bool oneName) {
        QvxFileWriter writer;
        for (int n = 0; n < rows; ++n)
            EXPECT_TRUE(writer.addDataSegment(image, "s\n", "fw", oneName ? "a.bin" : QString("a%1.bin").arg(n)));
        const QString package = m_dir.filePath(oneName ? "same.qvs" : "distinct.qvs");
        EXPECT_TRUE(writer.save(package));
        const auto start = std::chrono::steady_clock::now();
        testing_support::ChildProcess wizard(wizardOn(package, std::chrono::seconds(300)));
        const auto until = start + std::chrono::seconds(240);
        while (QDir(copies).entryList(QDir::Files).size() < rows && std::chrono::steady_clock::now() < until)
            ::usleep(50000);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(QDir(copies).entryList(QDir::Files).size(), rows) << oneName;
        if (oneName) {
            EXPECT_TRUE(QFile::exists(copies + QString("/a.bin(%1)").arg(rows - 1)));
        }
        wizard.signal(SIGTERM);
        EXPECT_FALSE(wizard.wait(std::chrono::seconds(60)).stopped);
        return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    };
    const auto distinct = extract(false);
    const auto same = extract(true);
    EXPECT_LT(same, 2 * distinct + 5000) << "one name " << same << " ms, names of their own " << distinct << " ms";
}

}  // namespace
