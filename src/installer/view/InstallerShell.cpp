#include "installer/view/InstallerShell.h"

#include "installer/view/FolderDialogPicker.h"
#include "pipeline/SystemClipboard.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace vl::installer {

InstallerShell::InstallerShell(InstallerModel& model, support::Desktop& desktop, InstallerController::Quit quit,
                               Clipboard* clipboard)
    : controller_(model, desktop, std::move(quit))
{
    if (!clipboard) {
        ownClipboard_ = std::make_unique<SystemClipboard>();
        clipboard = ownClipboard_.get();
    }
    // A paste that cannot go in (too large, not text, no answer in time) leaves the
    // field as it was: the installer has no line to say why.
    pastes_ = std::make_unique<support::ClipboardPastes>(*clipboard);
}

InstallerShell::~InstallerShell() = default;

QUrl InstallerShell::mainWindowUrl() { return QUrl(QStringLiteral("qrc:/Verseloom/Installer/Main.qml")); }

QQuickWindow* InstallerShell::load(QQmlApplicationEngine& engine)
{
    // Fusion follows the window's palette, so scroll bars and dialogs can be dark; the style
    // is fixed once per process, before the first QML that uses the controls.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return true;
    }();
    Q_UNUSED(styled);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller_)}});

    engine.load(mainWindowUrl());
    const auto roots = engine.rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constFirst());
    if (window && !picker_) {
        picker_ = std::make_unique<FolderDialogPicker>(engine, window, QDir::homePath());
        controller_.setFilePicker(picker_.get());
    }
    return window;
}

} // namespace vl::installer
