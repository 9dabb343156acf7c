// The directory enumeration services over Linux.
//
// The pattern is a directory in the program's Windows form followed by "*". A
// directory that cannot be opened, that has no entries to report, or whose entries
// cannot be examined gives INVALID_HANDLE_VALUE; so does a pattern beyond the layer's
// path limit.
#include "system/services/EnumDir.h"
#include "system/services/LinuxServices.h"
#include "system/services/ReadAhead.h"
#include "system/services/WinPath.h"

#include <memory>

namespace win {
namespace {

class Enumeration {
public:
    virtual ~Enumeration() = default;
    virtual bool next(WIN32_FIND_DATAW* data) = 0;
    bool exhausted = false;  // next() said there was nothing more
};

// Lists while the walk reads: one entry examined per FindNextFileW.
class StreamEnumeration final : public Enumeration {
public:
    bool start(const QByteArray& dir, WIN32_FIND_DATAW* data) {
        return stream_.open(dir) && next(data);
    }
    bool next(WIN32_FIND_DATAW* data) override {
        enumdir::RawEntry e;
        for (;;) {
            const enumdir::Step step = stream_.next(e);
            refused = step == enumdir::Step::Refused;
            if (step != enumdir::Step::Entry) return !(exhausted = true);
            if (enumdir::fillFindData(e, data)) return true;
        }
    }

    bool refused = false;  // the names could be read, but not examined

private:
    enumdir::DirStream stream_;
};

// Hands out a listing read ahead by the workers: the names are already in the
// program's form, so each entry costs one copy.
class ListingEnumeration final : public Enumeration {
public:
    explicit ListingEnumeration(std::unique_ptr<readahead::Listing> listing) : listing_(std::move(listing)) {}
    ~ListingEnumeration() override { readahead::recycle(std::move(listing_)); }
    bool start(WIN32_FIND_DATAW* data) { return listing_ && listing_->deliverable() && next(data); }
    // Nothing to report although the folder could be read: an empty folder.
    bool empty() const { return listing_ && listing_->opened && !listing_->refused && listing_->items.empty(); }
    bool next(WIN32_FIND_DATAW* data) override {
        if (pos_ >= listing_->items.size()) return !(exhausted = true);
        listing_->fill(pos_++, data);
        return true;
    }

private:
    std::unique_ptr<readahead::Listing> listing_;
    size_t pos_ = 0;
};

// The Linux directory of a pattern, or false when the pattern is not one we enumerate.
bool directoryOfPattern(const QString& pattern, QByteArray* dir) {
    if (pattern.size() > kMaxLongPath || !pattern.endsWith(QLatin1Char('*'))) return false;
    const QStringView d = QStringView(pattern).chopped(1);
    if (!d.endsWith(QLatin1Char('\\')) && !(d.size() == 2 && d[1] == QLatin1Char(':'))) return false;
    bool ok = false;
    *dir = toLinuxPath(d, &ok);
    return ok;
}

// Why the last FindFirstFileW of the thread failed; the walk asks on its own thread.
thread_local DWORD t_lastFindError = DWORD(ERROR_SUCCESS);

HANDLE failedFind(LONG why) {
    t_lastFindError = DWORD(why);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

DWORD LinuxServices::GetLastError() { return t_lastFindError; }

HANDLE LinuxServices::FindFirstFileW(const QString& pattern, WIN32_FIND_DATAW* data) {
    QByteArray dir;
    if (!data || !directoryOfPattern(pattern, &dir)) return failedFind(ERROR_PATH_NOT_FOUND);
    if (readahead::Engine* engine = readahead::engine()) {
        std::unique_ptr<readahead::Listing> listing = engine->take(dir);
        if (!listing || !listing->tooLarge) {
            auto e = std::make_unique<ListingEnumeration>(std::move(listing));
            if (!e->start(data)) return failedFind(e->empty() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
            return reinterpret_cast<HANDLE>(static_cast<Enumeration*>(e.release()));
        }
        // Too large to hold: listed as it is read, as without read-ahead.
    }
    auto e = std::make_unique<StreamEnumeration>();
    if (!e->start(dir, data)) {
        const bool listed = e->exhausted && !e->refused;
        return failedFind(listed ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    return reinterpret_cast<HANDLE>(static_cast<Enumeration*>(e.release()));
}

BOOL LinuxServices::FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    if (handle == INVALID_HANDLE_VALUE || handle == 0 || !data) return 0;
    return reinterpret_cast<Enumeration*>(handle)->next(data) ? 1 : 0;
}

BOOL LinuxServices::FindClose(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE || handle == 0) return 0;
    auto* e = reinterpret_cast<Enumeration*>(handle);
    // Closed before its end: the walk gave up, and what was read ahead for it is stale.
    if (!e->exhausted)
        if (readahead::Engine* engine = readahead::engine()) engine->abandon();
    delete e;
    return 1;
}

}  // namespace win
