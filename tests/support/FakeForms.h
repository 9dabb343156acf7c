/*
 * Lets code written against the forms:: interfaces run without a window: setters store values in
 * memory, and tests read the public fields directly. ControlBase holds the properties that the
 * classes from Label to Frame share, and each of those joins it with its own forms:: interface.
 * Handlers run synchronously, inside the setter or simulated user action and after the new state
 * is stored. Dialogs replies from queues filled beforehand, and EventPump offers a hook for acting
 * in the middle of a run.
 */
#pragma once
// In-memory controls for tests and headless runs: they keep their properties, raise
// Click like the real ones, and record what was shown.

#include "forms/Forms.h"
#include "system/LocaleFormat.h"

#include <QStringList>
#include <deque>
#include <utility>
#include <vector>

namespace fake {

// The virtual base lets a derived control share one forms::Control with its interface, so the
// accessors here serve both.
class ControlBase : public virtual forms::Control {
public:
    explicit ControlBase(QString name = {}) : name_(std::move(name)) {}
    QString Name() const override { return name_; }
    bool Enabled() const override { return enabled_; }
    void setEnabled(bool e) override { enabled_ = e; }
    bool Visible() const override { return visible_; }
    void setVisible(bool v) override { visible_ = v; }
    float Left() const override { return left_; }
    float Top() const override { return top_; }
    float Width() const override { return width_; }
    float Height() const override { return height_; }
    void setLeft(float v) override { left_ = v; }
    void setTop(float v) override { top_ = v; }
    void setWidth(float v) override { width_ = v; }
    void setHeight(float v) override { height_ = v; }
    // The request is recorded even when the control is disabled; only the return value tells the
    // two cases apart. Nothing here resets focused, so a test that checks it twice must clear it
    // in between.
    bool SetFocus() override { focused = true; return enabled_; }
    bool focused = false;

private:
    QString name_;
    bool enabled_ = true, visible_ = true;
    float left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

class Label : public ControlBase, public forms::Label {
public:
    using ControlBase::ControlBase;
    QString Caption() const override { return caption; }
    void setCaption(const QString& c) override { caption = c; }
    QString caption;
};

class TextBox : public ControlBase, public forms::TextBox {
public:
    using ControlBase::ControlBase;
    QString Text() const override { return text; }
    // Setting the same text twice gives two history entries. setNumber comes through here too, so
    // numbers are recorded in their formatted form.
    void setText(const QString& t) override { text = t; history.push_back(t); }
    void setNumber(int64_t n) override { setText(fmt::N(n)); }
    void Refresh() override { ++refreshes; }
    void dblClick() { if (DblClick) DblClick(); }
    QString text;
    QStringList history;  // every text set, in order
    int refreshes = 0;
};

class ListBox : public ControlBase, public forms::ListBox {
public:
    using ControlBase::ControlBase;
    void AddItem(const QString& item) override { items.push_back({item, false, {}}); }
    void RemoveItem(int i) override { if (valid(i)) items.erase(items.begin() + i); }
    void Clear() override { items.clear(); index = -1; }
    QString List(int i) const override { return valid(i) ? items[size_t(i)].text : QString(); }
    void setList(int i, const QString& t) override { if (valid(i)) items[size_t(i)].text = t; }
    int ListCount() const override { return int(items.size()); }
    int ListIndex() const override { return index; }
    void setListIndex(int i) override { index = i; }
    bool Selected(int i) const override { return valid(i) && items[size_t(i)].selected; }
    // Click comes last, after the entry is updated, so the handler sees the new selection and may
    // even change the list. With raiseClickOnSelect on, selecting entry 2 twice raises Click once.
    void setSelected(int i, bool s) override {
        if (!valid(i)) return;
        const bool changed = items[size_t(i)].selected != s;
        items[size_t(i)].selected = s;
        if (changed && raiseClickOnSelect && Click) Click();
    }
    void Refresh() override { ++refreshes; }
    void setItemToolTip(int i, const QString& t) override { if (valid(i)) items[size_t(i)].toolTip = t; }
    // The user's double-click on entry i, and Enter on entry i, as the real list raises them.
    void dblClick(int i) {
        // The index moves first because handlers read ListIndex() to learn which entry was meant.
        // With i = -1 no entry is current and no handler runs.
        index = i;
        if (valid(i) && DblClick) DblClick();
    }
    void pressEnter(int i) {
        index = i;
        if (valid(i) && EnterPressed) EnterPressed();
    }

