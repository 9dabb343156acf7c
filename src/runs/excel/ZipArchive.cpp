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

// Room kept free beyond zlib's bound for the input of a call that flushes: the block
// zlib still holds from earlier input comes out with it, and a flush must never find
// the room full (it would then give a second marker).
constexpr size_t kFlushRoom = 256 * 1024;

// Starts a deflate run (a piece, or a whole part) with scratch's compressor.
bool begin(Scratch& s) {
    if (!s.ready) {
        if (deflateInit2(&s.z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        s.ready = true;
        return true;
    }
    return deflateReset(&s.z) == Z_OK;
}

// Compresses `size` bytes at `data` on into s.out after the `used` bytes there: with
// Z_NO_FLUSH as text comes, Z_SYNC_FLUSH to end a piece on a byte boundary, Z_FINISH to
// end the stream. The bytes do not depend on how the text is split into calls. False
// when zlib failed (no memory).
bool feed(Scratch& s, const char* data, size_t size, int flush, size_t& used) {
    z_stream& z = s.z;
    const bool heldBack = flush == Z_SYNC_FLUSH && z.total_in > 0;  // earlier text may still be in zlib
    const size_t need = used + deflateBound(&z, uLong(size)) + 64 + (heldBack ? kFlushRoom : 0);
    auto grow = [&](size_t to) {
        std::unique_ptr<char[]> larger(new char[to]);
        if (used) std::memcpy(larger.get(), s.out.get(), used);
        s.out = std::move(larger);
        s.outSize = to;
    };
    if (s.outSize < need) grow(std::max(need, s.outSize * 2));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(s.out.get() + used);
        z.avail_out = uInt(s.outSize - used);
        const int r = deflate(&z, flush);
        used = s.outSize - z.avail_out;
        if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END) return false;
        if (flush == Z_FINISH ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) return true;
        grow(s.outSize * 2);
    }
}

// One deflate run over `text` into `result`; `last` ends the stream, otherwise the run
// ends on a byte boundary so that the next piece can follow it. False when zlib failed
// (no memory).
bool deflateRun(Scratch& s, const std::string& text, bool last, std::string& result) {
    size_t used = 0;
    if (!begin(s) || !feed(s, text.data(), text.size(), last ? Z_FINISH : Z_SYNC_FLUSH, used)) return false;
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

Deflated deflateInPieces(int pieces, const PieceMaker& make, int threads) {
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
            Piece& p = done[size_t(k)];
            size_t used = 0;
            bool ok = begin(s);
            // The piece's text goes into the compressor as it is made, a few dozen
            // kilobytes at a time: no thread holds a whole piece's text.
            PieceText out(s.text, [&] {
                p.crc = uint32_t(crc32(p.crc, reinterpret_cast<const Bytef*>(s.text.data()), uInt(s.text.size())));
                p.size += s.text.size();
                ok = ok && feed(s, s.text.data(), s.text.size(), Z_NO_FLUSH, used);
                s.text.clear();
            });
            s.text.clear();
            make(k, out);
            p.crc = uint32_t(crc32(p.crc, reinterpret_cast<const Bytef*>(s.text.data()), uInt(s.text.size())));
            p.size += s.text.size();
            ok = ok && feed(s, s.text.data(), s.text.size(), k == pieces - 1 ? Z_FINISH : Z_SYNC_FLUSH, used);
            s.text.clear();
            if (ok) d.pieces[size_t(k)].assign(s.out.get(), used);
            p.ok = ok;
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
Deflated deflateOnOneThread(int pieces, const PieceMaker& make) {
    constexpr size_t kOutBlock = 64 * 1024;
    Deflated d;
    Scratch s;
    if (deflateInit2(&s.z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return failed(kNoMemory);
    s.ready = true;
    z_stream& z = s.z;
    std::string block;
    block.resize(kOutBlock);
    size_t used = 0;
    bool ok = true;
    // Compresses what the text holds so far into blocks of kOutBlock.
    auto compress = [&](bool last) {
        d.crc = uint32_t(crc32(d.crc, reinterpret_cast<const Bytef*>(s.text.data()), uInt(s.text.size())));
        d.size += s.text.size();
        z.next_in = reinterpret_cast<Bytef*>(s.text.data());
        z.avail_in = uInt(s.text.size());
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(block.data() + used);
            z.avail_out = uInt(block.size() - used);
            const int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            used = block.size() - z.avail_out;
            if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END) {
                ok = false;
                break;
            }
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
        s.text.clear();
    };
    PieceText out(s.text, [&] {
        if (ok) compress(false);
    });
    for (int k = 0; k < pieces; ++k) {
        if (pieceFaultForTests) pieceFaultForTests(PieceStep::Piece, k);
        s.text.clear();
        make(k, out);
        if (ok) compress(k == pieces - 1);
        if (!ok) return failed(kNoMemory);
    }
    block.resize(used);
    d.compressed += used;
    d.pieces.push_back(std::move(block));
    return d;
}

}  // namespace

Deflated deflatePieces(int pieces, const PieceMaker& make, int threads) {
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
