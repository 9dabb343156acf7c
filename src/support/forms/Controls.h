#pragma once
// The controls of the program's windows over Qt widgets. Each keeps the property names
// the windows use; positions and sizes are twips as 32-bit floats, kept exactly as set
// (the widget sits at the nearest pixel), relative to the window's inner area or, inside
// a Frame, to the frame. Every control joins its window's control collection in the
// order of creation: create them through Window::add<T>(name, ...).

#include "forms/Forms.h"
#include "support/forms/RateLimit.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class QTimer;

namespace forms::qt {

class Window;
class Frame;

// Common part of every widget-backed control.
class ControlBase : public virtual forms::Control, public forms::Member {
public:
    ControlBase(Window& form, const QString& name, QWidget* widget);
    ~ControlBase() override;
    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;

    // forms::Control
    QString Name() const override { return name_; }
    bool Enabled() const override;
    void setEnabled(bool enabled) override;
    bool Visible() const override;
    void setVisible(bool visible) override;
    float Left() const override { return left_; }
    float Top() const override { return top_; }
    float Width() const override { return width_; }
    float Height() const override { return height_; }
    void setLeft(float twips) override;
    void setTop(float twips) override;
    void setWidth(float twips) override;
    void setHeight(float twips) override;
    bool SetFocus() override;

    // forms::Member: Left/Top/Width/Height and Font.Size.
    forms::ControlKind Kind() const override { return forms::ControlKind::Ordinary; }
    bool Get(forms::Property property, float& value) const override;
    bool Set(forms::Property property, float value) override;

    // Left, top, width, height at once (design values).
    void place(float left, float top, float width, float height);
    virtual QString ToolTipText() const;
    virtual void setToolTipText(const QString& text);
    float FontSize() const;  // points
    virtual void setFontSize(float points);
    void setFontBold(bool bold);
    void setFontUnderline(bool underline);
    int TabIndex() const { return tabIndex_; }
    void setTabIndex(int index) { tabIndex_ = index; }
    // Takes part in the Tab chain (spacer labels do not).
    virtual bool TabStop() const;

    QWidget* widget() const { return widget_; }
    Window& form() const { return form_; }

protected:
    // Moves the widget to the twips geometry; controls whose height is not theirs to
    // set (combo boxes) override.
    virtual void applyGeometry();
    Window& form_;

private:
    QString name_;
    QPointer<QWidget> widget_;
    float left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int tabIndex_ = 0;
};

class Label : public ControlBase, public forms::Label {
public:
    Label(Window& form, const QString& name, Frame* container = nullptr);
    QString Caption() const override { return caption_; }
    void setCaption(const QString& caption) override;
    // Sizes itself to its caption whenever the caption or the font changes.
    void setAutoSize(bool on);
    bool AutoSize() const { return autoSize_; }
    void setFontSize(float points) override;
    // Transparent background (the window's shows through); on by default.
    void setBackTransparent(bool on);
    // The caption in the system highlight colour (a link).
    void setLinkColour(bool on);
    // Tab reaches the label (a link): it shows the focus, and Enter, Return or Space
    // raises Click as a mouse click does.
    void setKeyboardReachable(bool on);
    bool TabStop() const override { return keyboardReachable_; }
    QLabel* label() const;

protected:
    void applyGeometry() override;

private:
    void fitCaption();
    QString caption_;
    bool autoSize_ = false;
    bool keyboardReachable_ = false;
};

class TextBox : public ControlBase, public forms::TextBox {
public:
    enum class Align { Left, Centre };
    struct Options {
        bool multiLine = false;
        bool verticalScrollBar = false;  // multi-line only
        bool border = true;
        Align align = Align::Left;
    };
    TextBox(Window& form, const QString& name, Frame* container = nullptr);
    TextBox(Window& form, const QString& name, Options options, Frame* container = nullptr);
    ~TextBox() override;

    // The text as last set by code or typed by the user. Setting keeps it here at
    // once; the widget shows it at the next due repaint, at most about 15 ms later.
    QString Text() const override;
    void setText(const QString& text) override;
    // Keeps the number; its text is made only when the box is painted or Text() read.
    void setNumber(int64_t n) override;
    // Keeps the parts; the text is made only when the box is painted or Text() read.
    void setTextWithNumber(const QString& before, int64_t n, const QString& after) override;
    void Refresh() override;
    // Read-only for the user ("Locked").
    bool Locked() const { return locked_; }
    void setLocked(bool locked);
    bool MultiLine() const { return options_.multiLine; }

