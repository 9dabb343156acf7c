/*
 * Wraps Qt widgets as form controls whose positions and sizes are floats in twips. The floats are
 * the truth: applyGeometry turns them into pixels through the owning form, and Get hands back the
 * stored value, so ResizeControls can scale from its records without picking up pixel rounding.
 * User input arrives through Qt signals and event filters, which call the control's handler
 * (Click, DblClick, EnterPressed, Tick) if one is set at that moment. Text boxes hold their text
 * apart from the widget and pass it on at a limited rate, as a busy loop may set it far more often
 * than it can be painted. List boxes raise a flag around changes made in code, so that only the
 * user's actions reach Click.
 */
#include "support/forms/Controls.h"

#include "support/forms/Window.h"
#include "system/LocaleFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QTimer>
#include <cmath>

namespace forms::qt {

namespace {

// A null container puts the widget on the form itself. Pixel positions count from the corner of
// whichever parent is chosen, so a control in a frame is placed relative to the frame.
QWidget* parentFor(Window& form, Frame* container) {
    return container ? container->inner() : static_cast<QWidget*>(&form);
}

// Raises a control's Click for a released left button inside the widget.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> onClick)
        : QObject(parent), onClick_(std::move(onClick)) {}
    // Answering false leaves the event to the widget as well. A double-click brings two releases,
    // so it raises Click twice.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            auto* w = qobject_cast<QWidget*>(watched);
            // Qt sends the release to the widget that got the press, even when the pointer has
            // left it since; the test of the rectangle lets the user cancel a click by dragging
            // away before letting go.
            if (me->button() == Qt::LeftButton && w && w->isEnabled() &&
                w->rect().contains(me->position().toPoint()))
                onClick_();
        }
        return false;
    }

private:
    std::function<void()> onClick_;
};

// Raises a control's DblClick for a double-click of the left button, at the point the
// widget got it; the widget still gets the event (a text box selects the word under the
// pointer, as it always did).
class DblClickFilter : public QObject {
public:
    DblClickFilter(QObject* parent, std::function<void(QPoint)> onDblClick)
        : QObject(parent), onDblClick_(std::move(onDblClick)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            const auto* me = static_cast<QMouseEvent*>(event);
            auto* w = qobject_cast<QWidget*>(watched);
            if (me->button() == Qt::LeftButton && w && w->isEnabled()) onDblClick_(me->position().toPoint());
        }
        return false;
    }

private:
    std::function<void(QPoint)> onDblClick_;
};

// Set of both ControlBase and Line tests a value here before storing it. NaN, the infinities and
// magnitudes of 1.0e9 or more are refused; the typed setters such as setLeft, place and setEnds do
// not come through here.
bool usable(float v) { return std::isfinite(v) && std::fabs(v) < 1.0e9f; }

}  // namespace

// ---- ControlBase ----

ControlBase::ControlBase(Window& form, const QString& name, QWidget* widget)
    : form_(form), name_(name), widget_(widget) {
    // A child created after its parent is on screen stays hidden until it is shown; one created
    // earlier appears together with the parent.
    widget->setObjectName(name);
    widget->show();
}

// The widget also belongs to its Qt parent, which deletes its children when it goes. Deleting a
// null pointer does nothing, so an emptied widget_ is no special case. Filters and connections
// that capture this control live on the widget and end with it.
ControlBase::~ControlBase() { delete widget_.data(); }

// Qt counts a widget as disabled when its parent is, so a control in a disabled frame answers
// false here even after setEnabled(true).
bool ControlBase::Enabled() const { return widget_ && widget_->isEnabled(); }
void ControlBase::setEnabled(bool enabled) {
    if (widget_) widget_->setEnabled(enabled);
}
// Asks isHidden, not isVisible: a control counts as visible while its form is not yet on screen or
// its frame is hidden, as long as it was not hidden itself.
bool ControlBase::Visible() const { return widget_ && !widget_->isHidden(); }
void ControlBase::setVisible(bool visible) {
    if (widget_) widget_->setVisible(visible);
}

void ControlBase::setLeft(float twips) { left_ = twips; applyGeometry(); }
void ControlBase::setTop(float twips) { top_ = twips; applyGeometry(); }
void ControlBase::setWidth(float twips) { width_ = twips; applyGeometry(); }
void ControlBase::setHeight(float twips) { height_ = twips; applyGeometry(); }

// Stores all four values before the one applyGeometry, so the widget goes straight to its new
// place without passing through three mixed ones.
void ControlBase::place(float left, float top, float width, float height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    applyGeometry();
}

