#pragma once
// The forms interfaces without a window: controls that keep their properties in memory,
// so the run driver and the target run work in a terminal exactly as behind the window.
// Nothing is drawn; the terminal's progress reads the counters from these controls, and
// message boxes become lines on standard error.

#include "forms/Forms.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace terminal {

// The properties every control has; positions are kept but mean nothing here.
template <class Interface>
class Console : public Interface {
public:
    explicit Console(QString name) : name_(std::move(name)) {}
    QString Name() const override { return name_; }
    bool Enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool Visible() const override { return visible_; }
    void setVisible(bool visible) override { visible_ = visible; }
    float Left() const override { return left_; }
    float Top() const override { return top_; }
    float Width() const override { return width_; }
    float Height() const override { return height_; }
    void setLeft(float twips) override { left_ = twips; }
    void setTop(float twips) override { top_ = twips; }
    void setWidth(float twips) override { width_ = twips; }
    void setHeight(float twips) override { height_ = twips; }
    bool SetFocus() override { return enabled_ && visible_; }

private:
    QString name_;
    bool enabled_ = true, visible_ = true;
    float left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

// A control whose only state beyond the common properties is its caption.
template <class Interface>
class Captioned : public Console<Interface> {
public:
    using Console<Interface>::Console;
    QString Caption() const override { return caption_; }
    void setCaption(const QString& caption) override { caption_ = caption; }

private:
    QString caption_;
};

class Label final : public Captioned<forms::Label> {
public:
    using Captioned::Captioned;
};

class Frame final : public Captioned<forms::Frame> {
public:
    using Captioned::Captioned;
};

class CommandButton final : public Captioned<forms::CommandButton> {
public:
    using Captioned::Captioned;
    QString ToolTipText() const override { return tip_; }
    void setToolTipText(const QString& text) override { tip_ = text; }

private:
    QString tip_;
};

class CheckBox final : public Console<forms::CheckBox> {
public:
    using Console::Console;
    QString Caption() const override { return caption_; }
    void setCaption(const QString& caption) override { caption_ = caption; }
    int Value() const override { return value_; }
    void setValue(int value) override {
        if (value == value_) return;
        value_ = value;
        if (Click) Click();
    }

private:
    QString caption_;
    int value_ = 0;
};

// The counters: the walk sets a number per file, so the number is kept as it is and
// made text only when read.
class TextBox final : public Console<forms::TextBox> {
public:
    using Console::Console;
    QString Text() const override;
    void setText(const QString& text) override;
    void setNumber(int64_t n) override {
        number_ = n;
        isNumber_ = true;
    }
    void setTextWithNumber(const QString& before, int64_t n, const QString& after) override {
        before_ = before;  // shared, not copied
        after_ = after;
        number_ = n;
        isNumber_ = false;
        composed_ = true;
    }
    void Refresh() override {}
    // The last number set (by setNumber, setTextWithNumber, or a text of digits).
    int64_t number() const { return number_; }

private:
    QString text_;
    int64_t number_ = 0;
    bool isNumber_ = false;
    bool composed_ = false;
    QString before_, after_;
};

class ListBox final : public Console<forms::ListBox> {
public:
    using Console::Console;
    void AddItem(const QString& item) override { items_.push_back({item, false, {}}); }
    void RemoveItem(int index) override;
    void Clear() override { items_.clear(); index_ = -1; }
    QString List(int index) const override { return valid(index) ? items_[size_t(index)].text : QString(); }
    void setList(int index, const QString& text) override;
    int ListCount() const override { return int(items_.size()); }
    int ListIndex() const override { return index_; }
    void setListIndex(int index) override { index_ = index; }
    bool Selected(int index) const override { return valid(index) && items_[size_t(index)].selected; }
    void setSelected(int index, bool selected) override;
    void Refresh() override {}
    void setItemToolTip(int index, const QString& text) override;
    QString ItemToolTip(int index) const { return valid(index) ? items_[size_t(index)].tip : QString(); }
    // Told whenever an entry's text changes: the run driver writes each target's outcome
    // into its entry.
    std::function<void(int index, const QString& text)> ListChanged;

private:
    struct Item {
        QString text;
        bool selected;
        QString tip;
    };
    bool valid(int index) const { return index >= 0 && index < int(items_.size()); }
    std::vector<Item> items_;
    int index_ = -1;
};

class Timer final : public forms::Timer {
public:
    bool Enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    int Interval() const override { return interval_; }
    void setInterval(int milliseconds) override { interval_ = milliseconds; }

private:
    bool enabled_ = false;
    int interval_ = 0;
};

class Screen final : public forms::Screen {
public:
    int MousePointer() const override { return pointer_; }
    void setMousePointer(int pointer) override { pointer_ = pointer; }

private:
    int pointer_ = forms::vbDefault;
};

// Message boxes as lines "ploverix: <prompt>" on standard error, answered OK (Cancel
// where there is one: nobody is there to retry); no folder browser.
class Dialogs final : public forms::Dialogs {
public:
    int MsgBox(const QString& prompt, int style, const QString& title) override;
    QByteArray BrowseForFolder(const QString&) override { return {}; }
    // Told of every box before its line is written.
    std::function<void(const QString& prompt)> Shown;
    // Writes the lines (the progress line clears itself first).
    std::function<void(const QString& line)> Say;
};

// The one-line form of a box's prompt: its line breaks become blanks.
QString OneLine(const QString& prompt);

}  // namespace terminal
