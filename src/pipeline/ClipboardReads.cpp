#include "pipeline/ClipboardReads.h"

#include "model/Log.h"

#include <QMetaObject>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vl {

// Where a reading's thread hands its outcome over: to the object while it lives. The
// object lets go of it under the mutex, so no outcome is posted to it as it goes.
struct ClipboardReads::Mailbox {
    std::mutex mutex;
    ClipboardReads* owner = nullptr; // nullptr once the object has gone
};

ClipboardReads::ClipboardReads(QObject* parent) : QObject(parent), mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->owner = this;
}

ClipboardReads::~ClipboardReads()
{
    // Outcomes posted before this are dropped with the object's pending events.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->owner = nullptr;
}

void ClipboardReads::start(std::function<ClipboardText()> read, std::function<void(const ClipboardText&)> apply)
{
    ++underWay_;
    auto applied = std::make_shared<std::function<void(const ClipboardText&)>>(std::move(apply));
    auto reading = [mailbox = mailbox_, read = std::move(read), applied] {
        ClipboardText found;
        try {
            found = read();
        } catch (const std::exception& e) {
            logLine("Clipboard", std::string("a reading failed: ") + e.what());
        }
        std::lock_guard lock(mailbox->mutex);
        if (ClipboardReads* owner = mailbox->owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, applied, found = std::move(found)] {
                    --owner->underWay_;
                    (*applied)(found);
                },
                Qt::QueuedConnection);
    };
    try {
        // Detached: the thread ends by the reader's own deadline, whoever is left to hear.
        std::thread(std::move(reading)).detach();
    } catch (const std::system_error& e) {
        logLine("Clipboard", std::string("no thread for a reading: ") + e.what());
        QMetaObject::invokeMethod(
            this,
            [this, applied] {
                --underWay_;
                (*applied)(ClipboardText{});
            },
            Qt::QueuedConnection);
    }
}

} // namespace vl
