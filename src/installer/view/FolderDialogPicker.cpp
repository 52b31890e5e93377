/*
 * Opens the QML folder dialog over a FolderBrowser for a folder request and gives the caller one
 * answer: a path, or an empty string. A request that is not for a folder, one made while a dialog
 * is still open, or a dialog the QML fails to create is answered empty at once. The browser is
 * parented to the dialog, so the two go together when the dialog is deleted.
 */
#include "installer/view/FolderDialogPicker.h"

#include "installer/view/FolderBrowser.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QWindow>

#include <memory>

namespace vl::installer {

FolderDialogPicker::FolderDialogPicker(QQmlEngine& engine, QWindow* parentWindow, QString home)
    : engine_(engine), parentWindow_(parentWindow), home_(std::move(home))
{}

void FolderDialogPicker::pick(const support::FileRequest& request, Answer answer)
{
    // open_ is a QPointer and clears itself once the dialog is deleted, which lets the next
    // request open one.
    if (request.mode != support::FileRequest::Mode::Folder || open_) {
        answer(QString());
        return;
    }
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Verseloom/Installer/ExportFolderDialog.qml")));
    auto* browser = new FolderBrowser(home_);
    QVariantMap properties{{QStringLiteral("browser"), QVariant::fromValue(browser)}};
    if (!request.title.isEmpty())
        properties[QStringLiteral("heading")] = request.title;
    if (!request.acceptLabel.isEmpty())
        properties[QStringLiteral("acceptLabel")] = request.acceptLabel;
    if (parentWindow_)
        properties[QStringLiteral("transientParent")] = QVariant::fromValue(parentWindow_.data());
    QObject* dialog = component.createWithInitialProperties(properties);
    if (!dialog) {
        qWarning("Folder dialog unavailable: %s", qPrintable(component.errorString()));
        // The browser has no parent yet, so it has to be deleted here.
        delete browser;
        answer(QString());
        return;
    }
    // With C++ ownership the QML engine does not collect the dialog; finish() deletes it later.
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    browser->setParent(dialog);
    open_ = dialog;

    // One answer per request: the folder chosen, or nothing when the dialog goes without.
    auto pending = std::make_shared<Answer>(std::move(answer));
    const auto finish = [dialog, pending](const QString& path) {
        // finish can be reached by both chosen and the window hiding; whichever comes second finds
        // the Answer already emptied.
        if (!*pending)
            return;
        // Emptied before reply runs, so a reply that reaches finish again finds nothing to answer.
        const Answer reply = std::move(*pending);
        *pending = nullptr;
        dialog->deleteLater();
        reply(path);
    };
    QObject::connect(browser, &FolderBrowser::chosen, dialog, [dialog, finish](const QString& path) {
        finish(path);
        // The answer is given before the dialog's own finish runs.
        QMetaObject::invokeMethod(dialog, "finish");
    });
    if (auto* window = qobject_cast<QWindow*>(dialog))
        QObject::connect(window, &QWindow::visibleChanged, dialog, [finish](bool visible) {
            if (!visible)
                finish(QString());
        });
    browser->start(request.startFolder);
    QMetaObject::invokeMethod(dialog, "open");
}

} // namespace vl::installer
