#pragma once
// The zip container of an .xlsx file: parts compressed with deflate, written one after
// the other through a sink, then the central directory.
//
// A large part is compressed in pieces on several threads: each piece is a deflate run
// of its own that ends on a byte boundary (a sync flush), the last one ends the stream,
// so the pieces joined in order are one valid deflate stream, and their checksums
// combine into the part's.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace excel::zip {

// One part, compressed: what the archive stores and what it needs to describe it.
struct Deflated {
    std::vector<std::string> pieces;  // a raw deflate stream, in pieces to be joined in order
    uint64_t compressed = 0;          // bytes of all pieces
    uint32_t crc = 0;       // CRC-32 of the uncompressed bytes
    uint64_t size = 0;      // uncompressed bytes
    bool ok = true;         // false when compressing failed (no memory)
    const char* why = nullptr;  // when not ok: why, in words for the user (a fixed text)
};

// Compresses a whole text (small parts) on the calling thread.
Deflated deflateText(const std::string& text);

// Where a piece's text is written: appended to text(), and handed to the compressor
// whenever the maker calls pass() and a few dozen kilobytes have gathered, so that no
// piece is ever held whole.
class PieceText {
public:
    PieceText(std::string& text, std::function<void()> take) : text_(text), take_(std::move(take)) {}
    std::string& text() { return text_; }
    void pass() {
        if (text_.size() >= kChunk) take_();
    }

private:
    static constexpr size_t kChunk = 32 * 1024;
    std::string& text_;
    std::function<void()> take_;
};
using PieceMaker = std::function<void(int piece, PieceText& out)>;

// Compresses a part made of `pieces` texts, piece k written by make(k, out). The pieces
// are made and compressed on up to `threads` threads (0: one per usable CPU) and joined in
// order; make must only read what other threads do not change. Threads that cannot be
// started leave the work to the others (see forEachPiece). When memory runs out side by
// side, the part is made again on the calling thread as one stream, a piece at a time
// with one compressor and small output blocks; only memory that runs out there too gives
// a part that is not ok, with why. Nothing is thrown.
Deflated deflatePieces(int pieces, const PieceMaker& make, int threads = 0);

// Writes the archive through `write`, which takes bytes in order and says false when
// they could not be written.
class Writer {
public:
    Writer(std::function<bool(const char*, size_t)> write, const QDateTime& stamp);

    // Adds a part named `name` (a path inside the archive, "/" separated).
    bool add(const std::string& name, const Deflated& part);
    // The central directory and the end record; the archive is complete after it.
    bool finish();

    // Why the archive could not be written: empty, or a description.
    QString failure() const { return failure_; }

private:
    struct Entry {
        std::string name;
        uint32_t crc;
        uint32_t compressed, size, offset;
    };
    bool put(const std::string& bytes);
    bool fits(uint64_t n);

    std::function<bool(const char*, size_t)> write_;
    uint16_t dosTime_, dosDate_;
    uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    QString failure_;
};

}  // namespace excel::zip
