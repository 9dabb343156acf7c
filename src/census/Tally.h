#pragma once
// The per-type tally of one scan: types in order of first appearance, each spelled as
// first met, compared without regard to letter case (Unicode simple case folding).

#include <QString>
#include <QStringView>
#include <cstdint>
#include <string>
#include <vector>

namespace census {

// The limits of the program's number types: counts are signed 32-bit, byte amounts
// 64-bit fixed point with four decimals.
constexpr int32_t kMaxFileCount = 2147483647;
constexpr int64_t kMaxBytes = 922337203685477;

// The one case-insensitive comparison of types, everywhere: Unicode simple case
// folding code point by code point (what QString::toCaseFolded gives; "ß" stays "ß",
// so it never equals "SS"). Lone surrogates (undecodable bytes of a name) are left as
// they are, where QString::toCaseFolded would turn some into U+FFFD and so join types
// that differ in those bytes.
QString FoldType(QStringView text);
bool SameType(QStringView a, QStringView b);

// A folded type text and its hash, wherever it is kept.
struct FoldedType {
    const char16_t* data = nullptr;
    qsizetype size = 0;
    uint64_t hash = 0;
};

// Folds text[0..size) into out (room for 2 * size units); returns the units written.
qsizetype FoldInto(const char16_t* text, qsizetype size, char16_t* out);
// The hash a TypeKey of these folded units carries.
uint64_t HashFolded(const char16_t* folded, qsizetype size);

// The folded text of one type and its hash, built without allocating for the types
// file names carry (a name has at most 260 units).
class TypeKey {
public:
    TypeKey() = default;
    TypeKey(const char16_t* text, qsizetype size) { assign(text, size); }
    explicit TypeKey(QStringView text) { assign(reinterpret_cast<const char16_t*>(text.utf16()), text.size()); }
    void assign(const char16_t* text, qsizetype size);

    const char16_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
    qsizetype size() const { return size_; }
    uint64_t hash() const { return hash_; }
    FoldedType folded() const { return FoldedType{data(), size_, hash_}; }

private:
    static constexpr qsizetype kInline = 2 * 260;
    char16_t inline_[kInline];
    std::u16string heap_;  // only for texts longer than any file name
    qsizetype size_ = 0;
    uint64_t hash_ = 0;
};

// Folded type text -> tally index, so a lookup costs the same for ten types or for
// thousands. Keys live in one buffer; slots hold a hash tag and the index.
class TypeIndex {
public:
    // The index entered for this key, or -1.
    int32_t find(const TypeKey& key) const { return find(key.folded()); }
    int32_t find(const FoldedType& key) const;
    // Enters a key that find() did not know.
    void insert(const TypeKey& key, int32_t typeIndex) { insert(key.folded(), typeIndex); }
    void insert(const FoldedType& key, int32_t typeIndex);
    void clear();
    int32_t size() const { return int32_t(starts_.size()) - 1; }

private:
    struct Slot {
        uint32_t tag = 0;
        int32_t type = -1;  // -1: empty
    };
    void grow();
    bool keyEquals(int32_t type, const FoldedType& key) const;

    std::vector<Slot> slots_;             // power-of-two size, linear probing
    std::vector<char16_t> keys_;          // folded keys, one after the other
    std::vector<uint32_t> starts_{0};     // key i is keys_[starts_[i] .. starts_[i+1])
};

struct Tally {
    std::vector<QString> TypeNames;
    std::vector<int32_t> TypeCounts;
    std::vector<int64_t> TypeBytes;  // whole bytes
    // What the type's files take on disk (allocated blocks), in bytes; no limit ends a
    // walk for it: a sum past kMaxBytes stays at kMaxBytes.
    std::vector<int64_t> TypeDiskBytes;
    int32_t LastTypeIndex = -1;
    int64_t TotalBytesInFiles = 0;  // whole bytes
    int32_t ShownTypeCount = -1;
    bool TypesFound = false;

    // Kept in step with TypeNames[0..LastTypeIndex]; rebuilt from them when someone
    // changed the arrays behind its back.
    TypeIndex index;
};

// The position of the type in TypeNames[0..LastTypeIndex], or -1 when it is new (also
// for the first file of a scan, LastTypeIndex = -1). Same answer as a linear scan
// comparing with SameType, at the cost of one hash probe.
int32_t LookUpType(Tally& tally, const TypeKey& key);
int32_t LookUpType(Tally& tally, const FoldedType& key);

// Enters one file whose type `found` came from LookUpType with the same key:
// - first file of the scan (LastTypeIndex = -1): the arrays are recreated with this
//   type alone and TypesFound is set;
// - a known type: its count and bytes grow, its spelling stays;
// - otherwise the type is appended with count 1, spelled as `spelling`.
// The caller has made sure no count or sum passes its limit; `diskBytes` (the file's
// allocated bytes) is added saturating.
void EnterType(Tally& tally, const TypeKey& key, int32_t found, QStringView spelling, int64_t size,
               int64_t diskBytes = 0);

// Enters `count` files of one type at once, as `count` calls of EnterType would.
void EnterFiles(Tally& tally, const FoldedType& key, int32_t found, QStringView spelling, int32_t count,
                int64_t bytes, int64_t diskBytes);

// a + b for amounts on disk, held at kMaxBytes rather than passing it.
inline int64_t AddDiskBytes(int64_t a, int64_t b) { return a > kMaxBytes - b ? kMaxBytes : a + b; }

}  // namespace census