// Only the widget gets whole pixels; the stored twips are not rounded back. A negative size
// becomes 0 pixels here but stays negative in the stored value.
void ControlBase::applyGeometry() {
    if (!widget_) return;
    const int x = form_.toPixelsX(left_), y = form_.toPixelsY(top_);
    const int w = std::max(0, form_.toPixelsX(width_)), h = std::max(0, form_.toPixelsY(height_));
    widget_->setGeometry(x, y, w, h);
}

// True means that the focus was asked for: in a window that is not active, Qt gives it once the
// window becomes active. A disabled or hidden control is refused and the focus stays where it was.
bool ControlBase::SetFocus() {
    if (!widget_ || !widget_->isEnabled() || widget_->isHidden()) return false;
    widget_->setFocus(Qt::OtherFocusReason);
    return true;
}

// Position and size come from the stored twips, not from the widget, which may be larger than
// designed (see Label and CheckBox). An unknown property, such as a line's X1, gives false and
// leaves value untouched; recording relies on that to keep a record's field as it was.
bool ControlBase::Get(forms::Property property, float& value) const {
    switch (property) {
    case forms::Property::Left: value = left_; return true;
    case forms::Property::Top: value = top_; return true;
    case forms::Property::Width: value = width_; return true;
    case forms::Property::Height: value = height_; return true;
    case forms::Property::FontSize: value = FontSize(); return true;
    default: return false;
    }
}

// A refused value changes nothing. ResizeControls ignores the answer, so a control that refuses
// one property keeps it and still gets the others. The usable test comes first, so that the
// comparisons below never see NaN. A width or height of 0 is accepted.
bool ControlBase::Set(forms::Property property, float value) {
    if (!usable(value)) return false;
    switch (property) {
    case forms::Property::Left: setLeft(value); return true;
    case forms::Property::Top: setTop(value); return true;
    case forms::Property::Width:
        if (value < 0) return false;
        setWidth(value);
        return true;
    case forms::Property::Height:
        if (value < 0) return false;
        setHeight(value);
        return true;
    case forms::Property::FontSize:
        // A font has a size above 0; a scaled-down 0 is refused like a wrong value.
        if (!(value > 0)) return false;
        setFontSize(value);
        return true;
    default: return false;
    }
}

QString ControlBase::ToolTipText() const { return widget_ ? widget_->toolTip() : QString(); }
void ControlBase::setToolTipText(const QString& text) {
    if (widget_) widget_->setToolTip(text);
}

// Qt gives -1 for a font whose size was set in pixels. Such a record scaled by 0.5 becomes -0.5,
// which Set refuses, so that font is left alone.
float ControlBase::FontSize() const {
    return widget_ ? static_cast<float>(widget_->font().pointSizeF()) : 0.0f;
}
void ControlBase::setFontSize(float points) {
    if (!widget_) return;
    QFont f = widget_->font();
    f.setPointSizeF(points);
    widget_->setFont(f);
}
void ControlBase::setFontBold(bool bold) {
    QFont f = widget_->font();
    f.setBold(bold);
    widget_->setFont(f);
}
void ControlBase::setFontUnderline(bool underline) {
    QFont f = widget_->font();
    f.setUnderline(underline);
    widget_->setFont(f);
}

bool ControlBase::TabStop() const { return true; }

// ---- Label ----

namespace {
// A label that, once the keyboard may reach it (a link), shows the focus around its
// caption and takes Enter, Return and Space as a click.
class CaptionLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Empty until setKeyboardReachable fills it; until then the keys go to QLabel as usual.
    std::function<void()> activated;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!hasFocus()) return;
        QPainter p(this);
        QStyleOptionFocusRect o;
        o.initFrom(this);
        // Some styles draw the focus frame only when told that the focus was moved by keyboard, so
        // that state is set whatever brought the focus here.
        o.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
        // The frame follows the caption as measured without wrapping, 2 pixels wider on either
        // side. The intersection keeps it inside the widget: a caption that starts at x = 0 would
        // have its frame start at -2, and it is cut back to 0.
        const QRect text = fontMetrics().boundingRect(contentsRect(), int(alignment()), this->text());
        o.rect = text.adjusted(-2, 0, 2, 0).intersected(rect());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (activated && focusPolicy() != Qt::NoFocus && event->modifiers() == Qt::NoModifier &&
            (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            // Returning without the base class keeps the key accepted, so it does not travel on to
            // the parent and act there a second time.
            activated();
            return;
        }
        QLabel::keyPressEvent(event);
    }
};
}  // namespace

Label::Label(Window& form, const QString& name, Frame* container)
    : ControlBase(form, name, new CaptionLabel(parentFor(form, container))) {
    // Without this QLabel guesses the format, and a caption that looks like markup would be shown
    // as rich text and not as written.
    label()->setTextFormat(Qt::PlainText);
    label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label()->setWordWrap(true);
    // The filter is a child of the label and goes with it. Click is looked up at each event, so it
    // can be set or replaced after construction.
    label()->installEventFilter(new ClickFilter(label(), [this] {
        if (Click) Click();
    }));
}

