#pragma once
// A top-level window of the program over a QWidget: caption, handle, state, inner size
// in twips, the fixed-order control collection, and the load / activate / resize /
// query-unload notifications the windows' handlers hang on.

#include "forms/Forms.h"
#include "system/services/SystemServices.h"

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace forms::qt {

class ControlBase;

// Where a window whose inner size is `inner` and whose frame adds `frame` opens on a
// screen's available `area`: centred, made smaller where it does not fit (never below
// `minimum`), and with its frame's top-left corner inside the area, so its title bar
// can always be reached.
struct Placement {
    QPoint frameTopLeft;
    QSize inner;
};
Placement placeInside(const QRect& area, QSize inner, const QMargins& frame, QSize minimum);

// Why a window is being unloaded, as the query-unload handler receives it.
enum UnloadMode : int {
    vbFormControlMenu = 0,  // the user: close button, window menu, Alt+F4
    vbFormCode = 1,         // program code (Unload)
    vbAppWindows = 2,       // the desktop session is ending
};

class Window : public QWidget, public forms::Form {
public:
    // The share of its design size below which a window of the program is not made.
    static constexpr float kMinimumShare = 0.6f;

    // The design inner size in twips; the window opens at that size.
    Window(float designScaleWidth, float designScaleHeight, QWidget* parent = nullptr);
    ~Window() override;

    QString Caption() const;
    void setCaption(const QString& caption);
    // The window's system handle (the native window id; stable once created).
    win::HWND hWnd();
    int WindowState() const;  // 0 normal, 1 minimized, 2 maximized
    void setWindowState(int state);

    // forms::Form: inner size in twips, and the controls in creation order.
    float ScaleWidth() const override;
    float ScaleHeight() const override;
    int ControlCount() const override;
    forms::Member& ControlAt(int index) override;
    // Sets the inner size in twips (rounded to whole pixels).
    void setScaleSize(float width, float height);
    // The smallest inner size the user can give the window, in twips.
    void setMinimumScaleSize(float width, float height);

    // Twips per pixel from the logical DPI (1440 / DPI), and conversions.
    float TwipsPerPixelX() const;
    float TwipsPerPixelY() const;
    int toPixelsX(float twips) const;
    int toPixelsY(float twips) const;
    float toTwipsX(int pixels) const;
    float toTwipsY(int pixels) const;

    // Repaints the window now, at most about every 15 ms; a later paint is queued so
    // that what was set last is always shown.
    void Refresh();

    // Adds a control to the collection; it lives as long as the window. Arguments
    // after the name go to the control's constructor after (window, name).
    template <class T, class... Args>
    T& add(const QString& name, Args&&... args) {
        auto control = std::make_unique<T>(*this, name, std::forward<Args>(args)...);
        T& ref = *control;
        members_.push_back(std::move(control));
        return ref;
    }
    // A member of the collection by name, or nullptr.
    forms::Member* member(const QString& name) const;

    // Loads the window (once: raises Load), then shows it modeless without an owner,
    // the first time centred inside the screen's available area (made smaller where it
    // would not fit); the first Resize follows the load.
    void Show();
    // Unloads the window as program code does: QueryUnload with vbFormCode; when not
    // refused, the window closes (and Unloaded is raised). Returns false if refused.
    bool Unload();
    bool Loaded() const { return loaded_; }
    // When set, a window closed by the user or by Unload deletes itself afterwards.
    void setDeleteOnUnload(bool on);

    // Applies the tab order given by the controls' TabIndex values.
    void applyTabOrder();

    // The attention request of the completion signal: an observable on/off state; on
    // X11 it sets the urgency hint and asks for _NET_WM_STATE_DEMANDS_ATTENTION.
    void setUrgent(bool on);
    bool urgent() const { return urgent_; }

    // Notifications. Resize runs on every size or state change once loaded, and once
    // when the window is first shown.
    std::function<void()> Load;
    std::function<void()> Activate;
    std::function<void()> Resize;
    // cancel: set non-zero to refuse; mode: UnloadMode.
    std::function<void(int16_t& cancel, int mode)> QueryUnload;
    std::function<void()> Unloaded;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void raiseResize();
    void applyUrgency();
    void showFocusFromTheStart();

    std::vector<std::unique_ptr<forms::Member>> members_;
    bool loaded_ = false;
    bool shownOnce_ = false;
    bool unloadingByCode_ = false;
    bool urgent_ = false;
    bool deleteOnUnload_ = false;
    class RefreshState;
    std::unique_ptr<RefreshState> refresh_;
};

}  // namespace forms::qt
