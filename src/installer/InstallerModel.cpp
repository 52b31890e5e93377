/*
 * Implements the installer's state holder: the page on screen, the user's acceptances and entries,
 * the Whisper choice and the list of install components the pages show. Every setter emits its
 * change signal only when the value really changes, and those that gate navigation also emit
 * canContinueChanged. The constructor seeds the name, e-mail and save folder from the shared
 * suite. Whisper detection runs on a worker thread and hands its result to the main thread by a
 * queued call, where applyDetection updates the choice and rebuilds the components. The run itself
 * is handed to run_, which reports back through the private setters.
 */
#include "installer/InstallerModel.h"

#include "installer/AppCopy.h"
#include "installer/UpdateSubscription.h"
#include "model/Settings.h"

#include <QMetaObject>
#include <QVariantMap>

#include <array>

namespace vl::installer {

namespace fs = std::filesystem;

namespace {

// A page's title and symbol, looked up by the Step's integer value.
struct StepInfo {
    const char* title;
    const char* systemImage;
};

// One entry per Step, in the enum's order. The array's size is kStepCount, so a wrong count fails
// to compile, but a wrong order would not.
constexpr std::array<StepInfo, InstallerModel::kStepCount> kSteps = {{
    {"Welcome", "gearshape"},
    {"License", "doc.text"},
    {"Terms", "checklist"},
    {"Privacy", "lock.shield"},
    {"Install Location", "app.badge"},
    {"Name & Email", "person.text.rectangle"},
    {"Save Folder", "folder"},
    {"Whisper", "waveform"},
    {"Parallax", "cube.transparent"},
    {"Installing", "square.and.arrow.down.on.square"},
    {"Complete", "checkmark.seal"},
}};

// The five components every run has. refreshComponents appends the optional Whisper component to a
// fresh copy of this list.
std::vector<InstallComponent> baseComponents()
{
    // Sets only the id, title and symbol; every other field keeps InstallComponent's defaults.
    const auto required = [](const char* id, const char* title, const char* systemImage) {
        InstallComponent component;
        component.id = id;
        component.title = title;
        component.systemImage = systemImage;
        return component;
    };
    return {
        required("verify", "Verify Package", "checkmark.seal"),
        required("profile", "Save Update Preferences", "person.crop.circle.badge.checkmark"),
        required("renderer", "Install Local Renderer", "square.and.arrow.down.on.square"),
        required("depthflow", "Install OpenGL Parallax Engine", "cube.transparent"),
        required("fonts", "Configure Typography Assets", "textformat"),
    };
}

QString fromPath(const fs::path& path) { return QString::fromStdString(path.string()); }

// Empty when there is no suite or the key holds nothing, so a first run starts with blank fields.
std::string suiteString(Settings* suite, const char* key)
{
    if (!suite)
        return {};
    return suite->string(key).value_or(std::string());
}

} // namespace

// run_ is declared after components_, so it is built once the component list already exists.
InstallerModel::InstallerModel(const InstallerContext& context, QObject* parent)
    : QObject(parent), context_(context), components_(baseComponents()), run_(*this, context)
{
    firstName_ = QString::fromStdString(suiteString(context_.sharedSuite, kSubscriberFirstNameKey));
    email_ = QString::fromStdString(suiteString(context_.sharedSuite, kSubscriberEmailKey));
    exportDestination_ = QString::fromStdString(suiteString(context_.sharedSuite, kDefaultExportDestinationKey));
}

InstallerModel::~InstallerModel() = default;

QString InstallerModel::stepTitle(Step step) { return QString::fromUtf8(kSteps[static_cast<int>(step)].title); }

QString InstallerModel::stepSymbol(Step step)
{
    return QString::fromUtf8(kSteps[static_cast<int>(step)].systemImage);
}

// Tries in order: the installer's own runtime, then the runtime already recorded as resolved, then
// a fresh detection, which may wait and honours `stop`. The path shown has the home folder written
// as "~".
QString InstallerModel::summarizeWhisper(const WhisperSetup& setup, std::stop_token stop)
{
    if (WhisperRuntime::venvWhisperPath(setup))
        return QStringLiteral("Local Whisper runtime is installed. Transcription runs fully on-device.");
    auto linked = WhisperRuntime::readResolvedRuntime(setup);
    if (!linked)
        linked = WhisperRuntime::detectWhisper(setup, stop);
    if (linked)
        return QStringLiteral("Verseloom is linked to your Whisper runtime at %1. Transcription runs on-device.")
            .arg(QString::fromStdString(shortenedForHome(linked->string(), setup.lookup.home.string())));
    return QStringLiteral(
        "Transcription uses On-device Speech. You can add the local Whisper runtime later from the installer.");
}

QString InstallerModel::destination() const { return fromPath(context_.destination); }

QString InstallerModel::installFolder() const { return fromPath(context_.destination / kAppFolderName); }

// Builds one map per component for QML. The state is given by its name, and the detail is split at
// its first line break.
QVariantList InstallerModel::componentsForView() const
{
    QVariantList list;
    for (const auto& component : components_) {
        QVariantMap item;
        item[QStringLiteral("id")] = QString::fromStdString(component.id);
        item[QStringLiteral("title")] = QString::fromStdString(component.title);
        item[QStringLiteral("systemImage")] = QString::fromStdString(component.systemImage);
        item[QStringLiteral("required")] = component.required;
        item[QStringLiteral("state")] = QString::fromLatin1(stateName(component.state));
        // A failed command's detail is the command, then the line of its output that says
        // why: the command may be cut to fit, that line may not.
        const QString detail = QString::fromStdString(component.detail.value_or(std::string()));
        // For example, the detail "pip install whisper\nERROR: no network" gives the detail "pip
        // install whisper" and the reason "ERROR: no network". A detail with no line break goes
        // whole into the detail, and the reason is empty.
        const qsizetype lineBreak = detail.indexOf(QLatin1Char('\n'));
        item[QStringLiteral("detail")] = lineBreak < 0 ? detail : detail.left(lineBreak);
        item[QStringLiteral("reason")] = lineBreak < 0 ? QString() : failureReason(component);
        list.push_back(item);
    }
    return list;
}

// Everything after the first line break, which may itself be several lines. The whole detail when
// there is no break, and empty when there is no detail.
QString InstallerModel::failureReason(const InstallComponent& component)
{
    const QString detail = QString::fromStdString(component.detail.value_or(std::string()));
    const qsizetype lineBreak = detail.indexOf(QLatin1Char('\n'));
    return lineBreak < 0 ? detail : detail.mid(lineBreak + 1);
}

bool InstallerModel::profileIsValid() const
{
    return installer::profileIsValid(firstName_.toStdString(), email_.toStdString());
}

// The three agreement pages need their box ticked and the profile page needs a valid name and
// e-mail. The installation page opens only once the run has finished, and every other page always
// may continue.
bool InstallerModel::canContinue() const
{
    switch (step_) {
    case Step::license: return acceptedLicense_;
    case Step::terms: return acceptedTerms_;
    case Step::privacy: return acceptedPrivacy_;
    case Step::profile: return profileIsValid();
    case Step::installation: return finished_;
    default: return true;
    }
}

// --- fields -----------------------------------------------------------------------

void InstallerModel::setStep(Step step)
{
    // Returning here also skips the rights note, so it is refreshed only when the Location page is
    // entered from another page.
    if (step_ == step)
        return;
    // Said where the folder is shown, not nine pages later at Install; pkexec may have
    // come or gone since the page was last seen.
    if (step == Step::installLocation)
        refreshRightsNote();
    step_ = step;
    emit stepChanged();
    emit canContinueChanged();
}

// Words the note from the route copyRouteFor picks. A route that can go ahead is then checked
// against the refusal root's copy would give, and that refusal replaces the note.
void InstallerModel::refreshRightsNote()
{
    const QString folder = destination();
    QString note;
    const CopyRoute route = copyRouteFor(context_);
    switch (route) {
    case CopyRoute::direct:
        note = QStringLiteral("The installer can write to %1 itself, so no administrator authorization is requested. "
                              "This does not change your generation save folder.")
                   .arg(folder);
        break;
    case CopyRoute::privileged:
        note = QStringLiteral("The system may request administrator authorization when the installer copies the app "
                              "into %1. This does not change your generation save folder.")
                   .arg(folder);
        break;
    case CopyRoute::noPkexec: note = QString::fromStdString(noPkexecFor(context_.destination)); break;
    }
    // With no pkexec there is no privileged copy to judge, so the refusal check is skipped.
    bool unavailable = route == CopyRoute::noPkexec;
    // What root's copy would refuse is said here, in its words, before any password is
    // asked for. A handful of entries on the path, read as the run's own check reads them.
    if (!unavailable) {
        // If the check throws, the route's note stays and rightsUnavailable stays false.
        try {
            if (const auto refusal = destinationRefusalFor(context_)) {
                note = QString::fromStdString(*refusal);
                unavailable = true;
            }
        } catch (const std::exception&) {
            // The run says why when it gets there.
        }
    }
    // Both values share one signal, so it fires only when either of them changed.
    if (note == rightsNote_ && unavailable == rightsUnavailable_)
        return;
    rightsNote_ = note;
    rightsUnavailable_ = unavailable;
    emit rightsNoteChanged();
}

void InstallerModel::setAcceptedLicense(bool value)
{
    if (acceptedLicense_ == value)
        return;
    acceptedLicense_ = value;
    emit acceptedLicenseChanged();
    emit canContinueChanged();
}

void InstallerModel::setAcceptedTerms(bool value)
{
    if (acceptedTerms_ == value)
        return;
    acceptedTerms_ = value;
    emit acceptedTermsChanged();
    emit canContinueChanged();
}

void InstallerModel::setAcceptedPrivacy(bool value)
{
    if (acceptedPrivacy_ == value)
        return;
    acceptedPrivacy_ = value;
    emit acceptedPrivacyChanged();
    emit canContinueChanged();
}

void InstallerModel::setFirstName(const QString& value)
{
    if (firstName_ == value)
        return;
    firstName_ = value;
    emit firstNameChanged();
    emit canContinueChanged();
}

void InstallerModel::setEmail(const QString& value)
{
    if (email_ == value)
        return;
    email_ = value;
    emit emailChanged();
    emit canContinueChanged();
}

void InstallerModel::setExportDestination(const QString& value)
{
    if (exportDestination_ == value)
        return;
    exportDestination_ = value;
    emit exportDestinationChanged();
}

void InstallerModel::pickWhisperChoice(int choice)
{
    // Accepts 0 through appleSpeech, the enum's last value. Anything else is ignored and does not
    // count as the user's pick.
    if (choice < 0 || choice > static_cast<int>(WhisperChoice::appleSpeech))
        return;
    // Marked before the value is set, so a detection finishing later no longer switches the choice
    // to existing.
    whisperChoicePicked_ = true;
    setWhisperChoice(static_cast<WhisperChoice>(choice));
}

void InstallerModel::setWhisperChoice(WhisperChoice choice)
{
    if (whisperChoice_ == choice)
        return;
    whisperChoice_ = choice;
    emit whisperChoiceChanged();
}

void InstallerModel::setDetectedWhisperPath(const QString& path)
{
    if (detectedWhisperPath_ == path)
        return;
    detectedWhisperPath_ = path;
    emit detectedWhisperPathChanged();
}

void InstallerModel::setIsInstalling(bool value)
{
    if (isInstalling_ == value)
        return;
    isInstalling_ = value;
    emit isInstallingChanged();
}

void InstallerModel::setFinished(bool value)
{
    if (finished_ == value)
        return;
    finished_ = value;
    emit finishedChanged();
    emit canContinueChanged();
}

void InstallerModel::setOverallProgress(double value)
{
    if (overallProgress_ == value)
        return;
    overallProgress_ = value;
    emit overallProgressChanged();
}

void InstallerModel::setStatusLine(const QString& value)
{
    if (statusLine_ == value)
        return;
    statusLine_ = value;
    emit statusLineChanged();
}

void InstallerModel::setFailure(const QString& value)
{
    if (failure_ == value)
        return;
    failure_ = value;
    emit failureChanged();
}

void InstallerModel::setWhisperSummary(const QString& value)
{
    if (whisperSummary_ == value)
        return;
    whisperSummary_ = value;
    emit whisperSummaryChanged();
}

void InstallerModel::setWhisperFailure(const QString& value)
{
    if (whisperFailure_ == value)
        return;
    whisperFailure_ = value;
    emit whisperFailureChanged();
}

// Addressed by position in components_; an index out of range is ignored.
void InstallerModel::setComponentState(InstallComponent::State state, int index)
{
    if (index < 0 || index >= static_cast<int>(components_.size()))
        return;
    if (components_[static_cast<std::size_t>(index)].state == state)
        return;
    components_[static_cast<std::size_t>(index)].state = state;
    emit componentsChanged();
}

// Updates the first component with this id and ignores an unknown id. It emits even when the
// detail is unchanged.
void InstallerModel::setComponentDetail(const std::string& detail, const std::string& id)
{
    for (auto& component : components_) {
        if (component.id == id) {
            component.detail = detail;
            emit componentsChanged();
            return;
        }
    }
}

// Shortened against the home folder held in the Whisper lookup.
QString InstallerModel::shortenedPath(const std::string& path) const
{
    return QString::fromStdString(shortenedForHome(path, context_.whisper.lookup.home.string()));
}

// --- pages ------------------------------------------------------------------------

void InstallerModel::advance()
{
    // Moves on whatever canContinue says, and stays put on the last page.
    if (step_ != Step::complete)
        setStep(static_cast<Step>(static_cast<int>(step_) + 1));
}

void InstallerModel::goBack()
{
    // Going back is blocked while the run is underway and on the first page.
    if (!isInstalling_ && step_ != Step::welcome)
        setStep(static_cast<Step>(static_cast<int>(step_) - 1));
}

// Rebuilt from scratch, so any state or detail the run set would be lost. That is why it is
// refused during and after a run.
void InstallerModel::refreshComponents()
{
    if (isInstalling_ || finished_)
        return;
    std::vector<InstallComponent> list = baseComponents();
    // The link component is offered only when detection has found a path; the existing choice
    // without a path adds nothing.
    if (whisperChoice_ == WhisperChoice::install) {
        list.push_back({.id = "whisper",
                        .title = "Install Whisper Runtime",
                        .systemImage = "waveform",
                        .required = false,
                        .detail = "Optional \u00b7 local speech-to-text"});
    } else if (whisperChoice_ == WhisperChoice::existing && !detectedWhisperPath_.isEmpty()) {
        list.push_back({.id = "whisper-link",
                        .title = "Link Whisper Runtime",
                        .systemImage = "waveform.badge.magnifyingglass",
                        .required = false,
                        .detail = "Detected \u00b7 " + shortenedPath(detectedWhisperPath_.toStdString()).toStdString()});
    }
    components_ = std::move(list);
    emit componentsChanged();
}

void InstallerModel::startWhisperDetection()
{
    // At most one detection at a time, and none once a path has been found.
    if (!detectedWhisperPath_.isEmpty() || detecting_)
        return;
    // The installer's own runtime is already there: nothing to link.
    if (WhisperRuntime::venvWhisperPath(context_.whisper))
        return;
    detecting_ = true;
    // The Whisper setup is copied into the worker, so the thread does not read context_. Replacing
    // or destroying the jthread asks it to stop and joins it.
    detectionWorker_ = std::jthread([this, setup = context_.whisper](std::stop_token stop) {
        std::optional<fs::path> found;
        try {
            found = WhisperRuntime::detectWhisper(setup, stop);
        } catch (const std::exception&) {
            // An exception ends the worker without reporting, so detecting_ stays true and later
            // calls start no new detection.
            return; // stopped: the model is going away
        }
        // Queued, so applyDetection runs on the model's own thread and not on the worker.
        QMetaObject::invokeMethod(this, [this, found] { applyDetection(found); }, Qt::QueuedConnection);
    });
}

// A failed detection clears the path, and a found one becomes the choice only if the user has not
// picked one. The component list is rebuilt either way, and that rebuild is skipped if a run has
// started.
void InstallerModel::applyDetection(const std::optional<fs::path>& found)
{
    detecting_ = false;
    setDetectedWhisperPath(found ? fromPath(*found) : QString());
    // A found Whisper is offered, and chosen only while the user has not chosen.
    if (found && !whisperChoicePicked_)
        setWhisperChoice(WhisperChoice::existing);
    refreshComponents();
}

// The payload counts only when it is a folder named kAppFolderName under a non-empty
// payloadFolder. A failed stat gives nothing rather than throwing.
std::optional<fs::path> InstallerModel::appPayloadPath() const
{
    const fs::path payload = context_.payloadFolder / kAppFolderName;
    std::error_code error;
    if (context_.payloadFolder.empty() || !fs::is_directory(payload, error))
        return std::nullopt;
    return payload;
}

// Depends only on the payload being there, not on whether anything has been copied to the
// destination yet.
std::optional<fs::path> InstallerModel::installedAppPath() const
{
    if (!appPayloadPath())
        return std::nullopt;
    return context_.destination / kAppFolderName;
}

void InstallerModel::openInstalledApp()
{
    const auto installed = installedAppPath();
    // Does nothing when there is no payload or no launcher was set.
    if (installed && context_.launch)
        context_.launch(*installed / "bin" / "verseloom");
}

// InstallationRun does the work and reports through the private setters.
void InstallerModel::startInstallation() { run_.start(); }

} // namespace vl::installer
