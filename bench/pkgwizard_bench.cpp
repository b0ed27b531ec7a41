// Writing and reading a 64 MiB firmware package against gzip on the same
// bytes, in one run: writing against `gzip -9` (the package holds a level-9
// zlib stream), reading against `gzip -dc` of that gzip file. Rounds are
// interleaved; run it pinned to one core (taskset -c N), the gzip children
// inherit the pinning. The peak memory of a read is taken in a fresh child
// process, so nothing this process holds counts. The image is the installed
// Qt widgets library repeated: machine code compresses like firmware.
// Usage: pkgwizard_bench [rounds, at least 5]
#include "pkgwizard/QvxFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kImageSize = 64 * 1024 * 1024;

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

long statusKiB(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// The child: loads the package once and prints its resident memory before
// the load and its peak after it, in KiB.
int readChild(const char* path) {
    const long before = statusKiB("VmRSS:");
    QvxFile file;
    if (!file.load(QString::fromLocal8Bit(path)) || file.segments().first().data.size() != kImageSize) {
        std::fprintf(stderr, "load failed: %s\n", file.errorString().toLocal8Bit().constData());
        return 1;
    }
    std::printf("%ld %ld\n", before, statusKiB("VmHWM:"));
    return 0;
}

struct Stats {
    double min;
    double median;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
}

void printRow(const char* what, const std::vector<double>& ours, const char* peerName,
              const std::vector<double>& peer, double target) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / peer[i]);
    const Stats o = stats(ours), p = stats(peer), r = stats(ratios);
    std::printf("%-6s package min %.3f s median %.3f s | %-8s min %.3f s median %.3f s | "
                "ratio of mins %.2f, median ratio %.2f (target <= %.1f)\n",
                what, o.min, o.median, peerName, p.min, p.median, o.min / p.min, r.median, target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read-child") == 0)
        return readChild(argv[2]);
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);

    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) != 1)
        std::fprintf(stderr, "warning: not pinned to one core; run under taskset -c N\n");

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
    image = QByteArray();

    std::vector<double> gzipWrite, packageWrite, gzipRead, packageRead;
    for (int round = 0; round < rounds; ++round) {
        gzipWrite.push_back(timedShell(QString("gzip -9 -c '%1' > '%2'").arg(imagePath, gzPath)));

        auto start = std::chrono::steady_clock::now();
        {
            QvxFileWriter writer;
            writer.setDescription("benchmark");
            if (!writer.addDataSegment(imagePath, "load fw\n", "fw", "") || !writer.save(packagePath))
                return 1;
        }
        packageWrite.push_back(seconds(start));

        gzipRead.push_back(timedShell(QString("gzip -dc '%1' > /dev/null").arg(gzPath)));

        start = std::chrono::steady_clock::now();
        {
            QvxFile file;
            if (!file.load(packagePath) || file.segments().first().data.size() != kImageSize) {
                std::fprintf(stderr, "load failed: %s\n", file.errorString().toLocal8Bit().constData());
                return 1;
            }
        }
        packageRead.push_back(seconds(start));
    }

    // Peak memory of one read in a fresh process.
    const std::string child =
        "'" + std::string(argv[0]) + "' --read-child '" + packagePath.toLocal8Bit().toStdString() + "'";
    long before = 0, peak = 0;
    FILE* pipe = popen(child.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%ld %ld", &before, &peak) != 2 || pclose(pipe) != 0) {
        std::fprintf(stderr, "the reading child failed\n");
        return 1;
    }

    const double gzSize = QFileInfo(gzPath).size();
    const double packageSize = QFileInfo(packagePath).size();
    std::printf("image  %d bytes, %d rounds interleaved\n", kImageSize, rounds);
    printRow("write", packageWrite, "gzip -9", gzipWrite, 1.2);
    printRow("read", packageRead, "gzip -dc", gzipRead, 1.5);
    std::printf("size   package %.0f bytes, gzip -9 %.0f bytes, ratio %.4f\n", packageSize, gzSize,
                packageSize / gzSize);
    const double inflated = kImageSize / 1024.0;
    std::printf("memory read in a fresh process: peak %ld KiB, %ld KiB before the load; "
                "growth / inflated size %.2f, peak / inflated size %.2f (target <= 2.2)\n",
                peak, before, (peak - before) / inflated, peak / inflated);
    return 0;
}
