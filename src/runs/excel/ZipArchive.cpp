#include "runs/excel/ZipArchive.h"

#include "runs/excel/Pieces.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <limits>

namespace excel::zip {

namespace {

// Fast compression: a report is written again after every target, and the file is only
// a fraction larger than at the slowest level.
constexpr int kLevel = Z_BEST_SPEED;

constexpr const char* kNoMemory = "There was not enough memory to compress the workbook.";

// What one thread keeps from piece to piece: its texts' room and its compressor, so that
// a long sheet does not ask the system for fresh memory for every piece.
struct Scratch {
    std::string text;
    // The compressed bytes' room, as large as zlib's bound for the piece, but left
    // uninitialised: a piece compresses to a fraction of it, and the pages it never
    // reaches are never touched (a dozen threads hold one each).
    std::unique_ptr<char[]> out;
    size_t outSize = 0;
    z_stream z{};
    bool ready = false;
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (ready) deflateEnd(&z);
    }
};

// One deflate run over `text` into `result`; `last` ends the stream, otherwise the run
// ends on a byte boundary so that the next piece can follow it. False when zlib failed
// (no memory).
bool deflateRun(Scratch& s, const std::string& text, bool last, std::string& result) {
    z_stream& z = s.z;
    if (!s.ready) {
        if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        s.ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        return false;
    }
    const size_t bound = deflateBound(&z, uLong(text.size())) + 64;
    if (s.outSize < bound) {
        s.out.reset();
        s.out.reset(new char[bound]);
        s.outSize = bound;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    size_t used = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(s.out.get() + used);
        z.avail_out = uInt(s.outSize - used);
        const int r = deflate(&z, flush);
        used = s.outSize - z.avail_out;
        if (last ? r == Z_STREAM_END : ((r == Z_OK || r == Z_BUF_ERROR) && z.avail_out > 0)) break;
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        std::unique_ptr<char[]> larger(new char[s.outSize * 2]);
        std::memcpy(larger.get(), s.out.get(), used);
        s.out = std::move(larger);
        s.outSize *= 2;
    }
    result.assign(s.out.get(), used);
    return true;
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
    Scratch scratch;
    d.pieces.emplace_back();
    d.ok = deflateRun(scratch, text, true, d.pieces.back());
    if (!d.ok) d.why = kNoMemory;
    d.crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
    d.size = text.size();
    d.compressed = d.pieces.back().size();
    return d;
}

namespace {

Deflated failed(const char* why) {
    Deflated d;
    d.ok = false;
    d.why = why;
    return d;
}

Deflated deflateInPieces(int pieces, const std::function<void(int, std::string&)>& make, int threads) {
    struct Piece {
        uint32_t crc = 0;
        uint64_t size = 0;
        bool ok = false;
    };
    std::vector<Piece> done(static_cast<size_t>(pieces));
    Deflated d;
    d.pieces.resize(size_t(pieces));
    std::vector<Scratch> scratch(size_t(pieceWorkers(pieces, threads)));
    forEachPiece(
        pieces,
        [&](int k, int worker) {
            Scratch& s = scratch[size_t(worker)];
            s.text.clear();
            make(k, s.text);
            Piece& p = done[size_t(k)];
            p.ok = deflateRun(s, s.text, k == pieces - 1, d.pieces[size_t(k)]);
            p.crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(s.text.data()), uInt(s.text.size())));
            p.size = s.text.size();
        },
        threads);

    // The pieces stay apart (the archive writes them one after the other); only their
    // checksums and sizes are joined.
    for (size_t k = 0; k < done.size(); ++k) {
        if (!done[k].ok) d.ok = false;
        d.crc = uint32_t(crc32_combine(d.crc, done[k].crc, z_off_t(done[k].size)));
        d.size += done[k].size;
        d.compressed += d.pieces[k].size();
    }
    if (!d.ok) d.why = kNoMemory;  // zlib's only failure here is the lack of memory
    return d;
}

// The part compressed as one stream on the calling thread, each piece made, compressed
// and let go before the next: what it holds is one piece's text, one compressor and the
// compressed bytes, in blocks of kOutBlock, so that no large block has to be found.
Deflated deflateOnOneThread(int pieces, const std::function<void(int, std::string&)>& make) {
    constexpr size_t kOutBlock = 64 * 1024;
    Deflated d;
    Scratch s;
    if (deflateInit2(&s.z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return failed(kNoMemory);
    s.ready = true;
    z_stream& z = s.z;
    std::string block;
    block.resize(kOutBlock);
    size_t used = 0;
    for (int k = 0; k < pieces; ++k) {
        if (pieceFaultForTests) pieceFaultForTests(PieceStep::Piece, k);
        s.text.clear();
        make(k, s.text);
        d.crc = uint32_t(crc32(d.crc, reinterpret_cast<const Bytef*>(s.text.data()), uInt(s.text.size())));
        d.size += s.text.size();
        z.next_in = reinterpret_cast<Bytef*>(s.text.data());
        z.avail_in = uInt(s.text.size());
        const bool last = k == pieces - 1;
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(block.data() + used);
            z.avail_out = uInt(block.size() - used);
            const int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            used = block.size() - z.avail_out;
            if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END) return failed(kNoMemory);
            if (used == block.size()) {
                d.compressed += used;
                d.pieces.push_back(std::move(block));
                block = std::string();
                block.resize(kOutBlock);
                used = 0;
                continue;
            }
            if (last ? r == Z_STREAM_END : z.avail_in == 0) break;
        }
    }
    block.resize(used);
    d.compressed += used;
    d.pieces.push_back(std::move(block));
    return d;
}

}  // namespace

Deflated deflatePieces(int pieces, const std::function<void(int, std::string&)>& make, int threads) {
    pieces = std::max(pieces, 1);
    // Side by side first when there are threads to be had: each of them holds its own
    // texts and compressor, and every thread has its stack and its share of the heap.
    if (pieceWorkers(pieces, threads) > 1) {
        try {
            Deflated d = deflateInPieces(pieces, make, threads);
            if (d.ok) return d;
        } catch (const std::exception&) {
            // What the pieces held is freed as the exception leaves them.
        }
    }
    // Then (or alone) on this thread with the least it can do with: a save that memory
    // still allows is not given up for what the side-by-side work took.
    try {
        return deflateOnOneThread(pieces, make);
    } catch (const std::bad_alloc&) {
        return failed(kNoMemory);
    } catch (const std::exception&) {
        return failed("A part of the workbook could not be compressed.");
    }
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
        if (failure_.isEmpty())
            failure_ = part.why ? QString::fromLatin1(part.why)
                                : QStringLiteral("A part of the workbook could not be compressed.");
        return false;
    }
    if (!fits(offset_) || !fits(part.compressed) || !fits(part.size) || entries_.size() >= 0xFFFF) {
        if (failure_.isEmpty()) failure_ = QStringLiteral("The workbook has too many parts for its file.");
        return false;
    }
    entries_.push_back({name, part.crc, uint32_t(part.compressed), uint32_t(part.size), uint32_t(offset_)});
    std::string head;
    put32(head, 0x04034b50);
    put16(head, 20);  // version needed: deflate
    put16(head, 0);   // flags
    put16(head, 8);   // deflate
    put16(head, dosTime_);
    put16(head, dosDate_);
    put32(head, part.crc);
    put32(head, uint32_t(part.compressed));
    put32(head, uint32_t(part.size));
    put16(head, uint32_t(name.size()));
    put16(head, 0);
    head += name;
    if (!put(head)) return false;
    for (const std::string& piece : part.pieces)
        if (!put(piece)) return false;
    return true;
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
