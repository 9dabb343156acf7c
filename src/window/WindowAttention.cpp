// Lets FlashWindow reach the program's windows: the system layer knows only handles.
#include "window/WindowAttention.h"

#include "support/forms/Window.h"
#include "system/services/WindowBinding.h"

#include <QApplication>

namespace window {

namespace {

class Binding : public win::WindowBinding {
public:
    void setUrgent(win::HWND handle, bool on) override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = dynamic_cast<forms::qt::Window*>(w);
            // Only a window that already has its native handle can be the one meant.
            if (form && form->testAttribute(Qt::WA_WState_Created) && form->hWnd() == handle) {
                form->setUrgent(on);
                return;
            }
        }
    }
};

}  // namespace

void bindWindowAttention() {
    static Binding binding;
    win::installWindowBinding(&binding);
}

}  // namespace window
