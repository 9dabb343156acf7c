#include "runs/excel/ZipArchive.h"

#include "runs/excel/Pieces.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace excel::zip {

namespace {

// Fast compression: a report is written again after every target, and the file is only
// a fraction larger than at the slowest level.
constexpr int kLevel = Z_BEST_SPEED;

// One deflate run over `text`; `last` ends the stream, otherwise the run ends on a byte
// boundary so that the next piece can follow it. Empty only when zlib failed (no
// memory): a run always holds at least its end.
std::string deflateRun(const std::string& text, bool last) {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out;
    out.resize(deflateBound(&z, uLong(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    size_t used = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = uInt(out.size() - used);
        const int r = deflate(&z, flush);
        used = out.size() - z.avail_out;
        if (last ? r == Z_STREAM_END : ((r == Z_OK || r == Z_BUF_ERROR) && z.avail_out > 0)) break;
        if (r != Z_OK && r != Z_BUF_ERROR) {
            deflateEnd(&z);
            return {};
        }
        out.resize(out.size() * 2);
    }
    deflateEnd(&z);
    out.resize(used);
    return out;
}

void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

Deflated deflateText(const std::string& text) {
    Deflated d;
    d.data = deflateRun(text, true);
    d.crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
    d.size = text.size();
    d.ok = !d.data.empty();
    return d;
}

Deflated deflatePieces(int pieces, const std::function<void(int, std::string&)>& make, int threads) {
    pieces = std::max(pieces, 1);
    struct Piece {
        std::string data;
        uint32_t crc = 0;
        uint64_t size = 0;
    };
    std::vector<Piece> done(static_cast<size_t>(pieces));
    forEachPiece(
        pieces,
        [&](int k) {
            std::string text;
            make(k, text);
            Piece& p = done[size_t(k)];
            p.data = deflateRun(text, k == pieces - 1);
            p.crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
            p.size = text.size();
        },
        threads);

    Deflated d;
    size_t total = 0;
    for (const Piece& p : done) total += p.data.size();
    d.data.reserve(total);
    for (const Piece& p : done) {
        if (p.data.empty()) d.ok = false;
        d.data += p.data;
        d.crc = uint32_t(crc32_combine(d.crc, p.crc, z_off_t(p.size)));
        d.size += p.size;
    }
    return d;
}

Writer::Writer(std::function<bool(const char*, size_t)> write, const QDateTime& stamp) : write_(std::move(write)) {
    // The format keeps local time in two-second steps from 1980 on.
    const QDate day = stamp.date();
    const QTime time = stamp.time();
    const int year = std::clamp(day.year(), 1980, 2107);
    dosDate_ = uint16_t(((year - 1980) << 9) | (day.month() << 5) | day.day());
    dosTime_ = uint16_t((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
}

bool Writer::fits(uint64_t n) {
    // Beyond 4 GiB the archive would need its 64-bit extension, which no report comes near.
    if (n < std::numeric_limits<uint32_t>::max()) return true;
    failure_ = QStringLiteral("The workbook is too large for its file.");
    return false;
}

bool Writer::put(const std::string& bytes) {
    if (!failure_.isEmpty()) return false;
    if (!write_(bytes.data(), bytes.size())) {
        failure_ = QStringLiteral("The workbook's file could not be written.");
        return false;
    }
    offset_ += bytes.size();
    return true;
}

bool Writer::add(const std::string& name, const Deflated& part) {
    if (!part.ok) {
        if (failure_.isEmpty()) failure_ = QStringLiteral("A part of the workbook could not be compressed.");
        return false;
    }
    if (!fits(offset_) || !fits(part.data.size()) || !fits(part.size) || entries_.size() >= 0xFFFF) {
        if (failure_.isEmpty()) failure_ = QStringLiteral("The workbook has too many parts for its file.");
        return false;
    }
    entries_.push_back({name, part.crc, uint32_t(part.data.size()), uint32_t(part.size), uint32_t(offset_)});
    std::string head;
    put32(head, 0x04034b50);
    put16(head, 20);  // version needed: deflate
    put16(head, 0);   // flags
    put16(head, 8);   // deflate
    put16(head, dosTime_);
    put16(head, dosDate_);
    put32(head, part.crc);
    put32(head, uint32_t(part.data.size()));
    put32(head, uint32_t(part.size));
    put16(head, uint32_t(name.size()));
    put16(head, 0);
    head += name;
    return put(head) && put(part.data);
}

bool Writer::finish() {
    if (!failure_.isEmpty()) return false;
    const uint64_t start = offset_;
    std::string dir;
    for (const Entry& e : entries_) {
        put32(dir, 0x02014b50);
        put16(dir, 20);  // made by: version 2.0
        put16(dir, 20);
        put16(dir, 0);
        put16(dir, 8);
        put16(dir, dosTime_);
        put16(dir, dosDate_);
        put32(dir, e.crc);
        put32(dir, e.compressed);
        put32(dir, e.size);
        put16(dir, uint32_t(e.name.size()));
        put16(dir, 0);  // extra
        put16(dir, 0);  // comment
        put16(dir, 0);  // disk
        put16(dir, 0);  // internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, e.offset);
        dir += e.name;
    }
    if (!fits(start) || !fits(start + dir.size())) return false;
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, uint32_t(entries_.size()));
    put16(end, uint32_t(entries_.size()));
    put32(end, uint32_t(dir.size()));
    put32(end, uint32_t(start));
    put16(end, 0);
    return put(dir) && put(end);
}

}  // namespace excel::zip
