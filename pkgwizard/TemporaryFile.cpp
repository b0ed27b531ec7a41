#include "pkgwizard/TemporaryFile.h"

#include <sys/stat.h>

namespace {
// Anything at the name, a dangling link included, takes it.
bool nameTaken(const QString& name) {
    struct stat st;
    return ::lstat(QFile::encodeName(name).constData(), &st) == 0;
}
}  // namespace

TemporaryFile::TemporaryFile(const QString& name) : QFile(name) {}

TemporaryFile::~TemporaryFile() {
    if (m_created) {
        close();
        remove();
    }
}

bool TemporaryFile::openUnique() {
    const QString base = fileName();
    for (int i = 0; i < kCandidates; ++i) {
        const QString candidate = i == 0 ? base : QStringLiteral("%1(%2)").arg(base).arg(i);
        if (nameTaken(candidate))
            continue;
        setFileName(candidate);
        // Exclusive create: never opens a file someone else placed here.
        if (open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
            m_created = true;
            return true;
        }
        if (!nameTaken(candidate))
            return false;
    }
    setFileName(base);
    return false;
}
