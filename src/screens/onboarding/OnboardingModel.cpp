/*
 * Drives the onboarding sheet. It keeps a page index that QML reads through the step label, the
 * button text and the page flags. It derives the key-status texts from the store's key state, and
 * it copies an export folder from the settings into the open project. start() resets the page,
 * copies the folder and asks an unanswered keyring again. next, advance and back move the page
 * within range. keySheetClosed re-reads the keyring through the store, whose keyStateChanged is
 * relayed as hasKeyChanged so every key text re-reads.
 */
#include "screens/onboarding/OnboardingModel.h"

#include "cloud/FalCredentialError.h"
#include "cloud/FalEndpoints.h"
#include "cloud/FalKeyStore.h"

namespace vl::screens {

OnboardingModel::OnboardingModel(ProjectStore* store, SecretStore* secrets, Settings* defaults, Settings* shared,
                                 QObject* parent)
    : QObject(parent), store_(store), secrets_(secrets), defaults_(defaults), shared_(shared)
{
    // Relaying this signal is what makes hasKey and the key texts refresh; without a store they
    // stay at the missing state and never change.
    if (store_)
        connect(store_, &ProjectStore::keyStateChanged, this, &OnboardingModel::hasKeyChanged);
}

QString OnboardingModel::stepText() const
{
    // Pages count from 0 but the label counts from 1: page 1 of 3 shows "2 OF 3".
    return QStringLiteral("%1 OF %2").arg(page_ + 1).arg(kPageCount);
}

QString OnboardingModel::nextText() const
{
    return isLastPage() ? QStringLiteral("Start Creating") : QStringLiteral("Next");
}

KeyState OnboardingModel::keyState() const
{
    // store_ is a QPointer, so a store that was destroyed reads as null and the key then counts as
    // missing.
    return store_ ? store_->keyState() : KeyState::missing;
}

bool OnboardingModel::hasKey() const
{
    return keyState() == KeyState::stored;
}

QString OnboardingModel::keyStatusTitle() const
{
    switch (keyState()) {
    case KeyState::stored:
        return QStringLiteral("Fal is connected");
    // missing breaks out to the closing return, which also covers any value the switch does not
    // name.
    case KeyState::missing:
        break;
    case KeyState::checking:
        return QStringLiteral("Checking the system keyring\u2026");
    case KeyState::unanswered:
        return QStringLiteral("Key status unknown");
    }
    return QStringLiteral("Connect your Fal account");
}

QString OnboardingModel::keyStatusText() const
{
    switch (keyState()) {
    case KeyState::stored:
        return QStringLiteral("Your API key is stored securely in the system keyring.");
    case KeyState::missing:
        break;
    case KeyState::checking:
        return QStringLiteral("Looking for a key stored on this computer.");
    case KeyState::unanswered:
        return QString::fromUtf8(FalCredentialError::keyringNoAnswer().what());
    }
    return QStringLiteral("Open the guided setup and follow each step. Your key stays on this computer.");
}

bool OnboardingModel::canSetUpKey() const
{
    return keyStateKnown(keyState());
}

void OnboardingModel::refreshKeyFlag()
{
    // The keyring load is handed to the store rather than run here, so the store owns the
    // resulting state and reports it through keyStateChanged; without a secret store nothing is
    // asked.
    if (store_ && secrets_)
        store_->refreshKeyState([secrets = secrets_] { return FalKeyStore(*secrets).loadKey(); });
}

QString OnboardingModel::keyPageKicker() const
{
    return QStringLiteral("Connect ")
           + QString::fromUtf8(kFalWebDomain.data(), static_cast<qsizetype>(kFalWebDomain.size()));
}

void OnboardingModel::setPage(int page)
{
    // An unchanged page emits no pageChanged, so the bound texts are not re-read.
    if (page == page_)
        return;
    page_ = page;
    emit pageChanged();
}

void OnboardingModel::start()
{
    setPage(0);
    applySharedExportDestination();
    // Only the unanswered state asks again; stored, missing and checking are left as the store
    // holds them.
    if (keyState() == KeyState::unanswered)
        refreshKeyFlag();
}

void OnboardingModel::next()
{
    // Stops at the last page (index 2 with three pages); advance turns a press there into finished
    // instead.
    if (page_ < kPageCount - 1)
        setPage(page_ + 1);
}

void OnboardingModel::advance()
{
    if (isLastPage())
        emit finished();
    else
        next();
}

void OnboardingModel::back()
{
    if (page_ > 0)
        setPage(page_ - 1);
}

void OnboardingModel::keySheetClosed()
{
    refreshKeyFlag();
}

void OnboardingModel::applySharedExportDestination()
{
    // A project that already names a folder keeps it; the recorded value only fills an empty one.
    if (!store_ || !store_->project().exportSettings.destinationFolder.empty())
        return;
    // The installer's suite wins when given; the standard defaults are read only without it.
    const Settings* suite = shared_ ? shared_ : defaults_;
    if (!suite)
        return;
    const auto folder = suite->string(kExportDestinationKey);
    if (!folder || folder->empty())
        return;
    store_->editProject([&](Project& p) { p.exportSettings.destinationFolder = *folder; });
    store_->saveQuietly(store_->project());
}

} // namespace vl::screens
