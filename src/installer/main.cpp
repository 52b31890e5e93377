// The Verseloom installer: sets up the process, the model over this user's machine and
// the window. Everything it shows lives in the libraries.

#include "cloud/HttpClient.h"
#include "design/Fonts.h"
#include "installer/AppCopy.h"
#include "installer/HomeOwner.h"
#include "installer/InstallerError.h"
#include "installer/InstallerModel.h"
#include "installer/SharedSuiteFile.h"
#include "installer/view/InstallerShell.h"
#include "installer/view/OwnersDesktop.h"
#include "support/Desktop.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QMessageLogContext>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <filesystem>
#include <optional>

Q_IMPORT_QML_PLUGIN(Verseloom_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Verseloom_InstallerPlugin)

namespace {

// Smoke runs (VL_QUIT_AFTER_FIRST_FRAME set) quit once the window has drawn and fail
// when the QML warned about anything on the way.
int warningsSeen = 0;
QtMessageHandler previousHandler = nullptr;

void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArrayView category(context.category ? context.category : "");
    const bool fromQml = category == "qml" || category == "js" || message.contains(QLatin1String(".qml:"));
    if (fromQml && type != QtDebugMsg && type != QtInfoMsg)
        ++warningsSeen;
    previousHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    const bool smokeRun = qEnvironmentVariableIsSet("VL_QUIT_AFTER_FIRST_FRAME");
    if (smokeRun)
        previousHandler = qInstallMessageHandler(countingHandler);

    // Root running for a user (sudo -E): whatever this process makes in their home, Qt's
    // own caches included, is made with their rights, taken here before any thread starts
    // (threads begin with the rights of the one that starts them). Only the copy into the
    // destination is made with root's own. When it cannot tell whose home it is, it says
    // how to run the installer instead.
    std::optional<vl::installer::HomeOwner> homeOwner;
    try {
        homeOwner = vl::installer::homeOwnerOfThisRun();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "verseloom-installer: %s\n", e.what());
        return 2;
    }
    // Without a session bus to join, D-Bus would start one of root's own and note it in the
    // user's home; a run for someone else goes without.
    if (homeOwner && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    const vl::installer::HomeOwner ownRights = vl::installer::rightsOfThisThread();
    std::optional<vl::installer::FilesAs> asHomeOwner;
    try {
        asHomeOwner.emplace(homeOwner);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "verseloom-installer: %s\n", e.what());
        return 2;
    }

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Verseloom Installer"));
    QGuiApplication::setOrganizationName(QStringLiteral("pro.quillmarsh.verseloom"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Install Verseloom"));

    // Where Verseloom goes: /opt, or a folder of the user's own when pkexec is not at hand.
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption destinationOption(
        QStringLiteral("destination"), QStringLiteral("Install Verseloom into <folder>/verseloom instead of /opt."),
        QStringLiteral("folder"));
    parser.addOption(destinationOption);
    parser.process(app);

    vl::design::registerBundledFonts();

    // The suite the application reads: subscriber name and e-mail, default export folder.
    const QString organisation = QStringLiteral("pro.quillmarsh.verseloom");
    const std::filesystem::path sharedSuiteFile =
        QSettings(organisation, QStringLiteral("shared")).fileName().toStdString();
    vl::installer::SharedSuiteFile sharedSuite(sharedSuiteFile, homeOwner);
    auto context = vl::installer::InstallerContext::forThisUser(QCoreApplication::applicationDirPath().toStdString(),
                                                                homeOwner);
    if (homeOwner)
        context.copyRights = ownRights;
    context.http = &vl::sharedHttpClient();
    context.sharedSuite = &sharedSuite;
    context.sharedSuiteFile = sharedSuiteFile;
    context.ownFolders.emplace_back(VL_SOURCE_DIR);
    try {
        if (parser.isSet(destinationOption)) {
            context.destination = vl::installer::destinationFromArgument(
                parser.value(destinationOption).toStdString(), std::filesystem::current_path(),
                qEnvironmentVariable("HOME").toStdString());
            // Said now, on the terminal the user typed into, rather than at the end of the run.
            if (const auto payload = context.payloadFolder / vl::installer::kAppFolderName;
                std::filesystem::is_directory(payload))
                vl::installer::checkInstallTarget(payload, context.destination, context.ownFolders,
                                                  context.legacyDestination);
        }
        vl::installer::checkDestinationForOwner(context.destination, homeOwner);
        // Before any page asks for a name or an e-mail address to send.
        if (parser.isSet(destinationOption)) {
            if (const auto refusal = vl::installer::destinationRefusalFor(context))
                throw vl::installer::InstallerError::step(*refusal);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "verseloom-installer: %s\n", e.what());
        return 2;
    }

    vl::installer::InstallerModel model(context);
    // The shell outlives the engine: bindings must never see its objects gone.
    // What it opens for the user (their file manager, their browser) is started as them.
    std::optional<vl::installer::OwnersDesktop> ownersDesktop;
    if (homeOwner)
        ownersDesktop.emplace(*homeOwner);
    vl::support::Desktop& desktop = ownersDesktop ? static_cast<vl::support::Desktop&>(*ownersDesktop)
                                                  : vl::support::systemDesktop();
    vl::installer::InstallerShell shell(model, desktop, [] { QCoreApplication::quit(); });
    QQmlApplicationEngine engine;
    QQuickWindow* window = shell.load(engine);
    if (window == nullptr)
        return 1;

    if (smokeRun) {
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
            QTimer::singleShot(200, [] { QCoreApplication::exit(warningsSeen == 0 ? 0 : 3); });
        }, Qt::SingleShotConnection);
    }
    return app.exec();
}
