#include "cloud/KeyringSecretStore.h"

#include "model/Log.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vl {

namespace {

struct Outcome {
    std::int32_t status = SecretStatus::otherError;
    std::string value;
};

QString qtText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

struct KeyringSecretStore::Waits {
    std::mutex mutex;
    std::condition_variable changed;
    bool abandoned = false;
};

namespace {

// QtKeychain's jobs finish asynchronously and need an event loop in the thread that
// owns them. A private thread with its own loop runs every job, so callers on any
// thread simply block for the answer, never longer than their deadline, and the
// caller's own loop (if it runs at all yet) is never re-entered. Qt runs no event
// loop before an application object exists, so until then the keyring reports that
// no backend is available.
// QtKeychain queues all jobs on one executor object that lives in the thread of
// the first job, so there is exactly one such thread per process, shared by every
// store, and it lives as long as the process.
class KeyringThread {
public:
    static KeyringThread& shared()
    {
        static auto* instance = new KeyringThread; // never destroyed, see above
        return *instance;
    }

    QObject* started()
    {
        std::lock_guard lock(mutex);
        if (!context) {
            if (!QCoreApplication::instance())
                return nullptr;
            thread.setObjectName(QStringLiteral("vl-keyring"));
            context = new QObject;
            context->moveToThread(&thread);
            thread.start();
        }
        return context;
    }

    // make() runs on the keyring thread, perhaps after the caller gave up (it owns what
    // it uses), and returns a configured, not yet started job.
    // A call of an abandoned store answers at once, and abandoning one ends its
    // callers' waits: the job may still finish later, unseen.
    Outcome run(std::function<QKeychain::Job*(QObject* parent)> make, bool wantsText,
                std::chrono::milliseconds deadline, const std::shared_ptr<KeyringSecretStore::Waits>& waits)
    {
        {
            std::lock_guard lock(waits->mutex);
            if (waits->abandoned)
                return {SecretStatus::noAnswer, {}};
        }
        QObject* owner = started();
        if (!owner) {
            logLine("Keyring", "no Qt application yet; the system keyring cannot be reached");
            return {SecretStatus::noBackendAvailable, {}};
        }
        // The answer's slot, guarded by the waits' mutex.
        auto answer = std::make_shared<std::optional<Outcome>>();
        const bool posted = QMetaObject::invokeMethod(
            owner,
            [owner, make = std::move(make), answer, waits, wantsText] {
                QKeychain::Job* job = make(owner);
                job->setAutoDelete(true);
                // Never put the key in a plain file when no keyring answers.
                job->setInsecureFallback(false);
                QObject::connect(job, &QKeychain::Job::finished, owner, [answer, waits, wantsText](QKeychain::Job* done) {
                    Outcome outcome;
                    outcome.status = static_cast<std::int32_t>(done->error());
                    if (wantsText && outcome.status == SecretStatus::ok)
                        if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                            outcome.value = reader->textData().toStdString();
                    std::lock_guard lock(waits->mutex);
                    *answer = std::move(outcome);
                    waits->changed.notify_all();
                });
                job->start();
            },
            Qt::QueuedConnection);
        if (!posted)
            return {SecretStatus::noBackendAvailable, {}};
        // The job keeps the slot alive: an answer after the caller left lands nowhere.
        std::unique_lock lock(waits->mutex);
        waits->changed.wait_for(lock, deadline, [&] { return answer->has_value() || waits->abandoned; });
        if (answer->has_value())
            return std::move(**answer);
        if (waits->abandoned)
            logLine("Keyring", "a keyring request was left unanswered: the program is leaving");
        else
            logLine("Keyring", "the system keyring did not answer within " + std::to_string(deadline.count()) + " ms");
        return {SecretStatus::noAnswer, {}};
    }

private:
    std::mutex mutex;
    QThread thread;
    QObject* context = nullptr; // lives in `thread` once started
};

} // namespace

KeyringSecretStore::KeyringSecretStore(std::chrono::milliseconds deadline)
    : deadline_(deadline), waits_(std::make_shared<Waits>())
{
}

KeyringSecretStore::~KeyringSecretStore() = default;

void KeyringSecretStore::abandonRequests()
{
    std::lock_guard lock(waits_->mutex);
    waits_->abandoned = true;
    waits_->changed.notify_all();
}

SecretStore::ReadResult KeyringSecretStore::read(std::string_view service, std::string_view account)
{
    const QString serviceName = qtText(service), key = qtText(account);
    const Outcome outcome = KeyringThread::shared().run(
        [serviceName, key](QObject* parent) {
            auto* job = new QKeychain::ReadPasswordJob(serviceName, parent);
            job->setKey(key);
            return job;
        },
        true, deadline_, waits_);
    return {outcome.status, outcome.value};
}

std::int32_t KeyringSecretStore::write(std::string_view service, std::string_view account, std::string_view value)
{
    const QString serviceName = qtText(service), key = qtText(account), data = qtText(value);
    return KeyringThread::shared()
        .run(
            [serviceName, key, data](QObject* parent) {
                auto* job = new QKeychain::WritePasswordJob(serviceName, parent);
                job->setKey(key);
                job->setTextData(data);
                return job;
            },
            false, deadline_, waits_)
        .status;
}

std::int32_t KeyringSecretStore::remove(std::string_view service, std::string_view account)
{
    const QString serviceName = qtText(service), key = qtText(account);
    return KeyringThread::shared()
        .run(
            [serviceName, key](QObject* parent) {
                auto* job = new QKeychain::DeletePasswordJob(serviceName, parent);
                job->setKey(key);
                return job;
            },
            false, deadline_, waits_)
        .status;
}

SecretStore& systemSecretStore()
{
    static KeyringSecretStore store;
    return store;
}

} // namespace vl