QLabel* Label::label() const { return static_cast<QLabel*>(widget()); }

// Without auto-size, applyGeometry first returns the widget to its stored width and then widens it
// if needed, so a short caption after a long one gets the designed width back.
void Label::setCaption(const QString& caption) {
    caption_ = caption;
    label()->setText(caption);
    if (autoSize_) fitCaption();
    else applyGeometry();
}

// Turning auto-size off does not bring back the designed size: fitCaption has replaced the stored
// width and height, and the last fitted ones remain.
void Label::setAutoSize(bool on) {
    autoSize_ = on;
    label()->setWordWrap(!on);
    if (on) fitCaption();
}

void Label::setFontSize(float points) {
    ControlBase::setFontSize(points);
    if (autoSize_) fitCaption();
    else applyGeometry();
}

// Measures the widest line and counts the lines. An empty caption still splits into one empty
// line, giving width 0 and one line's height; "ab\n\nc" gives three lines. The result goes through
// setWidth and setHeight, so the stored twips, and with them Get, follow the caption.
void Label::fitCaption() {
    const QFontMetrics m(label()->font());
    const QStringList lines = caption_.split(QLatin1Char('\n'));
    int w = 0;
    for (const QString& l : lines) w = std::max(w, m.horizontalAdvance(l));
    const int h = m.height() * static_cast<int>(lines.size());
    setWidth(form_.toTwipsX(w));
    setHeight(form_.toTwipsY(h));
}

void Label::applyGeometry() {
    ControlBase::applyGeometry();
    // The design sizes come from a narrower system font: a one-line caption that no
    // longer fits would wrap out of sight, so the label grows to the right instead.
    QLabel* l = label();
    if (!l || autoSize_ || caption_.contains(QLatin1Char('\n'))) return;
    const QFontMetrics m(l->font());
    if (l->height() >= 2 * m.height()) return;
    const int needed = m.horizontalAdvance(caption_) + 1;
    // Resizes the widget alone and leaves the stored width as designed. Storing the wider value
    // would make it the starting point of the next layout, and a shorter caption could not shrink
    // the label again.
    if (needed > l->width()) l->resize(needed, l->height());
}

// Strong focus lets both Tab and a click bring the focus. The handler is set when turning off too;
// it then stays idle, because the label's key handling also checks the focus policy.
void Label::setKeyboardReachable(bool on) {
    keyboardReachable_ = on;
    auto* l = static_cast<CaptionLabel*>(label());
    l->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
    l->activated = [this] {
        if (Click) Click();
    };
}

void Label::setBackTransparent(bool on) {
    label()->setAutoFillBackground(!on);
}

// Turning the link off takes the text colour from the form, since the label's own palette holds
// the link colour by then. The colour is set for every colour group, so a disabled link looks the
// same as an enabled one.
void Label::setLinkColour(bool on) {
    QPalette p = label()->palette();
    p.setColor(QPalette::WindowText,
               on ? label()->palette().color(QPalette::Highlight)
                  : form_.palette().color(QPalette::WindowText));
    label()->setPalette(p);
}

// ---- TextBox ----

TextBox::TextBox(Window& form, const QString& name, Frame* container)
    : TextBox(form, name, Options{}, container) {}

