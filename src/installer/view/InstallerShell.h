#pragma once

#include "installer/view/InstallerController.h"
#include "pipeline/Clipboard.h"
#include "support/ClipboardPastes.h"

#include <QUrl>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace vl::installer {

// Puts the installer window on screen over a model: the controller as the window's
// required property, the installer's folder dialog in the window's engine. Tests load the
// same way. Its fields' pastes are read as the application's are, off the window's thread
// (support::ClipboardPastes), from `clipboard` or, when none is given, the desktop's.
class InstallerShell {
public:
    InstallerShell(InstallerModel& model, support::Desktop& desktop, InstallerController::Quit quit,
                   Clipboard* clipboard = nullptr);
    ~InstallerShell();

    static QUrl mainWindowUrl();
    QQuickWindow* load(QQmlApplicationEngine& engine);

    InstallerController& controller() { return controller_; }
    // Tests: pastes whose text has not reached its field yet.
    int pasteReadsUnderWay() const { return pastes_->readsUnderWay(); }
    // Replaces the folder dialog (tests answer for the user).
    void setFilePicker(support::FilePicker* picker) { controller_.setFilePicker(picker); }

private:
    InstallerController controller_;
    std::unique_ptr<support::FilePicker> picker_;
    std::unique_ptr<Clipboard> ownClipboard_;
    std::unique_ptr<support::ClipboardPastes> pastes_;
};

} // namespace vl::installer
