/*
 * Backs the settings window. It keeps an engine name looked up from the store's transcriber,
 * rechecked on a timer while watching. It derives the connection texts and intents from one key
 * state, runs key removal as a job in the network pool, and handles the relay address field. While
 * a removal is in flight, keyState reports checking, so every property bound to hasKeyChanged
 * holds back key actions until removalFinished clears the flag. A credential error is held as an
 * optional message, cleared when keySetup saves a key or a removal succeeds.
 */
#include "screens/settings/SettingsModel.h"

#include "cloud/FalCredentialError.h"
#include "cloud/FalEndpoints.h"
#include "cloud/FalKeyStore.h"
#include "design/Intent.h"
#include "media/transcription/Transcriber.h"
#include "screens/keysetup/KeySetupController.h"

#include <utility>

namespace vl::screens {

namespace {

// Compared with engineName_: local Whisper picks the cpu symbol and the local explanation, while
// the "None" value is also what refresh uses when there is no transcriber, and it marks the chip
// Unavailable and Bad.
constexpr auto kLocalWhisper = "Local Whisper";
constexpr auto kNoEngine = "None";

QString domain()
{
    return QString::fromUtf8(kFalWebDomain.data(), static_cast<qsizetype>(kFalWebDomain.size()));
}

} // namespace

SettingsModel::SettingsModel(ProjectStore* store, SecretStore* secrets, KeySetupController* keySetup,
                             std::chrono::milliseconds engineLookInterval, QObject* parent)
    : QObject(parent), store_(store), secrets_(secrets)
{
    // The timer only gets its interval and target here; setWatching(true) is what starts it.
    engineLook_.setInterval(engineLookInterval);
    connect(&engineLook_, &QTimer::timeout, this, &SettingsModel::refresh);
    if (store_)
        connect(store_, &ProjectStore::keyStateChanged, this, &SettingsModel::hasKeyChanged);
    // A key saved in the setup sheet clears an earlier removal error.
    if (keySetup)
        connect(keySetup, &KeySetupController::keySaved, this, [this] { setCredentialError(std::nullopt); });
    // Looks the engine up once, so engineName holds a real value before QML first reads it.
    refresh();
}

QString SettingsModel::versionText(const char* buildVersion)
{
    // Null and empty both mean a development build; any other text is returned as given.
    if (buildVersion == nullptr || *buildVersion == '\0')
        return QStringLiteral("Development");
    return QString::fromUtf8(buildVersion);
}

QString SettingsModel::versionText() const
{
#ifdef VL_VERSION
    return versionText(VL_VERSION);
#else
    return versionText(nullptr);
#endif
}

QString SettingsModel::subtitle() const
{
    return QStringLiteral("Transcription can run locally. Cloud generation uses your connected %1 account.")
        .arg(domain());
}

void SettingsModel::refresh()
{
    QString name = QString::fromLatin1(kNoEngine);
    if (store_ && store_->services().transcriber)
        name = QString::fromStdString(store_->services().transcriber->name());
    // A tick that finds the same engine emits nothing, so repeated lookups cause no rebinding.
    if (name == engineName_)
        return;
    engineName_ = name;
    emit engineChanged();
}

void SettingsModel::setWatching(bool watching)
{
    // watching is exactly whether engineLook_ runs, so no separate flag can disagree with the
    // timer.
    if (watching == this->watching())
        return;
    if (watching) {
        // Looks up at once, since the first timer tick only comes a full interval after start.
        refresh();
        if (keyState() == KeyState::unanswered)
            refreshKeyFlag();
        engineLook_.start();
    } else {
        engineLook_.stop();
    }
    emit watchingChanged();
}

QString SettingsModel::engineSymbol() const
{
    return engineName_ == QLatin1String(kLocalWhisper) ? QStringLiteral("cpu") : QStringLiteral("waveform");
}

QString SettingsModel::engineChipText() const
{
    return engineName_ == QLatin1String(kNoEngine) ? QStringLiteral("Unavailable") : QStringLiteral("Ready");
}

int SettingsModel::engineChipIntent() const
{
    return engineName_ == QLatin1String(kNoEngine) ? design::Intent::Bad : design::Intent::Good;
}

QString SettingsModel::engineExplanation() const
{
    if (engineName_ == QLatin1String(kLocalWhisper))
        return QStringLiteral("Using your local Whisper install.");
    return QStringLiteral("Install Whisper (e.g. `pip install openai-whisper`) for higher-accuracy timing; "
                          "otherwise the built-in speech recognizer is used.");
}

QString SettingsModel::connectionKicker() const
{
    return domain() + QStringLiteral(" connection");
}

KeyState SettingsModel::keyState() const
{
    if (!store_)
        return KeyState::missing;
    // removing_ overrides the store: during a removal the chip shows Checking and canRemoveKey is
    // false until removalFinished runs.
    return removing_ ? KeyState::checking : store_->keyState();
}

bool SettingsModel::hasKey() const
{
    return keyState() == KeyState::stored;
}

bool SettingsModel::canConnect() const
{
    return keyStateKnown(keyState());
}

QString SettingsModel::connectionChipText() const
{
    switch (keyState()) {
    case KeyState::stored:
        return QStringLiteral("Connected");
    case KeyState::missing:
        return QStringLiteral("Not connected");
    case KeyState::checking:
        return QStringLiteral("Checking");
    case KeyState::unanswered:
        return QStringLiteral("No answer");
    }
    // Reached only for a value outside the named states.
    return {};
}

int SettingsModel::connectionChipIntent() const
{
    switch (keyState()) {
    case KeyState::stored:
        return design::Intent::Good;
    case KeyState::missing:
        return design::Intent::Warn;
    case KeyState::checking:
        return design::Intent::Pending;
    case KeyState::unanswered:
        return design::Intent::Bad;
    }
    return design::Intent::Neutral;
}

QString SettingsModel::connectionExplanation() const
{
    switch (keyState()) {
    case KeyState::stored:
        return QStringLiteral("Your user-owned key is stored in the system keyring. Generation requests go directly "
                              "from this computer to %1 and use your Fal credits.")
            .arg(domain());
    case KeyState::missing:
        break;
    case KeyState::checking:
        return QStringLiteral("Checking the system keyring\u2026");
    case KeyState::unanswered:
        return QString::fromUtf8(FalCredentialError::keyringNoAnswer().what());
    }
    return QStringLiteral("Connect an API-scoped %1 key before generating cloud assets.").arg(domain());
}

QString SettingsModel::connectButtonText() const
{
    return hasKey() ? QStringLiteral("Replace Key") : QStringLiteral("Connect Fal");
}

void SettingsModel::setCredentialError(std::optional<QString> message)
{
    // The same message, or no message both times, emits nothing.
    if (message == credentialError_)
        return;
    credentialError_ = std::move(message);
    emit credentialErrorChanged();
}

void SettingsModel::refreshKeyFlag()
{
    if (store_)
        store_->refreshKeyState([secrets = secrets_] { return FalKeyStore(*secrets).loadKey(); });
}

void SettingsModel::removeKey()
{
    // A second press during a removal is ignored, so only one deletion job runs at a time.
    if (!store_ || removing_)
        return;
    removing_ = true;
    // Emitted before the job starts, so the panel switches to checking at once.
    emit hasKeyChanged();
    store_->workers().start(
        Workers::Pool::network,
        [secrets = secrets_](std::stop_token) -> ApplyFn {
            FalKeyStore(*secrets).deleteKey();
            return {};
        },
        [self = QPointer<SettingsModel>(this)](JobOutcome outcome) {
            // The QPointer guard drops the outcome if the model was destroyed while the job ran.
            if (self)
                self->removalFinished(outcome.error);
        });
}

void SettingsModel::removalFinished(const std::exception_ptr& error)
{
    // Cleared first, so keyState falls back to the store's value before anything re-reads it.
    removing_ = false;
    emit hasKeyChanged();
    if (error) {
        // An error the store has no message for leaves the earlier message in place, and the
        // store's key flag is left as it was.
        if (const auto message = ProjectStore::messageFor(error))
            setCredentialError(QString::fromStdString(*message));
        return;
    }
    // A removal that worked makes an older failure's message stale.
    setCredentialError(std::nullopt);
    if (store_)
        store_->setHasFalAPIKey(false);
}

void SettingsModel::keySheetClosed()
{
    refreshKeyFlag();
}

void SettingsModel::relayEdited(const QString& text)
{
    if (!store_)
        return;
    // Marks the edit, so relayEditingFinished knows there is something to store.
    relayTyped_ = true;
    store_->setProxyBaseURL(text.toStdString());
}

void SettingsModel::relayEditingFinished()
{
    // std::exchange reads and clears the flag in one step: a finish with no typing returns here,
    // and a second finish after a stored one does too.
    if (!store_ || !std::exchange(relayTyped_, false))
        return;
    // Passes the text held as typed through updateProxyBaseURL, the path that resolves and stores
    // it.
    store_->updateProxyBaseURL(store_->proxyBaseURL());
}

} // namespace vl::screens
