// Writing and reading a 64 MiB firmware package against gzip on the same
// bytes, in one run. The image is the installed Qt widgets library repeated:
// machine code compresses like firmware.
#include "pkgwizard/QvxFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timedShell(const QString& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.toLocal8Bit().constData()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.toLocal8Bit().constData());
        std::exit(1);
    }
    return seconds(start);
}

}  // namespace

int main() {
    constexpr int kImageSize = 64 * 1024 * 1024;
    QFile source(QStringLiteral(KV_QT_WIDGETS_LIBRARY));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", KV_QT_WIDGETS_LIBRARY);
        return 1;
    }
    const QByteArray library = source.readAll();
    QByteArray image;
    image.reserve(kImageSize);
    while (image.size() < kImageSize)
        image.append(library.left(kImageSize - image.size()));

    QTemporaryDir dir;
    const QString imagePath = dir.filePath("image.bin");
    const QString gzPath = dir.filePath("image.gz");
    const QString packagePath = dir.filePath("image.qvs");
    QFile out(imagePath);
    if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size())
        return 1;
    out.close();

    const double gzipWrite = timedShell(QString("gzip -6 -c '%1' > '%2'").arg(imagePath, gzPath));
    const double gzipRead = timedShell(QString("gzip -dc '%1' > /dev/null").arg(gzPath));

    auto start = std::chrono::steady_clock::now();
    {
        QvxFileWriter writer;
        writer.setDescription("benchmark");
        if (!writer.addDataSegment(imagePath, "load fw\n", "fw", "") || !writer.save(packagePath))
            return 1;
    }
    const double packageWrite = seconds(start);

    start = std::chrono::steady_clock::now();
    QvxFile file;
    if (!file.load(packagePath) || file.segments().first().data.size() != kImageSize) {
        std::fprintf(stderr, "load failed: %s\n", file.errorString().toLocal8Bit().constData());
        return 1;
    }
    const double packageRead = seconds(start);

    const double gzSize = QFileInfo(gzPath).size();
    const double packageSize = QFileInfo(packagePath).size();
    std::printf("image           %d bytes\n", kImageSize);
    std::printf("write: package  %.3f s, gzip -6  %.3f s, ratio %.2f (target <= 3.0)\n", packageWrite, gzipWrite,
                packageWrite / gzipWrite);
    std::printf("size:  package  %.0f bytes, gzip -6  %.0f bytes, ratio %.4f (target <= 1.01)\n", packageSize, gzSize,
                packageSize / gzSize);
    std::printf("read:  package  %.3f s, gzip -dc %.3f s, ratio %.2f (target <= 1.5)\n", packageRead, gzipRead,
                packageRead / gzipRead);
    return 0;
}
