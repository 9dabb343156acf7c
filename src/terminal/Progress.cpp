/*
 * Turns a run's figures into text and writes it to one stream, flushed at once. A target passes
 * through startTarget, any number of update calls and finishTarget, which share its name, its
 * start time and lineShown_, the mark that an unfinished line stands on the screen. Lines that are
 * to stay are written only after clearLine has wiped that one. The line in place shows rounded
 * sizes, the lasting lines the exact bytes too.
 */
#include "terminal/Progress.h"

#include "system/LocaleFormat.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace terminal {

void put(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDrawEvery = std::chrono::milliseconds(100);

// Decimals in the locale's own form, as the counts beside them: "328.794 bytes" and
// "321.1 KiB" in one line would give "." two meanings.
QString decimalText(double v) { return fmt::locale().toString(v, 'f', 1); }

QString secondsText(double s) { return decimalText(s) + QStringLiteral(" s"); }

QString figuresText(const TargetFigures& f) {
    QString t = fmt::N(f.files) + (f.files == 1 ? QStringLiteral(" file, ") : QStringLiteral(" files, ")) +
                fmt::N(f.types) + (f.types == 1 ? QStringLiteral(" type, ") : QStringLiteral(" types, ")) +
                BytesText(f.bytes);
    if (f.unreadable > 0)
        t += QStringLiteral(", ") + fmt::N(f.unreadable) +
             (f.unreadable == 1 ? QStringLiteral(" folder could not be read") : QStringLiteral(" folders could not be read"));
    return t;
}

QString humanBytes(int64_t bytes) {
    if (bytes < 1024) return fmt::N(bytes) + QStringLiteral(" bytes");
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = double(bytes);
    int u = -1;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    return decimalText(v) + QLatin1Char(' ') + QLatin1String(units[u]);
}

}  // namespace

QString BytesText(int64_t bytes) {
    const QString t = fmt::N(bytes) + QStringLiteral(" bytes");
    return bytes < 1024 ? t : t + QStringLiteral(" (") + humanBytes(bytes) + QLatin1Char(')');
}

Progress::Progress(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {
    const int fd = ::fileno(out);
    interactive_ = fd >= 0 && ::isatty(fd) == 1;
    struct winsize size = {};
    // width_ keeps its 80 when the stream is no terminal, when its size cannot be asked, or when
    // the answer is 10 columns or fewer.
    if (interactive_ && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) width_ = size.ws_col;
}

void Progress::write(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    std::fflush(out_);
}

void Progress::clearLine() {
    // Only draw sets the mark, and it runs only on a terminal, so a file or a pipe gets no escape
    // codes.
    if (!lineShown_) return;
    write(QStringLiteral("\r\x1b[K"));
    lineShown_ = false;
}

double Progress::targetSeconds() const {
    return std::chrono::duration<double>(Clock::now() - targetStart_).count();
}

void Progress::startTarget(const QString& shown, bool drive, int number, int count) {
    shown_ = shown;
    after_ = drive ? QStringLiteral(" ") : QStringLiteral(": ");
    number_ = number;
    count_ = count;
    targetStart_ = Clock::now();
    lastDraw_ = Clock::time_point();
    if (!quiet_ && interactive_) draw({}, {});
}

void Progress::update(const TargetFigures& now, const QString& phase) {
    if (quiet_ || !interactive_) return;
    const Clock::time_point t = Clock::now();
    if (t - lastDraw_ < kDrawEvery) return;
    draw(now, phase);
}

void Progress::draw(const TargetFigures& now, const QString& phase) {
    lastDraw_ = Clock::now();
    const double s = targetSeconds();
    // Short on purpose: the line must fit the screen's width, and every part of it
    // changes; the exact bytes come with the finished target's line.
    QString figures = fmt::N(now.files) + QStringLiteral(" files, ") + fmt::N(now.types) + QStringLiteral(" types, ") +
                      humanBytes(now.bytes);
    // No rate in the first 0.05 s: dividing by almost nothing would show a meaningless figure, and
    // at 0 there is none.
    if (s >= 0.05) figures += QStringLiteral(", ") + fmt::N(int64_t(double(now.files) / s)) + QStringLiteral(" files/s");
    figures += QStringLiteral(", ") + secondsText(s);
    if (!phase.isEmpty()) figures = phase + QStringLiteral(", ") + figures;
    const QString counter = QString::number(number_) + QLatin1Char('/') + QString::number(count_) + QLatin1Char(' ');
    QString shown = shown_;
    // A line longer than the screen would wrap, and "\r" would then rewrite only its end:
    // the target's name gives way first, from its middle.
    const qsizetype room = width_ - 1 - counter.size() - after_.size() - figures.size();
    // With 80 columns, a counter of 4, ": " and figures of 50, room is 80 - 1 - 4 - 2 - 50 = 23. A
    // name of 40 then keeps its first 10 and last 12 characters around the ellipsis, 23 in all.
    // Below 8, even when negative, the name is dropped whole.
    if (shown.size() > room) {
        if (room < 8) shown.clear();
        else shown = shown.left(room / 2 - 1) + QChar(0x2026) + shown.right(room - room / 2);
    }
    QString line = counter + shown + after_ + figures;
    // On a narrow screen the figures alone can be too long; the cut leaves the last column free so
    // the line does not wrap.
    if (line.size() >= width_) line = line.left(width_ - 1);
    write(QStringLiteral("\r\x1b[K") + line);
    lineShown_ = true;
}

void Progress::finishTarget(const TargetFigures& figures, bool failed) {
    clearLine();
    if (quiet_) return;
    const double s = targetSeconds();
    write(QStringLiteral("ploverix: ") + shown_ + after_ + figuresText(figures) + QStringLiteral(" in ") +
          secondsText(s) + (failed ? QStringLiteral(" (its report is incomplete or was not written)") : QString()) +
          QLatin1Char('\n'));
}

void Progress::say(const QString& line) {
    clearLine();
    write(line + QLatin1Char('\n'));
}

void Progress::summary(int targets, const TargetFigures& total, double seconds) {
    clearLine();
    if (quiet_) return;
    write(QStringLiteral("ploverix: ") + QString::number(targets) +
          (targets == 1 ? QStringLiteral(" target, ") : QStringLiteral(" targets, ")) + figuresText(total) +
          QStringLiteral(" in ") + secondsText(seconds) + QLatin1Char('\n'));
}

}  // namespace terminal
