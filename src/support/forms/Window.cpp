#include "support/forms/Window.h"

#include "support/forms/Controls.h"
#include "support/forms/RateLimit.h"
#include "support/forms/Urgency.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace forms::qt {

Placement placeInside(const QRect& area, QSize inner, const QMargins& frame, QSize minimum) {
    const int frameW = frame.left() + frame.right(), frameH = frame.top() + frame.bottom();
    QSize fits(std::min(inner.width(), area.width() - frameW), std::min(inner.height(), area.height() - frameH));
    fits = fits.expandedTo(minimum).expandedTo(QSize(1, 1));
    const QSize outer(fits.width() + frameW, fits.height() + frameH);
    QPoint at(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
    // A window larger than the area (its minimum is) keeps its title bar on the screen.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
    return {at, fits};
}

void Window::setMinimumScaleSize(float width, float height) {
    setMinimumSize(std::max(1, toPixelsX(width)), std::max(1, toPixelsY(height)));
}

// Rate-limited repaint with a deferred paint behind it.
class Window::RefreshState {
public:
    explicit RefreshState(Window& w) {
        deferred.setSingleShot(true);
        deferred.setInterval(RateLimit::kInterval);
        QObject::connect(&deferred, &QTimer::timeout, &w, [&w] {
            w.repaint();
        });
    }
    RateLimit limit;
    QTimer deferred;
};

Window::Window(float designScaleWidth, float designScaleHeight, QWidget* parent)
    : QWidget(parent, Qt::Window), refresh_(std::make_unique<RefreshState>(*this)) {
    // The design geometry was laid out for an 8.25-point font; controls inherit it.
    QFont f = font();
    f.setPointSizeF(8.25);
    setFont(f);
    setScaleSize(designScaleWidth, designScaleHeight);
}

Window::~Window() {
    // The controls go before the widgets they refer to.
    members_.clear();
}

QString Window::Caption() const { return windowTitle(); }
void Window::setCaption(const QString& caption) { setWindowTitle(caption); }

win::HWND Window::hWnd() { return static_cast<win::HWND>(winId()); }

int Window::WindowState() const {
    const Qt::WindowStates s = windowState();
    if (s & Qt::WindowMinimized) return vbMinimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen)) return vbMaximized;
    return vbNormal;
}

void Window::setWindowState(int state) {
    Qt::WindowStates s = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (state == vbMinimized) s |= Qt::WindowMinimized;
    else if (state == vbMaximized) s |= Qt::WindowMaximized;
    QWidget::setWindowState(s);
}

float Window::TwipsPerPixelX() const {
    const int dpi = logicalDpiX();
    return dpi > 0 ? 1440.0f / static_cast<float>(dpi) : 15.0f;
}
float Window::TwipsPerPixelY() const {
    const int dpi = logicalDpiY();
    return dpi > 0 ? 1440.0f / static_cast<float>(dpi) : 15.0f;
}
int Window::toPixelsX(float twips) const {
    return static_cast<int>(std::lround(twips / TwipsPerPixelX()));
}
int Window::toPixelsY(float twips) const {
    return static_cast<int>(std::lround(twips / TwipsPerPixelY()));
}
float Window::toTwipsX(int pixels) const { return static_cast<float>(pixels) * TwipsPerPixelX(); }
float Window::toTwipsY(int pixels) const { return static_cast<float>(pixels) * TwipsPerPixelY(); }

float Window::ScaleWidth() const { return toTwipsX(width()); }
float Window::ScaleHeight() const { return toTwipsY(height()); }

void Window::setScaleSize(float width, float height) {
    resize(std::max(1, toPixelsX(width)), std::max(1, toPixelsY(height)));
}

int Window::ControlCount() const { return static_cast<int>(members_.size()); }
forms::Member& Window::ControlAt(int index) { return *members_.at(static_cast<size_t>(index)); }

forms::Member* Window::member(const QString& name) const {
    for (const auto& m : members_)
        if (m->Name() == name) return m.get();
    return nullptr;
}

void Window::Refresh() {
    if (refresh_->limit.due()) {
        refresh_->deferred.stop();
        repaint();
    } else if (!refresh_->deferred.isActive()) {
        refresh_->deferred.start();
    }
}

void Window::Show() {
    if (!loaded_) {
        loaded_ = true;
        if (Load) Load();
    }
    if (!shownOnce_) {
        shownOnce_ = true;
        applyTabOrder();
        if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
            const QRect outer = frameGeometry(), inner = geometry();
            QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
            // Before the first showing the window manager's frame is not known yet: room
            // for a title bar and borders is kept all the same, and the window is placed
            // by its inner area (which is what Qt places while it knows no frame).
            const bool frameKnown = !frame.isNull();
            if (!frameKnown) {
                const int border = std::max(1, style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
                frame = QMargins(border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
            }
            const Placement place = placeInside(s->availableGeometry(), size(), frame, minimumSize());
            if (place.inner != size()) resize(place.inner);
            move(frameKnown ? place.frameTopLeft : place.frameTopLeft + QPoint(frame.left(), frame.top()));
        }
        show();
        showFocusFromTheStart();
        // The first resize notification comes with the first showing, whether or not
        // the platform sends a resize event for an unchanged size.
        raiseResize();
        return;
    }
    show();
    showFocusFromTheStart();
}

void Window::showFocusFromTheStart() {
    // Qt draws the focus only once the keyboard has moved it, and forgets that at every
    // showing: the control that has the focus shows it from the start.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

bool Window::Unload() {
    unloadingByCode_ = true;
    const bool closed = close();
    unloadingByCode_ = false;
    return closed;
}

void Window::setDeleteOnUnload(bool on) {
    deleteOnUnload_ = on;
    setAttribute(Qt::WA_DeleteOnClose, on);
}

void Window::applyTabOrder() {
    std::vector<ControlBase*> order;
    for (const auto& m : members_)
        if (auto* c = dynamic_cast<ControlBase*>(m.get()); c && c->TabStop()) order.push_back(c);
    std::stable_sort(order.begin(), order.end(),
                     [](ControlBase* a, ControlBase* b) { return a->TabIndex() < b->TabIndex(); });
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->widget(), order[i]->widget());
}

void Window::setUrgent(bool on) {
    urgent_ = on;
    applyUrgency();
}

void Window::applyUrgency() {
    if (testAttribute(Qt::WA_WState_Created)) setWindowUrgency(*this, urgent_);
}

void Window::raiseResize() {
    if (Resize) Resize();
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Before the first showing the load has not run; that showing raises the first one.
    if (loaded_ && shownOnce_ && isVisible()) raiseResize();
}

void Window::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimizing and restoring are resize notifications too, even at an unchanged size.
    if (event->type() == QEvent::WindowStateChange && loaded_ && shownOnce_) raiseResize();
}

bool Window::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && loaded_ && Activate) Activate();
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
        const bool r = QWidget::event(event);
        if (urgent_) applyUrgency();
        return r;
    }
    return QWidget::event(event);
}

void Window::closeEvent(QCloseEvent* event) {
    int16_t cancel = 0;
    const int mode = unloadingByCode_ ? vbFormCode : vbFormControlMenu;
    if (QueryUnload) QueryUnload(cancel, mode);
    if (cancel != 0) {
        event->ignore();
        return;
    }
    event->accept();
    loaded_ = false;
    shownOnce_ = false;
    if (Unloaded) Unloaded();
}

}  // namespace forms::qt
