#pragma once
// Asks the desktop for the user's attention on a window (or withdraws the request)
// through the platform's own hints; does nothing where the platform has none.

class QWidget;

namespace forms::qt {

void setWindowUrgency(QWidget& window, bool on);

}  // namespace forms::qt
