/*
 * Keeps the state of windowless text and list boxes in memory and turns message boxes into
 * callbacks with a fixed answer. List changes at an index outside the entries are ignored.
 */
#include "terminal/ConsoleForms.h"

#include "system/LocaleFormat.h"

namespace terminal {

// The number is tested first because setNumber leaves composed_ as it was; after
// setTextWithNumber, isNumber_ is false and the parts are joined here.
QString TextBox::Text() const {
    if (isNumber_) return fmt::N(number_);
    if (composed_) return before_ + QString::number(number_) + after_;
    return text_;
}

void TextBox::setText(const QString& text) {
    text_ = text;
    isNumber_ = composed_ = false;
    bool ok = false;
    // Text that is not a plain whole number is still kept as text, but number() then gives 0.
    const qlonglong n = text.toLongLong(&ok);
    number_ = ok ? n : 0;
}

void ListBox::RemoveItem(int index) {
    if (valid(index)) items_.erase(items_.begin() + index);
}

void ListBox::setList(int index, const QString& text) {
    if (!valid(index)) return;
    items_[size_t(index)].text = text;
    if (ListChanged) ListChanged(index, text);
}

void ListBox::setSelected(int index, bool selected) {
    if (valid(index)) items_[size_t(index)].selected = selected;
}

void ListBox::setItemToolTip(int index, const QString& text) {
    if (valid(index)) items_[size_t(index)].tip = text;
}

QString OneLine(const QString& prompt) {
    // Only the breaks change: a path in the prompt keeps every blank it has.
    QString line = prompt;
    // The order matters: "a \r\nb" becomes "a b", where replacing the single characters first
    // would leave three blanks.
    line.replace(QStringLiteral(" \r\n"), QStringLiteral(" "));
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

int Dialogs::MsgBox(const QString& prompt, int style, const QString&) {
    if (Shown) Shown(prompt);
    if (Say) Say(QStringLiteral("ploverix: ") + OneLine(prompt));
    return style == forms::vbRetryCancel ? forms::vbCancel : forms::vbOK;
}

}  // namespace terminal
