#pragma once
// Reads the parts of a zip archive (an .xlsx file) into memory with zlib, through its
// central directory, so tests can compare the XML a save wrote part by part.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <map>
#include <string>
#include <zlib.h>

namespace testing_files {

// Each part's name and uncompressed bytes; empty when the archive could not be read.
inline std::map<std::string, std::string> zipParts(const QByteArray& zip) {
    std::map<std::string, std::string> parts;
    auto u16 = [&](qsizetype at) { return uint32_t(uint8_t(zip[at])) | uint32_t(uint8_t(zip[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size()) return {};
    const uint32_t count = u16(end + 10);
    qsizetype at = qsizetype(u32(end + 16));
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || u32(at) != 0x02014b50) return {};
        const uint32_t method = u16(at + 10), crc = u32(at + 16), compressed = u32(at + 20), size = u32(at + 24);
        const uint32_t nameLength = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        const qsizetype local = qsizetype(u32(at + 42));
        const std::string name = zip.mid(at + 46, nameLength).toStdString();
        at += 46 + nameLength + extra + comment;
        if (local + 30 > zip.size()) return {};
        const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
        if (data + compressed > zip.size()) return {};
        std::string out(size, '\0');
        if (method == 0) {
            out.assign(zip.constData() + data, compressed);
        } else {
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.constData() + data));
            z.avail_in = compressed;
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = size;
            const int r = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (r != Z_STREAM_END || z.total_out != size) return {};
        }
        if (uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data()), uInt(out.size()))) != crc) return {};
        parts[name] = std::move(out);
    }
    return parts;
}

inline std::map<std::string, std::string> zipPartsOfFile(const QString& linuxPath) {
    QFile f(linuxPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return zipParts(f.readAll());
}

}  // namespace testing_files
