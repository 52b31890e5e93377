/*
 * Turns InstallerModel state into what the installer's QML pages read, and passes the pages'
 * actions back to the model. footerButtons decides which footer buttons show for a step. The
 * controller builds the step list, page titles, Whisper cards, export-folder text and legal texts
 * from the model and from bundled resources. The constructor forwards model signals to the
 * controller's own change signals so bindings refresh. Actions that match a footer button check
 * footer() first, so QML cannot do what the footer does not offer.
 */
#include "installer/view/InstallerController.h"

#include "support/Desktop.h"
#include "support/FilePicker.h"

#include <QFile>
#include <QStandardPaths>
#include <QVariantMap>

namespace vl::installer {

using Step = InstallerModel::Step;
using Choice = InstallerModel::WhisperChoice;

FooterButtons footerButtons(Step step, bool isInstalling, bool failure, bool canContinue)
{
    FooterButtons buttons;
    // Back is hidden on the first and last steps and while an installation runs.
    buttons.back = step != Step::welcome && step != Step::complete && !isInstalling;
    // This relies on the enum's order: every step whose value is at or below whisper's gets
    // Continue.
    if (static_cast<int>(step) <= static_cast<int>(Step::whisper)) {
        buttons.continueShown = true;
        buttons.continueEnabled = canContinue;
    } else if (step == Step::parallax) {
        buttons.install = true;
    } else if (step == Step::installation) {
        // Try Again appears only after a failure, and only when nothing is running.
        buttons.tryAgain = failure && !isInstalling;
    } else if (step == Step::complete) {
        buttons.closing = true;
    }
    return buttons;
}

QString pageTitle(Step step)
{
    switch (step) {
    case Step::welcome: return QStringLiteral("Welcome to Verseloom");
    case Step::license: return QStringLiteral("License Agreement");
    case Step::terms: return QStringLiteral("Terms of Use");
    case Step::privacy: return QStringLiteral("Privacy Policy");
    case Step::installLocation: return QStringLiteral("Confirm Install Location");
    case Step::profile: return QStringLiteral("Tell Us Who You Are");
    case Step::exportFolder: return QStringLiteral("Choose Your Save Folder");
    case Step::whisper: return QStringLiteral("Choose Speech Recognition");
    case Step::parallax: return QStringLiteral("Install the Parallax Engine");
    case Step::installation: return QStringLiteral("Installing Verseloom");
    case Step::complete: return QStringLiteral("You\u2019re All Set");
    }
    // Reached only for a value outside the enum; the title is then empty.
    return {};
}

namespace {

QString document(const char* name)
{
    // Read from Qt resources. A resource that is missing gives empty text, not an error.
    QFile file(QStringLiteral(":/verseloom/installer/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

InstallerController::InstallerController(InstallerModel& model, support::Desktop& desktop, Quit quit,
                                         QObject* parent)
    : QObject(parent), model_(model), desktop_(desktop), quit_(std::move(quit))
{
    connect(&model_, &InstallerModel::stepChanged, this, &InstallerController::pageChanged);
    // footer() reads all four of these values, so a change in any of them refreshes the footer.
    for (auto signal : {&InstallerModel::stepChanged, &InstallerModel::isInstallingChanged,
                        &InstallerModel::failureChanged, &InstallerModel::canContinueChanged})
        connect(&model_, signal, this, &InstallerController::footerChanged);
    connect(&model_, &InstallerModel::detectedWhisperPathChanged, this, &InstallerController::whisperOptionsChanged);
    connect(&model_, &InstallerModel::exportDestinationChanged, this,
            &InstallerController::exportFolderTextChanged);
}

QVariantList InstallerController::steps() const
{
    QVariantList list;
    // Casts each index from 0 to kStepCount - 1 to a Step, one entry per step.
    for (int i = 0; i < InstallerModel::kStepCount; ++i) {
        const auto step = static_cast<Step>(i);
        list.push_back(QVariantMap{{QStringLiteral("title"), InstallerModel::stepTitle(step)},
                                   {QStringLiteral("systemImage"), InstallerModel::stepSymbol(step)}});
    }
    return list;
}

FooterButtons InstallerController::footer() const
{
    return footerButtons(model_.step(), model_.isInstalling(), !model_.failure().isEmpty(), model_.canContinue());
}

// The options hold nothing of the choice: a pick that rebuilt the cards would take the
// focus off the card the user just picked.
QVariantList InstallerController::whisperOptions() const
{
    const auto option = [this](Choice choice, const char* systemImage, const QString& title, const QString& detail) {
        return QVariantMap{{QStringLiteral("choice"), static_cast<int>(choice)},
                           {QStringLiteral("systemImage"), QString::fromLatin1(systemImage)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("detail"), detail}};
    };
    QVariantList list;
    // The "existing" card appears only after detection has found a path, so the list holds two or
    // three cards.
    if (!model_.detectedWhisperPath().isEmpty())
        list.push_back(option(Choice::existing, "checkmark.seal.fill",
                              QStringLiteral("Use the Whisper installation found on this computer"),
                              model_.shortenedPath(model_.detectedWhisperPath().toStdString())));
    list.push_back(option(Choice::install, "arrow.down.circle", QStringLiteral("Download and install Whisper"),
                          QStringLiteral("Higher-accuracy local transcription. This is a large download and may "
                                         "take several minutes.")));
    list.push_back(option(Choice::appleSpeech, "waveform", QStringLiteral("Use On-device Speech"),
                          QStringLiteral("No additional download. You can install Whisper later if you want.")));
    return list;
}

QString InstallerController::exportFolderText() const
{
    const QString folder = model_.exportDestination();
    // An empty destination stands for the app-managed folder.
    return folder.isEmpty() ? QStringLiteral("Use the app-managed folder") : folder;
}

QString InstallerController::installedToText() const
{
    return QStringLiteral("Installed to ") + model_.destination();
}

QString InstallerController::licenseText() const { return document("License.txt"); }
QString InstallerController::termsText() const { return document("Terms.txt"); }
QString InstallerController::privacyText() const { return document("Privacy.txt"); }

void InstallerController::windowShown()
{
    // Component state and Whisper detection start once the window is on screen.
    model_.refreshComponents();
    model_.startWhisperDetection();
}

void InstallerController::goBack() { model_.goBack(); }

void InstallerController::continueOn()
{
    // Follows the same rule the footer shows, so a call from QML cannot skip ahead.
    if (footer().continueEnabled)
        model_.advance();
}

void InstallerController::install()
{
    if (!footer().install)
        return;
    // Components are refreshed first, then the page moves to installation and the install starts.
    model_.refreshComponents();
    model_.advance();
    model_.startInstallation();
}

void InstallerController::tryAgain()
{
    if (footer().tryAgain)
        model_.startInstallation();
}

void InstallerController::quitInstaller()
{
    // quit_ may be empty, in which case this does nothing.
    if (quit_)
        quit_();
}

void InstallerController::revealInstalled()
{
    // Does nothing while the model reports no installed app.
    if (const auto installed = model_.installedAppPath())
        desktop_.reveal(QString::fromStdString(installed->string()));
}

void InstallerController::openAppAndQuit()
{
    model_.openInstalledApp();
    quitInstaller();
}

void InstallerController::chooseExportFolder()
{
    // Without a picker the button does nothing.
    if (!picker_)
        return;
    support::FileRequest request;
    request.mode = support::FileRequest::Mode::Folder;
    request.title = QStringLiteral("Choose where completed videos are saved");
    request.acceptLabel = QStringLiteral("Choose");
    request.startFolder = model_.exportDestination();
    // With no destination set yet, the dialog opens in the system's Movies folder.
    if (request.startFolder.isEmpty())
        request.startFolder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // The answer may come after the model is gone; the QPointer then turns it into a no-op. An
    // empty path (cancelled) leaves the destination as it is.
    QPointer<InstallerModel> model(&model_);
    picker_->pick(request, [model](const QString& path) {
        if (model && !path.isEmpty())
            model->setExportDestination(path);
    });
}

// An empty destination selects the app-managed folder, as exportFolderText shows.
void InstallerController::useDefaultExportFolder() { model_.setExportDestination(QString()); }

void InstallerController::pickWhisper(int choice)
{
    // Components are refreshed after each pick so state that depends on the choice follows it.
    model_.pickWhisperChoice(choice);
    model_.refreshComponents();
}

} // namespace vl::installer
