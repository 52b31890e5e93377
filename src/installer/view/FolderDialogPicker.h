#pragma once

#include "support/FilePicker.h"

#include <QPointer>
#include <QString>
#include <QWindow>

class QQmlEngine;

namespace vl::installer {

// The installer's folder dialog (ExportFolderDialog.qml over a FolderBrowser), shown over
// the installer's window. It answers folder requests only: the installer asks for no file.
class FolderDialogPicker final : public support::FilePicker {
public:
    // `home` is what "~" stands for in the dialog's path bar.
    FolderDialogPicker(QQmlEngine& engine, QWindow* parentWindow, QString home);
    void pick(const support::FileRequest& request, Answer answer) override;

private:
    QQmlEngine& engine_;
    QPointer<QWindow> parentWindow_;
    const QString home_;
    QPointer<QObject> open_; // the dialog on screen, if one is
};

} // namespace vl::installer
