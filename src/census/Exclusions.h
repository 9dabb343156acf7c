#pragma once
// What a walk leaves out: shell patterns, each matched against an entry's name, or, when
// it holds a "/", against the entry's path relative to the target ("a/b/c.txt"). An
// entry that matches is neither counted nor, for a folder, entered.
//
// Patterns: "*" any run of characters but "/", "?" one such character, "[...]" one of a
// set ("[!...]" or "[^...]" none of it, "a-z" a range), "**" any run including "/", "\"
// takes the next character as it is. A pattern ending in "/" matches folders only. A
// leading "/" only anchors what is anchored anyway (paths are relative to the target).
// Matching is exact (names differ by letter case on Linux).
//
// What a walker needs (any walker: the reference walk and a parallel one alike):
//   excludes(name, relativePath, isFolder)
// with the name and path in the program's text form ("\" and controls as the name
// mapping gives them) and the path "/"-separated; wantsPath() says whether any pattern
// reads the path, so a walker that has no patterns of paths need not build it. A walker
// that lists Linux bytes asks excludesBytes with the name's bytes and the "/"-separated
// path's bytes instead. Both may be called from several threads at once.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <string>
#include <string_view>
#include <vector>

namespace census {

class Exclusions {
public:
    // Adds a pattern as the user gave it; false (and `why`) for an empty one.
    bool add(const QString& pattern, QString* why = nullptr);

    bool empty() const { return patterns_.empty(); }
    bool wantsPath() const { return wantsPath_; }
    bool excludes(QStringView name, QStringView relativePath, bool isFolder) const;
    bool excludesBytes(std::string_view name, std::string_view relativePath, bool isFolder) const;

    // The patterns as given, in order: what the reports' heads name.
    const QStringList& given() const { return given_; }

private:
    struct Pattern {
        std::u16string glob;  // in the names' text form, escapes resolved to marks
        bool onPath = false;
        bool foldersOnly = false;
    };
    std::vector<Pattern> patterns_;
    QStringList given_;
    bool wantsPath_ = false;
};

// The line the reports' heads carry when something was left out; empty when nothing was.
QString ExcludedLine(const Exclusions* exclusions);

}  // namespace census
