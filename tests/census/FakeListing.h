#pragma once
// A directory enumeration in a fixed order for walk tests: a table from pattern
// ("T:\sub\*") to the entries the system would list, or a generator for trees too big
// to write down. Records what was opened and checks that every handle is closed.

#include "support/FakeServices.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace censustest {

struct Entry {
    QString name;  // may hold a NUL: the units after it land in the record too
    win::DWORD attributes = win::FILE_ATTRIBUTE_NORMAL;
    win::DWORD high = 0, low = 0;

    static Entry file(const QString& n, uint64_t size) {
        return Entry{n, win::FILE_ATTRIBUTE_NORMAL, win::DWORD(size >> 32), win::DWORD(size & 0xFFFFFFFFu)};
    }
    static Entry dir(const QString& n) { return Entry{n, win::FILE_ATTRIBUTE_DIRECTORY, 0, 0}; }
};

class Listing : public fake::Services {
public:
    std::map<QString, std::vector<Entry>> dirs;
    // Patterns whose enumeration fails after delivering this many entries.
    std::map<QString, size_t> failAfter;
    // Asked for patterns the table does not hold; nullopt: cannot be enumerated.
    std::function<std::optional<std::vector<Entry>>(const QString& pattern)> generate;
    bool recordPatterns = true;

    QStringList patterns;  // every FindFirstFileW, in order
    int openCount = 0, maxOpen = 0, closes = 0, badCloses = 0;

    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* data) override {
        if (recordPatterns) patterns.push_back(pattern);
        Open o;
        if (auto it = dirs.find(pattern); it != dirs.end()) {
            o.entries = it->second;
        } else if (generate) {
            auto g = generate(pattern);
            if (!g) return win::INVALID_HANDLE_VALUE;
            o.entries = std::move(*g);
        } else {
            return win::INVALID_HANDLE_VALUE;
        }
        // As the system does for a pattern that matches nothing.
        if (o.entries.empty()) return win::INVALID_HANDLE_VALUE;
        if (auto f = failAfter.find(pattern); f != failAfter.end()) o.limit = f->second;
        fill(o.entries[0], data);
        o.next = 1;
        const win::HANDLE h = nextHandle_++;
        open_[h] = std::move(o);
        ++openCount;
        if (openCount > maxOpen) maxOpen = openCount;
        return h;
    }

    win::BOOL FindNextFileW(win::HANDLE h, win::WIN32_FIND_DATAW* data) override {
        auto it = open_.find(h);
        if (it == open_.end()) return 0;
        Open& o = it->second;
        if (o.next >= o.entries.size() || o.next >= o.limit) return 0;
        fill(o.entries[o.next++], data);
        return 1;
    }

    win::BOOL FindClose(win::HANDLE h) override {
        if (open_.erase(h) == 0) {
            ++badCloses;
            return 0;
        }
        --openCount;
        ++closes;
        return 1;
    }

private:
    struct Open {
        std::vector<Entry> entries;
        size_t next = 0;
        size_t limit = SIZE_MAX;
    };

    static void fill(const Entry& e, win::WIN32_FIND_DATAW* data) {
        *data = win::WIN32_FIND_DATAW{};
        // Stale units from an earlier, longer name must not leak into this one.
        for (int i = 0; i < win::MAX_PATH; ++i) data->cFileName[i] = u'#';
        data->dwFileAttributes = e.attributes;
        data->nFileSizeHigh = e.high;
        data->nFileSizeLow = e.low;
        const int n = int(std::min<qsizetype>(e.name.size(), win::MAX_PATH - 1));
        for (int i = 0; i < n; ++i) data->cFileName[i] = e.name[i].unicode();
        data->cFileName[n] = u'\0';
    }

    std::map<win::HANDLE, Open> open_;
    win::HANDLE nextHandle_ = 100;
};

}  // namespace censustest
