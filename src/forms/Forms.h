#pragma once
// The forms toolkit as the program's code sees it: the properties and notifications
// the windows and the runs use, with their names. No Qt Widgets here: the core (the
// walk, the target run, the run driver) works through these interfaces, so it runs
// headless with the fakes of the tests and benchmarks, and on screen with the Qt
// controls of this folder.
//
// Positions and sizes are in twips, passed as 32-bit floats. Booleans of the program
// are bool here; check-box values are 0 and 1.

#include <QString>
#include <cstdint>
#include <functional>

namespace forms {

// Message-box styles and the buttons they return.
enum MsgBoxStyle : int { vbOKOnly = 0, vbRetryCancel = 5, vbCritical = 16, vbInformation = 64 };
enum MsgBoxResult : int { vbOK = 1, vbCancel = 2, vbRetry = 4 };

// Screen.MousePointer values the program uses.
enum MousePointer : int { vbDefault = 0, vbHourglass = 11 };

// Window states.
enum WindowState : int { vbNormal = 0, vbMinimized = 1, vbMaximized = 2 };

class Control {
public:
    virtual ~Control() = default;
    virtual QString Name() const = 0;
    virtual bool Enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool Visible() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual float Left() const = 0;
    virtual float Top() const = 0;
    virtual float Width() const = 0;
    virtual float Height() const = 0;
    virtual void setLeft(float twips) = 0;
    virtual void setTop(float twips) = 0;
    virtual void setWidth(float twips) = 0;
    virtual void setHeight(float twips) = 0;
    // Gives the control the keyboard focus; false when it cannot take it.
    virtual bool SetFocus() = 0;
    // Raised by a click and, for check boxes, by every change of Value.
    std::function<void()> Click;
};

class Label : public virtual Control {
public:
    virtual QString Caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
};

class TextBox : public virtual Control {
public:
    virtual QString Text() const = 0;
    virtual void setText(const QString& text) = 0;
    // A whole number as the text, in the locale's grouping (fmt::N). Counters set one per
    // file; a box that shows the text only now and then may format it only when shown
    // or read, but Text() always gives fmt::N of the last number.
    virtual void setNumber(int64_t n) = 0;
    // before + the plain digits of n + after as the text (a counter inside a sentence,
    // set once per report row). As with setNumber, the box may make the text only when
    // shown or read; Text() always gives the whole text of the last call.
    virtual void setTextWithNumber(const QString& before, int64_t n, const QString& after) {
        setText(before + QString::number(n) + after);
    }
    // Repaint at once. The Qt box may defer the paint by a few milliseconds when it
    // repainted very recently; the text last set is always the one shown.
    virtual void Refresh() = 0;
    // Raised by a double-click of the left button on the box.
    std::function<void()> DblClick;
};

class ListBox : public virtual Control {
public:
    virtual void AddItem(const QString& item) = 0;
    virtual void RemoveItem(int index) = 0;
    virtual void Clear() = 0;
    virtual QString List(int index) const = 0;
    virtual void setList(int index, const QString& text) = 0;
    virtual int ListCount() const = 0;
    virtual int ListIndex() const = 0;
    virtual void setListIndex(int index) = 0;  // -1: none
    // Ticked (check-box style) or selected (multi-select style).
    virtual bool Selected(int index) const = 0;
    virtual void setSelected(int index, bool selected) = 0;
    virtual void Refresh() = 0;
    // The tooltip of one entry (the drive list shows each letter's mount point).
    virtual void setItemToolTip(int index, const QString& text) = 0;
    // Raised by a double-click on an entry, which is ListIndex then.
    std::function<void()> DblClick;
    // Raised by Enter or Return while an entry is current (ListIndex).
    std::function<void()> EnterPressed;
};

class CheckBox : public virtual Control {
public:
    virtual QString Caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual int Value() const = 0;
    // Raises Click when the value changes.
    virtual void setValue(int value) = 0;
};

class CommandButton : public virtual Control {
public:
    virtual QString Caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual QString ToolTipText() const = 0;
    virtual void setToolTipText(const QString& text) = 0;
};

class Frame : public virtual Control {
public:
    virtual QString Caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
};

class Timer {
public:
    virtual ~Timer() = default;
    virtual bool Enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual int Interval() const = 0;
    virtual void setInterval(int milliseconds) = 0;
    std::function<void()> Tick;
};

class Screen {
public:
    virtual ~Screen() = default;
    virtual int MousePointer() const = 0;
    virtual void setMousePointer(int pointer) = 0;
};

// Message boxes and the folder browser: one object, which tests replace with a
// recorder that answers from a script.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual int MsgBox(const QString& prompt, int style, const QString& title) = 0;
    // The chosen folder as a Linux path, or an empty text when the user cancelled.
    virtual QByteArray BrowseForFolder(const QString& title) = 0;
};

// Pumps the window's message queue once (DoEvents).
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void DoEvents() = 0;
};

// The window's control collection as the proportional resize sees it: every member,
// timers and lines included, reached by property name. A read or write that a kind of
// control lacks returns false and changes nothing, so the caller can skip that step.
enum class Property { Left, Top, Width, Height, X1, Y1, X2, Y2, FontSize };
enum class ControlKind { Ordinary, Line, Timer, ComboBox };

class Member {
public:
    virtual ~Member() = default;
    virtual QString Name() const = 0;
    virtual ControlKind Kind() const = 0;
    virtual bool Get(Property property, float& value) const = 0;
    virtual bool Set(Property property, float value) = 0;
};

// What every window offers the code that lays it out: its inner size in twips and its
// controls, enumerated in the same fixed order on every pass.
class Form {
public:
    virtual ~Form() = default;
    virtual float ScaleWidth() const = 0;
    virtual float ScaleHeight() const = 0;
    virtual int ControlCount() const = 0;
    virtual Member& ControlAt(int index) = 0;
};

}  // namespace forms
