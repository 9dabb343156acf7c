// What --merge costs as the parts grow in number: parts of a generated census (each a
// machine's or a subtree's table, its types a skewed pick from a shared set, in several
// spellings) are written as files, then merged in runs of 125, 250, 500, 1,000 and 2,000
// parts. A merge that is linear in the parts keeps the time per part flat.
//
//   merge_bench [--parts N] [--types T] [--reps R]   (default 2,000 parts of 300 types, 3 reps)
//
// A measuring tool: the tests never run it.

#include "BenchSupport.h"
#include "system/services/WinPath.h"
#include "terminal/Merge.h"
#include "terminal/Tables.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::seconds;

// One part: `types` of a universe of 20,000, each in one of three spellings.
QByteArray part(int number, int types, std::mt19937_64& rng, const bench::Skewed& pick) {
    runs::TargetResult r;
    r.volume = runs::VolumeFacts{"data", "1A2B-3C4D", "ext4", int64_t(1) << 44, 0, 0};
    std::set<size_t> chosen;
    while (int(chosen.size()) < types) chosen.insert(pick.pick(rng));
    for (const size_t t : chosen) {
        const QString type = (rng() % 3 == 0 ? QStringLiteral("EXT") : QStringLiteral("ext")) + QString::number(t);
        const int64_t count = 1 + int64_t(rng() % 1000);
        const int64_t bytes = count * int64_t(1 + rng() % 100000);
        r.types.push_back(runs::TypeResult{type, count, bytes, bytes + 4096 * count, 0, 0});
        r.files += count;
        r.bytes += bytes;
        r.bytesOnDisk += bytes + 4096 * count;
    }
    terminal::TableTarget about;
    about.given = "/srv/part" + QByteArray::number(number);
    about.host = QStringLiteral("node%1").arg(number);
    about.version = QStringLiteral("1.0.0");
    about.time = QStringLiteral("2027-01-03T10:00:00Z");
    return terminal::TableStart(terminal::TableFormat::Json) +
           terminal::TableOfTarget(terminal::TableFormat::Json, r, about, true) +
           terminal::TableEnd(terminal::TableFormat::Json, 1, true);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int parts = 2000, types = 300, reps = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--parts")) parts = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--types")) types = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
    }
    QTemporaryDir dir;
    std::mt19937_64 rng(7);
    const bench::Skewed pick(20000, 0.8);
    QStringList files;
    qint64 bytes = 0;
    for (int i = 0; i < parts; ++i) {
        const QString file = dir.path() + QStringLiteral("/part%1.json").arg(i);
        QFile f(file);
        const QByteArray text = part(i, types, rng, pick);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
            std::fprintf(stderr, "merge_bench: cannot write %s\n", qPrintable(file));
            return 1;
        }
        bytes += text.size();
        files << file;
    }
    std::printf("%d parts of %d types, %.1f MB of JSON\n", parts, types, double(bytes) / 1e6);
    std::printf("%8s %12s %16s\n", "parts", "seconds", "ms per part");
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (int n = 125; n <= parts; n *= 2) {
        std::vector<double> times;
        for (int r = 0; r < reps; ++r) {
            const auto t0 = Clock::now();
            const int status = terminal::MergeParts(files.mid(0, n), terminal::TableFormat::Tsv, QString(), true,
                                                    QStringLiteral("1.0.0"), sink, stderr);
            times.push_back(seconds(Clock::now() - t0));
            if (status != 0) {
                std::fprintf(stderr, "merge_bench: the merge of %d parts ended with status %d\n", n, status);
                return 1;
            }
        }
        const double t = median(times);
        std::printf("%8d %12.3f %16.3f\n", n, t, t * 1000 / n);
    }
    std::fclose(sink);
    return 0;
}