    // AddItem fills this by position, so the field order matters.
    struct Item { QString text; bool selected; QString toolTip; };
    std::vector<Item> items;
    int index = -1;
    int refreshes = 0;
    // Off, code changes stay silent; on, setSelected can stand in for the user's tick.
    bool raiseClickOnSelect = false;

private:
    // The count is cast to int so that -1, meaning no entry, compares as negative and is rejected.
    bool valid(int i) const { return i >= 0 && i < int(items.size()); }
};

class CheckBox : public ControlBase, public forms::CheckBox {
public:
    using ControlBase::ControlBase;
    QString Caption() const override { return caption; }
    void setCaption(const QString& c) override { caption = c; }
    int Value() const override { return value; }
    // The early return ends the recursion when a Click handler sets the value again. From 1,
    // setValue(0) with a handler that restores 1 raises Click twice and ends at 1.
    void setValue(int v) override {
        if (v == value) return;
        value = v;
        if (Click) Click();
    }
    QString caption;
    int value = 0;
};

class CommandButton : public ControlBase, public forms::CommandButton {
public:
    using ControlBase::ControlBase;
    QString Caption() const override { return caption; }
    void setCaption(const QString& c) override { caption = c; }
    QString ToolTipText() const override { return toolTip; }
    void setToolTipText(const QString& t) override { toolTip = t; }
    QString caption, toolTip;
};

class Frame : public ControlBase, public forms::Frame {
public:
    using ControlBase::ControlBase;
    QString Caption() const override { return caption; }
    void setCaption(const QString& c) override { caption = c; }
    QString caption;
};

// Only holds the settings: no time passes here, so a test must raise the tick itself.
class Timer : public forms::Timer {
public:
    bool Enabled() const override { return enabled; }
    void setEnabled(bool e) override { enabled = e; }
    int Interval() const override { return interval; }
    void setInterval(int ms) override { interval = ms; }
    bool enabled = false;
    int interval = 0;
};

class Screen : public forms::Screen {
public:
    int MousePointer() const override { return pointer; }
    void setMousePointer(int p) override { pointer = p; history.push_back(p); }
    int pointer = 0;
    std::vector<int> history;
};

// Answers message boxes and folder browsers from a script, recording every question.
class Dialogs : public forms::Dialogs {
public:
    struct Box { QString prompt; int style; QString title; };
    // The question is recorded before the reply is chosen, so unscripted boxes are listed too.
    // With two answers queued, a third box gets vbOK.
    int MsgBox(const QString& prompt, int style, const QString& title) override {
        boxes.push_back({prompt, style, title});
        if (answers.empty()) return forms::vbOK;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    // An exhausted queue gives the same empty result as a scripted Cancel.
    QByteArray BrowseForFolder(const QString& title) override {
        browseTitles.push_back(title);
        if (folders.empty()) return {};
        QByteArray f = folders.front();
        folders.pop_front();
        return f;
    }
    std::vector<Box> boxes;
    std::deque<int> answers;        // buttons to press, in order (default OK)
    std::deque<QByteArray> folders; // folders to choose (empty text: Cancel)
    QStringList browseTitles;
};

class EventPump : public forms::EventPump {
public:
    // The count rises before the hook runs, so a hook can act on the third pump by testing count
    // == 3.
    void DoEvents() override {
        ++count;
        if (onPump) onPump();
    }
    long count = 0;
    std::function<void()> onPump;
};

}  // namespace fake