namespace {
QWidget* makeTextWidget(Window& form, Frame* container, const TextBox::Options& o) {
    QWidget* parent = parentFor(form, container);
    if (o.multiLine) {
        auto* e = new QTextEdit(parent);
        // Text pasted or dropped in loses its formatting, so the box's contents are fully
        // described by the plain text kept in text_.
        e->setAcceptRichText(false);
        e->setLineWrapMode(QTextEdit::WidgetWidth);
        e->setVerticalScrollBarPolicy(o.verticalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (!o.border) e->setFrameShape(QFrame::NoFrame);
        // Tab moves on to the next control, as in a single-line box, and is not typed into the
        // text.
        e->setTabChangesFocus(true);
        return e;
    }
    auto* l = new QLineEdit(parent);
    l->setFrame(o.border);
    if (o.align == TextBox::Align::Centre) l->setAlignment(Qt::AlignCenter);
    return l;
}
}  // namespace

TextBox::TextBox(Window& form, const QString& name, Options options, Frame* container)
    : ControlBase(form, name, makeTextWidget(form, container, options)), options_(options),
      deferred_(std::make_unique<QTimer>()) {
    deferred_->setSingleShot(true);
    deferred_->setInterval(RateLimit::kInterval);
    // The widget is the connection's context, so a timeout can no longer reach push once the
    // widget is gone.
    QObject::connect(deferred_.get(), &QTimer::timeout, widget(), [this] { push(); });
    if (options.multiLine) {
        edit_ = static_cast<QTextEdit*>(widget());
        // What the user types becomes the text; the layer's own pushes are not typing.
        QObject::connect(edit_, &QTextEdit::textChanged, widget(), [this] {
            // Without this test a push would come back here as if typed, and text_ would be read
            // back from the widget by the very call that is filling it. Real typing also drops a
            // number still waiting to be turned into text, or settle would later overwrite what
            // the user wrote.
            if (!pushing_) {
                text_ = edit_->toPlainText();
                pending_ = Pending::None;
            }
        });
    } else {
        line_ = static_cast<QLineEdit*>(widget());
        // textEdited comes from the user's editing only, not from setText, so the single-line box
        // needs no test of pushing_.
        QObject::connect(line_, &QLineEdit::textEdited, widget(), [this](const QString& t) {
            text_ = t;
            pending_ = Pending::None;
        });
    }
    // A multi-line box gets the mouse in its viewport.
    QWidget* mouseArea = edit_ ? edit_->viewport() : widget();
    mouseArea->installEventFilter(new DblClickFilter(mouseArea, [this](QPoint) {
        if (DblClick) DblClick();
    }));
}

TextBox::~TextBox() = default;

// Gives the latest value set, even when the widget still shows an older one because its push is
// waiting.
QString TextBox::Text() const {
    settle();
    return text_;
}

// Turns a waiting number into text only when someone reads it or it is about to be shown, so a
// loop that counts thousands of files formats few of them. "File ", 12 and " of 90" become "File
// 12 of 90". The number between two texts is written plainly, while a number on its own goes
// through fmt::N.
void TextBox::settle() const {
    if (pending_ == Pending::Grouped) text_ = fmt::N(number_);
    else if (pending_ == Pending::InText) text_ = before_ + QString::number(number_) + after_;
    pending_ = Pending::None;
}

void TextBox::setText(const QString& text) {
    text_ = text;
    // A number set earlier but not yet formatted must be dropped, or the next settle would put it
    // in place of this text.
    pending_ = Pending::None;
    dirty_ = true;
    if (limit_.due()) push();
    else schedule();
}

void TextBox::setNumber(int64_t n) {
    number_ = n;
    pending_ = Pending::Grouped;
    numberSet();
}

void TextBox::setTextWithNumber(const QString& before, int64_t n, const QString& after) {
    number_ = n;
    // Mostly the same parts on every call: then not even their counts are touched.
    if (!before_.isSharedWith(before)) before_ = before;
    if (!after_.isSharedWith(after)) after_ = after;
    pending_ = Pending::InText;
    numberSet();
}

// Shows the number at once when the limit allows and otherwise leaves it to the timer. The direct
// way matters to a loop that does not return to the event loop, where the timer cannot fire.
void TextBox::numberSet() {
    dirty_ = true;
    if (limit_.due()) push();
    else schedule();
}

// Nothing is marked as changed, so push only repaints; a text already waiting goes along with it.
void TextBox::Refresh() {
    if (limit_.due()) push();
    else schedule();
}

void TextBox::schedule() {
    // A running timer is left to run out. Restarting it at each call would let a steady stream of
    // changes put off the display for as long as the stream lasts.
    if (!deferred_->isActive()) deferred_->start();
}

void TextBox::push() {
    // This push covers whatever the timer was waiting to show, so the timer is stopped; the last
    // value set is the one shown and the ones in between are skipped.
    deferred_->stop();
    limit_.mark();
    if (dirty_) {
        settle();
        // The flag covers the centring below as well, because QTextEdit reports textChanged for a
        // change of format too.
        pushing_ = true;
        if (edit_) {
            edit_->setPlainText(text_);
            // setPlainText replaces the whole document and its block formats, so a multi-line box
            // has to be centred again after each push. A single-line box got its alignment once,
            // when it was made.
            if (options_.align == Align::Centre) {
                QTextCursor c(edit_->document());
                c.select(QTextCursor::Document);
                QTextBlockFormat f;
                f.setAlignment(Qt::AlignHCenter);
                c.mergeBlockFormat(f);
            }
        } else {
            line_->setText(text_);
        }
        pushing_ = false;
        dirty_ = false;
    }
    // repaint paints before it returns, whereas update would wait for the event loop, which the
    // caller may not reach while it works.
    if (widget()->isVisible()) widget()->repaint();
}

// What the widget holds now, which can lag behind Text() while a push is waiting.
QString TextBox::shownText() const { return edit_ ? edit_->toPlainText() : line_->text(); }
bool TextBox::repaintPending() const { return deferred_->isActive(); }

// Read-only stops the user's typing; setText and setNumber still change the box.
void TextBox::setLocked(bool locked) {
    locked_ = locked;
    if (edit_) edit_->setReadOnly(locked);
    else line_->setReadOnly(locked);
}

// ---- ListBox ----

// A list that can be scrolled sideways over a set width (the horizontal extent), however
// narrow its entries, so long paths can be read in full.
class ExtentList : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Width in pixels that can be scrolled over; 0 leaves the range to the list's own entries.
    int extent = 0;
    void refreshExtent() { updateGeometries(); }

protected:
    void updateGeometries() override {
        // The base class sets the range from the entries each time, so the extent has to be
        // applied after it. With an extent of 800 and a viewport 300 wide, 500 is wanted; a range
        // of 650 from a longer entry is kept, as the bar is only ever widened here.
        QListWidget::updateGeometries();
        QScrollBar* bar = horizontalScrollBar();
        const int wanted = extent - viewport()->width();
        if (wanted > bar->maximum()) bar->setRange(0, wanted);
    }
    void paintEvent(QPaintEvent* event) override {
        QListWidget::paintEvent(event);
        // With no current entry (an empty list, say) no entry draws the focus: the list
        // shows it itself, so the user sees where the keys go.
        if (!hasFocus() || currentIndex().isValid()) return;
        QPainter p(viewport());
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
        o.rect = viewport()->rect().adjusted(1, 1, -2, -2);
        o.backgroundColor = palette().color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
    void focusInEvent(QFocusEvent* event) override {
        QListWidget::focusInEvent(event);
        // paintEvent draws its own focus frame around the whole viewport, so the whole viewport is
        // painted again when the focus comes, and likewise when it goes.
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QListWidget::focusOutEvent(event);
        viewport()->update();
    }
};

namespace {
// Enter or Return (keypad's too) on a list; `onEnter` says whether it took the key.
class EnterFilter : public QObject {
public:
    EnterFilter(QObject* parent, std::function<bool()> onEnter) : QObject(parent), onEnter_(std::move(onEnter)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* ke = static_cast<QKeyEvent*>(event);
            const bool enter = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
            const auto w = qobject_cast<QWidget*>(watched);
            // The keypad's Enter carries a modifier of its own, which is masked out; Ctrl+Enter or
            // Shift+Enter still differ and are left to the list. When onEnter_ answers true the
            // key stops here, otherwise the list handles it.
            if (enter && (ke->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && w && w->isEnabled())
                return onEnter_();
        }
        return false;
    }

private:
    std::function<bool()> onEnter_;
};

// A click anywhere on a row ticks or unticks it, as a click on its box does (the list's
// own delegate ticks only on the box).
class RowTicks : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* me = static_cast<QMouseEvent*>(event);
            const Qt::ItemFlags flags = model->flags(index);
            if (me->button() == Qt::LeftButton && option.rect.contains(me->position().toPoint()) &&
                (flags & Qt::ItemIsUserCheckable) && (flags & Qt::ItemIsEnabled) &&
                (option.state & QStyle::State_Enabled)) {
                const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                // Returns without the base class, which would toggle a click on the box a second
                // time and so undo it. The change of data makes the list emit itemChanged, and
                // that is how a tick reaches Click.
                return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
};
}  // namespace

ListBox::ListBox(Window& form, const QString& name, Style style, MultiSelect multi, Frame* container)
    : ControlBase(form, name, new ExtentList(parentFor(form, container))), style_(style) {
    QListWidget* l = list();
    l->setSelectionMode(multi == MultiSelect::Extended ? QAbstractItemView::ExtendedSelection
                                                       : QAbstractItemView::SingleSelection);
    // No sideways scrolling until setHorizontalExtent changes the policy.
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets Qt measure one entry for all, which keeps long lists quick; the entries must therefore
    // all have the same size.
    l->setUniformItemSizes(true);
    if (style == Style::CheckBoxes) {
        // The highlight is the entry the program made current (ListIndex: the drive being
        // processed) and nothing else; the user's clicks and keys tick entries and move
        // the keyboard's place (drawn as the focus), so Space, Down, Space ticks two.
        l->setSelectionMode(QAbstractItemView::NoSelection);
        // A view does not take ownership of its delegate, so the list is given as its parent to
        // have it deleted.
        l->setItemDelegate(new RowTicks(l));
    }
    // The user's clicks, ticks and selections raise Click; changes made in code do not.
    QObject::connect(l, &QListWidget::itemChanged, l, [this](QListWidgetItem*) {
        // itemChanged also reports a new text or tool tip, not only a tick, so every setter that
        // touches an entry has to raise codeChange_ first.
        if (!codeChange_ && style_ == Style::CheckBoxes && Click) Click();
    });
    QObject::connect(l, &QListWidget::itemSelectionChanged, l, [this] {
        if (!codeChange_ && style_ == Style::Standard && Click) Click();
    });
    // Only a double-click on an entry counts, and that entry is ListIndex then.
    l->viewport()->installEventFilter(new DblClickFilter(l->viewport(), [this](QPoint at) {
        // The filter sits on the viewport because itemAt expects the viewport's coordinates. A
        // double-click below the last entry finds no item and is ignored.
        QListWidgetItem* item = list()->itemAt(at);
        if (!DblClick || !item) return;
        const int row = list()->row(item);
        if (row != list()->currentRow()) setListIndex(row);
        DblClick();
    }));
    l->installEventFilter(new EnterFilter(l, [this] {
        // With no handler or no current entry the key is not taken and goes on to the list.
        if (!EnterPressed || list()->currentRow() < 0) return false;
        EnterPressed();
        return true;
    }));
}

QListWidget* ListBox::list() const { return static_cast<QListWidget*>(widget()); }

void ListBox::AddItem(const QString& item) {
    codeChange_ = true;
    auto* it = new QListWidgetItem(item);
    if (style_ == Style::CheckBoxes) {
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        // An entry shows a box only once it has a check state, so unticked has to be set
        // explicitly.
        it->setCheckState(Qt::Unchecked);
    }
    list()->addItem(it);
    codeChange_ = false;
}

void ListBox::RemoveItem(int index) {
    if (index < 0 || index >= ListCount()) return;
    codeChange_ = true;
    // takeItem hands the entry over to the caller, which must delete it. Removing a selected entry
    // can change the selection; codeChange_ keeps that from raising Click.
    delete list()->takeItem(index);
    codeChange_ = false;
}

void ListBox::Clear() {
    codeChange_ = true;
    list()->clear();
    codeChange_ = false;
}

QString ListBox::List(int index) const {
    // item gives null for an index outside the list, so the answer is then an empty string, and
    // the setters below do nothing.
    const QListWidgetItem* it = list()->item(index);
    return it ? it->text() : QString();
}

void ListBox::setList(int index, const QString& text) {
    if (QListWidgetItem* it = list()->item(index)) {
        codeChange_ = true;
        it->setText(text);
        codeChange_ = false;
    }
}

int ListBox::ListCount() const { return list()->count(); }
// In a list with boxes the current row is just the keyboard's place, so the highlighted row is
// reported instead, or -1 when there is none. A standard list reports its current row.
int ListBox::ListIndex() const {
    if (style_ != Style::CheckBoxes) return list()->currentRow();
    const QModelIndexList shown = list()->selectionModel()->selectedIndexes();
    return shown.isEmpty() ? -1 : shown.first().row();
}

void ListBox::setListIndex(int index) {
    codeChange_ = true;
    QListWidget* l = list();
    // NoSelection stops only the user's selecting; an explicit command to the selection model
    // still highlights a row, and ClearAndSelect takes the highlight off the previous one.
    if (style_ == Style::CheckBoxes) {
        // None: the highlight goes, and the keyboard keeps its place.
        if (index < 0 || index >= ListCount()) l->selectionModel()->clearSelection();
        else l->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    } else if (index < 0 || index >= ListCount()) {
        l->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    } else {
        // NoUpdate moves the current row and leaves the selection alone: with rows 1 and 3
        // selected in an extended list, index 5 becomes current and 1 and 3 stay selected.
        l->setCurrentRow(index, QItemSelectionModel::NoUpdate);
    }
    codeChange_ = false;
}

bool ListBox::Selected(int index) const {
    const QListWidgetItem* it = list()->item(index);
    if (!it) return false;
    // Selected means ticked in a list with boxes, whatever row is highlighted there.
    return style_ == Style::CheckBoxes ? it->checkState() == Qt::Checked : it->isSelected();
}

void ListBox::setSelected(int index, bool selected) {
    QListWidgetItem* it = list()->item(index);
    if (!it) return;
    codeChange_ = true;
    if (style_ == Style::CheckBoxes) it->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
    else it->setSelected(selected);
    codeChange_ = false;
}

void ListBox::Refresh() {
    // repaint shows the list before returning; update leaves the painting to the event loop, which
    // merges several requests into one.
    if (limit_.due() && widget()->isVisible()) list()->viewport()->repaint();
    else list()->viewport()->update();
}

void ListBox::setItemToolTip(int index, const QString& text) {
    if (QListWidgetItem* it = list()->item(index)) {
        codeChange_ = true;
        it->setToolTip(text);
        codeChange_ = false;
    }
}

QString ListBox::ItemToolTip(int index) const {
    const QListWidgetItem* it = list()->item(index);
    return it ? it->toolTip() : QString();
}

// Asking for winId makes Qt give the list a native window if it had none yet.
intptr_t ListBox::hWnd() const { return static_cast<intptr_t>(list()->winId()); }

void ListBox::setHorizontalExtent(int pixels) {
    auto* l = static_cast<ExtentList*>(list());
    // Set before the policy and the refresh below, as both can recompute the scroll range from it.
    // A negative width counts as 0.
    l->extent = std::max(0, pixels);
    // Shown for good while there is an extent, as the width it scrolls over always passes
    // the list's own: a bar that came and went with the range would relayout without end.
    l->setHorizontalScrollBarPolicy(pixels > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    l->refreshExtent();
}

int ListBox::HorizontalExtent() const { return static_cast<ExtentList*>(list())->extent; }

// ---- CheckBox ----

CheckBox::CheckBox(Window& form, const QString& name, Frame* container)
    : ControlBase(form, name, new QCheckBox(parentFor(form, container))) {
    // clicked comes from the user only; code changes go through setValue.
    QObject::connect(box(), &QCheckBox::clicked, box(), [this](bool) {
        if (Click) Click();
    });
}

QCheckBox* CheckBox::box() const { return static_cast<QCheckBox*>(widget()); }

void CheckBox::applyGeometry() {
    ControlBase::applyGeometry();
    // The design heights come from a smaller box: below its style's height the box loses
    // its bottom edge. It grows downwards from its designed place; Height keeps its value.
    if (QCheckBox* b = box()) {
        const int needed = b->sizeHint().height();
        // If the style needs 17 pixels and the design gives 13, the box becomes 17 high; one
        // designed higher is left as it is.
        if (b->height() < needed) b->resize(b->width(), needed);
    }
}
QString CheckBox::Caption() const { return box()->text(); }
void CheckBox::setCaption(const QString& caption) { box()->setText(caption); }
int CheckBox::Value() const { return box()->isChecked() ? 1 : 0; }

// Any value but 0 ticks the box, so 2 reads back as 1. Unlike a list's setters this raises Click
// for a change made in code, after the new state is in place so that the handler reads it. An
// unchanged value returns early, which also ends the round when a handler sets the value it was
// called for.
void CheckBox::setValue(int value) {
    const bool on = value != 0;
    if (on == box()->isChecked()) return;
    box()->setChecked(on);
    if (Click) Click();
}

// ---- CommandButton ----

CommandButton::CommandButton(Window& form, const QString& name, Frame* container)
    : ControlBase(form, name, new QPushButton(parentFor(form, container))) {
    // In a dialog Qt would otherwise let a button become the default one that Enter presses.
    button()->setAutoDefault(false);
    QObject::connect(button(), &QPushButton::clicked, button(), [this](bool) {
        if (Click) Click();
    });
}

QPushButton* CommandButton::button() const { return static_cast<QPushButton*>(widget()); }
QString CommandButton::Caption() const { return button()->text(); }
void CommandButton::setCaption(const QString& caption) { button()->setText(caption); }
// Goes the same way as the user's click and so raises Click; a disabled button ignores it.
void CommandButton::click() { button()->click(); }

// ---- Frame ----

Frame::Frame(Window& form, const QString& name, Frame* container)
    : ControlBase(form, name, new QGroupBox(parentFor(form, container))) {}

QString Frame::Caption() const { return static_cast<QGroupBox*>(widget())->title(); }
void Frame::setCaption(const QString& caption) { static_cast<QGroupBox*>(widget())->setTitle(caption); }
// The group box itself is the parent of the controls inside, so their positions count from its
// outer corner, title included.
QWidget* Frame::inner() const { return widget(); }

// ---- ComboBox ----

ComboBox::ComboBox(Window& form, const QString& name, Frame* container)
    : ControlBase(form, name, new QComboBox(parentFor(form, container))) {}

QComboBox* ComboBox::combo() const { return static_cast<QComboBox*>(widget()); }

// The style decides a combo box's height, so setting it is refused; ResizeControls does not try it
// for this kind either.
bool ComboBox::Set(forms::Property property, float value) {
    if (property == forms::Property::Height) return false;
    return ControlBase::Set(property, value);
}

void ComboBox::setHeight(float) {}

void ComboBox::applyGeometry() {
    if (!widget()) return;
    // The height follows the font. ResizeControls sets the font size before Left, Top and Width,
    // so the later calls come through here with the new font's height.
    const int h = combo()->sizeHint().height();
    ControlBase::applyGeometry();
    widget()->resize(widget()->width(), h);
    float recorded;
    ControlBase::Get(forms::Property::Height, recorded);
    // Records the real height so that Get reports it. The base class's setHeight is named because
    // the one here does nothing; it applies the geometry again, and the second time the values
    // match and the round ends. At 15 twips a pixel, a stored 315 with a height of 24 pixels
    // becomes 360, and the next comparison finds 360.
    if (recorded != form_.toTwipsY(h)) ControlBase::setHeight(form_.toTwipsY(h));
}

// ---- Line ----

namespace {
class LineWidget : public QWidget {
public:
    explicit LineWidget(QWidget* parent) : QWidget(parent) {
        // The widget covers the whole rectangle between the line's ends, so a slanting line would
        // otherwise take clicks meant for controls beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QPointF from, to;  // in the widget's pixels

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawLine(from, to);
    }
};
}  // namespace

Line::Line(Window& form, const QString& name, Frame* container)
    : form_(form), name_(name), widget_(new LineWidget(parentFor(form, container))) {
    widget_->setObjectName(name);
    widget_->show();
}

Line::~Line() { delete widget_.data(); }

// Knows the four ends only; Left, Width and the rest give false. RecordControlSizes therefore
// reads a line by its ends and derives its extent from them.
bool Line::Get(forms::Property property, float& value) const {
    switch (property) {
    case forms::Property::X1: value = x1_; return true;
    case forms::Property::Y1: value = y1_; return true;
    case forms::Property::X2: value = x2_; return true;
    case forms::Property::Y2: value = y2_; return true;
    default: return false;
    }
}

bool Line::Set(forms::Property property, float value) {
    if (!usable(value)) return false;
    switch (property) {
    case forms::Property::X1: x1_ = value; break;
    case forms::Property::Y1: y1_ = value; break;
    case forms::Property::X2: x2_ = value; break;
    case forms::Property::Y2: y2_ = value; break;
    default: return false;
    }
    // Reached only for one of the four ends. ResizeControls sets them one by one, so the line
    // passes through in-between positions before the last call.
    applyGeometry();
    return true;
}

void Line::setEnds(float x1, float y1, float x2, float y2) {
    x1_ = x1;
    y1_ = y1;
    x2_ = x2;
    y2_ = y2;
    applyGeometry();
}

void Line::applyGeometry() {
    auto* w = static_cast<LineWidget*>(widget_.data());
    if (!w) return;
    const int ax = form_.toPixelsX(x1_), ay = form_.toPixelsY(y1_);
    const int bx = form_.toPixelsX(x2_), by = form_.toPixelsY(y2_);
    const int left = std::min(ax, bx), top = std::min(ay, by);
    // One pixel is added because both ends are drawn: a level line would otherwise get a height of
    // 0 and vanish. Ends at (10,40) and (60,20) give a widget at (10,20), 51 by 21 pixels, with
    // the line running from (0,20) to (50,0) inside it.
    w->setGeometry(left, top, std::abs(bx - ax) + 1, std::abs(by - ay) + 1);
    w->from = QPointF(ax - left, ay - top);
    w->to = QPointF(bx - left, by - top);
    // Needed when the rectangle stays the same but the line's direction flips, since setGeometry
    // then has nothing to repaint.
    w->update();
}

// ---- Timer ----

Timer::Timer(Window& form, const QString& name) : name_(name), timer_(std::make_unique<QTimer>()) {
    timer_->setObjectName(name);
    // The form is the connection's context, so no tick is delivered once the form is gone.
    QObject::connect(timer_.get(), &QTimer::timeout, &form, [this] {
        if (Tick) Tick();
    });
}

Timer::~Timer() = default;

void Timer::setEnabled(bool enabled) {
    enabled_ = enabled;
    apply();
}

void Timer::setInterval(int milliseconds) {
    // A negative interval counts as 0, which keeps the timer stopped even while it is enabled.
    interval_ = std::max(0, milliseconds);
    apply();
}

// Tells whether ticks are really due: enabled and with an interval above 0, not just enabled.
bool Timer::running() const { return timer_->isActive(); }

void Timer::apply() {
    // Setting the same values again keeps the running period.
    if (enabled_ && interval_ > 0) {
        // Calling start on a running timer would begin its period anew, so code that sets the same
        // interval more often than it elapses would never get a tick. A different interval does
        // start a fresh period.
        if (!timer_->isActive() || timer_->interval() != interval_) timer_->start(interval_);
    } else {
        // An interval of 0 must end here, as Qt would run such a timer on every pass of the event
        // loop.
        timer_->stop();
    }
}

}  // namespace forms::qt
