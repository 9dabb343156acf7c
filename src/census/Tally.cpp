#include "census/Tally.h"

#include <QChar>
#include <algorithm>

namespace census {
namespace {

// Appends the folded form of text[0..size) to out, returning the units written (at
// most 2 per input unit). Folding never changes a code point's UTF-16 length, but the
// code does not rely on it.
qsizetype foldIntoImpl(const char16_t* text, qsizetype size, char16_t* out) {
    qsizetype o = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out[o++] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1])) {
            const char32_t f = QChar::toCaseFolded(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
            if (QChar::requiresSurrogates(f)) {
                out[o++] = QChar::highSurrogate(f);
                out[o++] = QChar::lowSurrogate(f);
            } else {
                out[o++] = char16_t(f);
            }
        } else if (QChar::isSurrogate(c)) {
            out[o++] = c;  // a lone surrogate (an undecodable byte of a name) stays
        } else {
            const char32_t f = QChar::toCaseFolded(char32_t(c));
            if (QChar::requiresSurrogates(f)) {
                out[o++] = QChar::highSurrogate(f);
                out[o++] = QChar::lowSurrogate(f);
            } else {
                out[o++] = char16_t(f);
            }
        }
    }
    return o;
}

uint64_t hashUnits(const char16_t* s, qsizetype n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (qsizetype i = 0; i < n; ++i) h = (h ^ s[i]) * 0x100000001b3ull;
    // FNV leaves the low bits weak for short keys; the slot index uses them.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

}  // namespace

qsizetype FoldInto(const char16_t* text, qsizetype size, char16_t* out) { return foldIntoImpl(text, size, out); }

uint64_t HashFolded(const char16_t* folded, qsizetype size) { return hashUnits(folded, size); }

QString FoldType(QStringView text) {
    QString out(text.size() * 2, Qt::Uninitialized);
    const qsizetype n = foldIntoImpl(reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                                 reinterpret_cast<char16_t*>(out.data()));
    out.truncate(n);
    return out;
}

bool SameType(QStringView a, QStringView b) {
    const TypeKey ka(a), kb(b);
    return ka.size() == kb.size() && std::equal(ka.data(), ka.data() + ka.size(), kb.data());
}

void TypeKey::assign(const char16_t* text, qsizetype size) {
    char16_t* out = inline_;
    if (2 * size > kInline) {
        heap_.assign(size_t(2 * size), u'\0');
        out = heap_.data();
    } else {
        heap_.clear();
    }
    size_ = foldIntoImpl(text, size, out);
    hash_ = hashUnits(out, size_);
}

bool TypeIndex::keyEquals(int32_t type, const FoldedType& key) const {
    const uint32_t b = starts_[size_t(type)], e = starts_[size_t(type) + 1];
    return qsizetype(e - b) == key.size && std::equal(key.data, key.data + key.size, keys_.data() + b);
}

int32_t TypeIndex::find(const FoldedType& key) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = uint32_t(key.hash >> 32);
    for (size_t s = size_t(key.hash) & mask;; s = (s + 1) & mask) {
        const Slot& slot = slots_[s];
        if (slot.type < 0) return -1;
        if (slot.tag == tag && keyEquals(slot.type, key)) return slot.type;
    }
}

void TypeIndex::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& o : old) {
        if (o.type < 0) continue;
        // Re-derive the slot from the stored key's hash.
        const uint32_t b = starts_[size_t(o.type)], e = starts_[size_t(o.type) + 1];
        const uint64_t h = hashUnits(keys_.data() + b, qsizetype(e - b));
        size_t s = size_t(h) & mask;
        while (slots_[s].type >= 0) s = (s + 1) & mask;
        slots_[s] = o;
    }
}

