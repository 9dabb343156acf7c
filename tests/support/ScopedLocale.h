#pragma once
// Puts a locale in force for the program's number, date and percent formats while it
// lives, and the one in force before it back when it goes, so no test leaves its locale
// to the next. Guards nest: an inner one gives way to the outer one again.

#include "system/LocaleFormat.h"

#include <QLocale>

namespace fixture {

class ScopedLocale {
public:
    explicit ScopedLocale(QLocale locale) : locale_(std::move(locale)), outer_(innermost()) {
        innermost() = &locale_;
        fmt::setLocaleForTests(&locale_);
    }
    ~ScopedLocale() {
        innermost() = outer_;
        fmt::setLocaleForTests(outer_);  // nullptr: the system's again
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    static const QLocale*& innermost() {
        static const QLocale* current = nullptr;
        return current;
    }
    QLocale locale_;
    const QLocale* outer_;
};

// The locale most tests write their expected texts in.
inline QLocale usEnglish() { return QLocale(QLocale::English, QLocale::UnitedStates); }

}  // namespace fixture
