#include "pkgwizard/TesselQSettings.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// What is missing of the settings' folder is made 0700 and a missing file
// 0600, whatever the umask: QSettings would make them 0777 and 0666 less
// the umask, and under umask 000 anyone could rewrite the paths the wizard
// opens or plant the store's lock file, which stalls every write. What
// exists, a link of the user's dotfiles included, is left as it is; a
// rewrite keeps the file's mode.
void makePrivateStore(const QString& fileName) {
    const QByteArray file = QFile::encodeName(fileName);
    std::vector<QByteArray> missing;
    for (QByteArray folder = file.left(std::max<qsizetype>(file.lastIndexOf('/'), 0)); !folder.isEmpty();
         folder = folder.left(std::max<qsizetype>(folder.lastIndexOf('/'), 0))) {
        struct stat st {};
        if (::lstat(folder.constData(), &st) == 0 || errno != ENOENT)
            break;
        missing.push_back(folder);
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (::mkdir(level->constData(), 0700) != 0 && errno != EEXIST)
            return;
    }
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

TesselQSettings::TesselQSettings(QObject* parent)
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, "Korvane Drives", "Orrin Calibra", parent) {
    makePrivateStore(fileName());
}

QString TesselQSettings::defaultText(const char* key) {
    if (std::strcmp(key, kLanguage) == 0)
        return QStringLiteral("English");
    if (std::strcmp(key, kTemplateType) == 0 || std::strcmp(key, kTemplateDriveSeries) == 0)
        return QStringLiteral("driveSeries");
    if (std::strcmp(key, kExportPath) == 0)
        return QStringLiteral(".");
    return QString();
}

QString TesselQSettings::text(const char* key) const {
    return value(QString::fromLatin1(key), defaultText(key)).toString();
}

void TesselQSettings::setText(const char* key, const QString& value) { setValue(QString::fromLatin1(key), value); }