void TypeIndex::insert(const FoldedType& key, int32_t typeIndex) {
    // Types are entered in index order; the key buffer is indexed by type.
    if (typeIndex != size()) return;
    if (size_t(size() + 1) * 2 > slots_.size()) grow();
    keys_.insert(keys_.end(), key.data, key.data + key.size);
    starts_.push_back(uint32_t(keys_.size()));
    const size_t mask = slots_.size() - 1;
    size_t s = size_t(key.hash) & mask;
    while (slots_[s].type >= 0) s = (s + 1) & mask;
    slots_[s] = Slot{uint32_t(key.hash >> 32), typeIndex};
}

void TypeIndex::clear() {
    slots_.clear();
    keys_.clear();
    starts_.assign(1, 0);
}

namespace {

// The index must describe exactly TypeNames[0..LastTypeIndex]; a caller that rewrote
// the arrays (or a tally copied in from elsewhere) gets it rebuilt, first spelling
// winning as the linear scan would.
void syncIndex(Tally& t) {
    const int32_t n = t.LastTypeIndex + 1;
    if (t.index.size() == n && int32_t(t.TypeNames.size()) >= n) return;
    t.index.clear();
    const int32_t have = std::min<int32_t>(n, int32_t(t.TypeNames.size()));
    for (int32_t i = 0; i < have; ++i) {
        const TypeKey k(t.TypeNames[size_t(i)]);
        // A duplicate cannot be found by the scan either: the first one answers. The
        // index is positional, so a duplicate still takes its slot in the key buffer.
        t.index.insert(k, i);
    }
}

}  // namespace

int32_t LookUpType(Tally& tally, const TypeKey& key) { return LookUpType(tally, key.folded()); }

int32_t LookUpType(Tally& tally, const FoldedType& key) {
    if (tally.LastTypeIndex < 0) return -1;
    syncIndex(tally);
    return tally.index.find(key);
}

void EnterType(Tally& t, const TypeKey& key, int32_t found, QStringView spelling, int64_t size, int64_t diskBytes) {
    EnterFiles(t, key.folded(), found, spelling, 1, size, diskBytes);
}

void EnterFiles(Tally& t, const FoldedType& key, int32_t found, QStringView spelling, int32_t count, int64_t bytes,
                int64_t diskBytes) {
    if (found >= 0) {
        // Whoever filled the other arrays without it gets it grown to their length.
        if (t.TypeDiskBytes.size() < t.TypeBytes.size()) t.TypeDiskBytes.resize(t.TypeBytes.size());
        t.TypeCounts[size_t(found)] += count;
        t.TypeBytes[size_t(found)] += bytes;
        t.TypeDiskBytes[size_t(found)] = AddDiskBytes(t.TypeDiskBytes[size_t(found)], diskBytes);
        return;
    }
    // All the memory a new type needs is had before anything changes: memory running out
    // leaves the arrays as they were, of one length, and the walk ends as out of memory.
    const bool first = t.LastTypeIndex == -1;
    const size_t n = first ? 1 : size_t(t.LastTypeIndex) + 2;
    QString name = spelling.toString();
    // Room grows by half again, as push_back's would: never one type at a time.
    const auto room = [n](auto& v) {
        if (v.capacity() < n) v.reserve(std::max(n, v.capacity() + v.capacity() / 2));
    };
    room(t.TypeNames);
    room(t.TypeBytes);
    room(t.TypeCounts);
    room(t.TypeDiskBytes);
    if (first) {
        t.TypeNames.clear();
        t.TypeBytes.clear();
        t.TypeCounts.clear();
        t.TypeDiskBytes.clear();
        t.index.clear();
    }
    t.TypeNames.resize(n - 1);
    t.TypeBytes.resize(n - 1);
    t.TypeCounts.resize(n - 1);
    t.TypeDiskBytes.resize(n - 1);
    t.TypeNames.push_back(std::move(name));
    t.TypeBytes.push_back(bytes);
    t.TypeCounts.push_back(count);
    t.TypeDiskBytes.push_back(diskBytes);
    t.LastTypeIndex = int32_t(n - 1);
    if (first) t.TypesFound = true;
    // Rebuilt from the names on the next look-up if this fails.
    t.index.insert(key, t.LastTypeIndex);
}

}  // namespace census
