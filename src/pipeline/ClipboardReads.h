#pragma once

#include "pipeline/Clipboard.h"

#include <QObject>

#include <functional>
#include <memory>

namespace vl {

// The window's readings of the clipboard (a paste, the key sheet's look at a new copy).
// Each runs a Clipboard::textReader on a thread of its own and hands what it found back
// on this object's thread. The program holding the clipboard may keep a reading to its
// deadline, or never answer, so nothing ever waits for those threads: not the window,
// not the store's teardown, not the end of the process. Once this object has gone, what
// a reading still under way finds lands nowhere.
class ClipboardReads final : public QObject {
public:
    explicit ClipboardReads(QObject* parent = nullptr);
    ~ClipboardReads() override;
    ClipboardReads(const ClipboardReads&) = delete;
    ClipboardReads& operator=(const ClipboardReads&) = delete;

    // Runs `read` on a thread of its own; `apply` runs here with what it found, unless
    // this object has gone by then. A reading that fails finds nothing.
    void start(std::function<ClipboardText()> read, std::function<void(const ClipboardText&)> apply);

    // Readings started here whose outcome has not been applied yet.
    int underWay() const { return underWay_; }

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
    int underWay_ = 0;
};

} // namespace vl
