#pragma once
// The About window: title, version, copyright, description and the home-page link. It is
// modeless; the main window's About button keeps one open at most.

#include "support/forms/Controls.h"
#include "support/forms/Window.h"
#include "support/ProportionalResize.h"

#include <QPointer>
#include <vector>

namespace support {

class frmAbout : public forms::qt::Window {
public:
    frmAbout();

    void ArrangeAboutControls();

    forms::qt::TextBox* txtTitle = nullptr;
    forms::qt::Label* lblSpacerVersion = nullptr;
    forms::qt::Label* lblVersion = nullptr;
    forms::qt::Label* lblCopyright = nullptr;
    forms::qt::Label* lblSpacerComments = nullptr;
    forms::qt::TextBox* txtComments = nullptr;
    forms::qt::Label* lblSpacerHomeInfo = nullptr;
    forms::qt::Label* lblHomeInfo = nullptr;
    forms::qt::CommandButton* btnCloseAbout = nullptr;
    forms::qt::Label* lblSpacerURL = nullptr;
    forms::qt::Label* lblMyWWWLink = nullptr;

    std::vector<ControlGeometry> SavedControls;
    float SavedFormWidth = 0;
    float SavedFormHeight = 0;

    // The version caption for a program version: "Version M.m.0.r".
    static QString VersionCaption(int major, int minor, int revision);

private:
    void Form_Load();
    void Form_Resize();
    void Form_QueryUnload(int16_t& cancel, int mode);
    void btnCloseAbout_Click();
    void lblMyWWWLink_Click();
};

// The About window most recently opened by the main window's About button, or nothing;
// cleared whenever an About window closes.
extern QPointer<frmAbout> AboutForm;

// The main window's About button: a new About window, the pointer saved and set to
// default, the window shown modeless without an owner; while one is open, that one is
// brought to the front instead.
frmAbout* OpenAboutWindow();

}  // namespace support
