#include "logzipper/LogZipper.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>

#include <thread>

#include "platform/Folders.h"

namespace logzipper {

namespace {

const QString CompanyFolder = QStringLiteral("Korvane Drives");
const QString ProductLabel = QStringLiteral("Tessel");
const QString Separator = QStringLiteral("/");

void line(std::ostream& out, const QString& text = QString()) {
    out << text.toStdString() << '\n';
    out.flush();
}

// A name on the console stays on its line: a file name holding a line break
// could otherwise print lines of its own, such as a forged "Done!".
QString printable(QString name) {
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        if ((u >= u'\n' && u <= u'\r') || u == u'\u0085' || u == u'\u2028' || u == u'\u2029') {
            c = QLatin1Char(' ');
        }
    }
    return name;
}

QString temporaryFolder() {
    const QString dir = QFile::decodeName(platform::tempDirectory().c_str());
    return QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

// The folder of this run's copies; it must be new, so that a second run in
// the same second, or a link placed there, is never written into or cleaned.
bool createTempFolder(const QString& path) {
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

QString desktopFolder() {
    // A Linux account may have no desktop folder yet.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QDir().mkpath(desktop);
    return desktop;
}

QStringList logNameFilters() {
    QStringList filters{QStringLiteral("*.log")};
    for (int n = 1; n <= 9; ++n) {
        filters << QStringLiteral("*.log.%1").arg(n);
    }
    return filters;
}

// An add failed: the unfinished archive is no use to anyone.
void discardArchive(ZipWriter& writer, const QString& archive, const QString& copies, std::ostream& out) {
    writer.close();
    QFile::remove(archive);
    removeFolderRecursively(copies, out);
}

}  // namespace

void collectLogFiles(QDir dir, QFileInfoList& files) {
    // Only what lies in the log folders: a link, whether to a file, to a
    // folder or in the place of the root, may lead anywhere.
    if (QFileInfo(dir.path()).isSymLink()) {
        return;
    }
    // Regular files only: a folder named like a log is no entry, and without
    // QDir::System no FIFO, socket or device is listed either.
    dir.setFilter(QDir::Files | QDir::NoSymLinks);
    QDirIterator it(dir, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.append(it.fileInfo());
    }
}

QString entryName(const QString& absolutePath, const QString& prefix) {
    QString name = absolutePath.mid(prefix.length());
    name.replace(QLatin1Char('\\'), QStringLiteral(" # "));
    name.replace(QLatin1Char('/'), QStringLiteral(" # "));
    return name;
}

bool removeFolderRecursively(const QString& path, std::ostream& out) {
    const QFileInfo self(path);
    if (self.isSymLink()) {
        return QFile::remove(path);
    }
    if (!self.isDir()) {
        return true;
    }
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                 QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        const bool removed = entry.isDir() && !entry.isSymLink() ? removeFolderRecursively(entry.absoluteFilePath(), out)
                                                                 : QFile::remove(entry.absoluteFilePath());
        if (!removed) {
            line(out, QStringLiteral("Failed to remove: ") + printable(entry.absoluteFilePath()));
            return false;
        }
    }
    return QDir().rmdir(path);
}

int run(const QDateTime& now, std::chrono::milliseconds wait, ZipWriter& writer, std::ostream& out) {
    const QString temp = temporaryFolder();
    // Latin digits whatever the user's locale.
    const QString name =
        QStringLiteral("LOGS_") + QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    const QString copies = temp + Separator + name;
    if (!createTempFolder(copies)) {
        line(out, QStringLiteral("Failed to create: ") + printable(name));
        return TempFolderFailed;
    }

    QDir root(temp + Separator + CompanyFolder);
    root.setNameFilters(logNameFilters());
    QFileInfoList files;
    collectLogFiles(root, files);

    const QString archive = desktopFolder() + Separator + name + QStringLiteral(".zip");
    if (!writer.create(archive)) {
        line(out, QStringLiteral("Failed to create ZIP file: ") + printable(archive));
        removeFolderRecursively(copies, out);
        return ArchiveFailed;
    }

    line(out, CompanyFolder + QStringLiteral(" ") + ProductLabel + QStringLiteral(" logzipper"));
    line(out);
    line(out, QStringLiteral("Starting procedure. ZIP file with logs should arrive to your Desktop soon!"));
    line(out, QStringLiteral("Making temporary copies of active log files to..."));
    line(out, printable(copies));
    line(out, QStringLiteral("Creating ZIP file to..."));
    line(out, printable(archive));

    const QString prefix = temp + Separator;
    for (const QFileInfo& file : files) {
        const QString absolute = file.absoluteFilePath();
        const QString entry = entryName(absolute, prefix);
        QString source = absolute;
        // Active logs are still being written: zip a still copy of them.
        if (absolute.endsWith(QStringLiteral(".log"))) {
            const QString copy = copies + Separator + entry;
            if (QFile::copy(absolute, copy)) {
                source = copy;
            } else {
                line(out, QStringLiteral("Failed to copy: ") + printable(copy));
            }
        }
        line(out, QStringLiteral("Zipped: ") + printable(entry));
        if (writer.add(entry, source) != 0) {
            line(out, QStringLiteral("Failed to zip: ") + printable(absolute));
            discardArchive(writer, archive, copies, out);
            return AddFailed;
        }
    }

    // The central directory is written here; without it no reader opens the
    // archive, so a failed close is a failed archive.
    if (writer.close() != 0) {
        line(out, QStringLiteral("Failed to create ZIP file: ") + printable(archive));
        QFile::remove(archive);
        removeFolderRecursively(copies, out);
        return ArchiveFailed;
    }
    line(out, QStringLiteral("Cleaning up."));
    removeFolderRecursively(copies, out);

    line(out, QStringLiteral("Done! ZIP file location:"));
    line(out);
    line(out, printable(archive));
    line(out);
    line(out);
    line(out, QStringLiteral("This window will auto-close in 10 seconds."));
    std::this_thread::sleep_for(wait);
    return Done;
}

}  // namespace logzipper