    // What the widget shows now; a deferred repaint is queued while these differ.
    QString shownText() const;
    bool repaintPending() const;

private:
    void push();            // hands the text to the widget and repaints
    void schedule();        // queues the deferred push
    void settle() const;    // turns a number set last into text_
    void numberSet();       // after number_ (and its parts) changed
    // What number_ stands for until settle() makes text_ of it.
    enum class Pending { None, Grouped, InText };
    Options options_;
    mutable QString text_;
    mutable Pending pending_ = Pending::None;  // number_ is newer than text_
    int64_t number_ = 0;
    QString before_, after_;  // around number_ when Pending::InText
    bool locked_ = false;
    bool dirty_ = false;
    bool pushing_ = false;
    RateLimit limit_;
    std::unique_ptr<QTimer> deferred_;
    QLineEdit* line_ = nullptr;
    QTextEdit* edit_ = nullptr;
};

class ListBox : public ControlBase, public forms::ListBox {
public:
    enum class Style { Standard, CheckBoxes };
    enum class MultiSelect { None, Extended };
    ListBox(Window& form, const QString& name, Style style = Style::Standard,
            MultiSelect multi = MultiSelect::None, Frame* container = nullptr);

    void AddItem(const QString& item) override;
    void RemoveItem(int index) override;
    void Clear() override;
    QString List(int index) const override;
    void setList(int index, const QString& text) override;
    int ListCount() const override;
    int ListIndex() const override;
    void setListIndex(int index) override;
    // Check-box style: ticked; otherwise: selected. Changing it in code raises no Click.
    bool Selected(int index) const override;
    void setSelected(int index, bool selected) override;
    void Refresh() override;
    void setItemToolTip(int index, const QString& text) override;
    QString ItemToolTip(int index) const;
    // The system handle of the list (the native id of its widget).
    intptr_t hWnd() const;
    // Lets the list scroll sideways when entries are wider than it.
    // Lets the list scroll sideways over `pixels` (0: no sideways scrolling).
    void setHorizontalExtent(int pixels);
    int HorizontalExtent() const;
    QListWidget* list() const;

private:
    Style style_;
    bool codeChange_ = false;
    RateLimit limit_;
};

class CheckBox : public ControlBase, public forms::CheckBox {
public:
    CheckBox(Window& form, const QString& name, Frame* container = nullptr);
    QString Caption() const override;
    void setCaption(const QString& caption) override;
    int Value() const override;
    // Raises Click when the value changes (code changes as well as the user's).
    void setValue(int value) override;
    QCheckBox* box() const;

protected:
    void applyGeometry() override;
};

class CommandButton : public ControlBase, public forms::CommandButton {
public:
    CommandButton(Window& form, const QString& name, Frame* container = nullptr);
    QString Caption() const override;
    // A "&" marks the access key (Alt+letter clicks the button).
    void setCaption(const QString& caption) override;
    QString ToolTipText() const override { return ControlBase::ToolTipText(); }
    void setToolTipText(const QString& text) override { ControlBase::setToolTipText(text); }
    // Clicks the button as the user would (raises Click when enabled).
    void click();
    QPushButton* button() const;
};

class Frame : public ControlBase, public forms::Frame {
public:
    Frame(Window& form, const QString& name, Frame* container = nullptr);
    QString Caption() const override;
    void setCaption(const QString& caption) override;
    // The widget the frame's controls live in.
    QWidget* inner() const;
    bool TabStop() const override { return false; }
};

// A drop-down list. Its height follows its font; setting Height fails.
class ComboBox : public ControlBase {
public:
    ComboBox(Window& form, const QString& name, Frame* container = nullptr);
    forms::ControlKind Kind() const override { return forms::ControlKind::ComboBox; }
    bool Set(forms::Property property, float value) override;
    void setHeight(float twips) override;  // ignored: the height is the font's
    QComboBox* combo() const;

protected:
    void applyGeometry() override;
};

// A straight line from (X1, Y1) to (X2, Y2), in twips. It has no Left/Top/Width/Height
// and no font.
class Line : public forms::Member {
public:
    Line(Window& form, const QString& name, Frame* container = nullptr);
    ~Line() override;
    QString Name() const override { return name_; }
    forms::ControlKind Kind() const override { return forms::ControlKind::Line; }
    bool Get(forms::Property property, float& value) const override;
    bool Set(forms::Property property, float value) override;
    float X1() const { return x1_; }
    float Y1() const { return y1_; }
    float X2() const { return x2_; }
    float Y2() const { return y2_; }
    void setEnds(float x1, float y1, float x2, float y2);
    QWidget* widget() const { return widget_; }

private:
    void applyGeometry();
    Window& form_;
    QString name_;
    QPointer<QWidget> widget_;
    float x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
};

// Ticks every Interval milliseconds while enabled (an interval of 0 never ticks).
class Timer : public forms::Timer, public forms::Member {
public:
    Timer(Window& form, const QString& name);
    ~Timer() override;
    QString Name() const override { return name_; }
    forms::ControlKind Kind() const override { return forms::ControlKind::Timer; }
    bool Get(forms::Property, float&) const override { return false; }
    bool Set(forms::Property, float) override { return false; }
    bool Enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;
    int Interval() const override { return interval_; }
    void setInterval(int milliseconds) override;
    bool running() const;

private:
    void apply();
    QString name_;
    std::unique_ptr<QTimer> timer_;
    bool enabled_ = true;
    int interval_ = 0;
};

}  // namespace forms::qt
