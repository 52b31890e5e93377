#pragma once

#include "pipeline/Clipboard.h"

#include <QMetaObject>

#include <chrono>

namespace vl {

// The desktop's clipboard. Reads nothing unless a QGuiApplication runs, so a
// process without a display simply sees an empty clipboard. Main thread only (the
// readers it hands out excepted); changes are counted from the moment it first sees
// the application. Another program on X11 has `patience` for the whole of an answer,
// and its new copy is heard of only once it has answered within it (see
// holdBackX11SelectionChanges).
class SystemClipboard final : public Clipboard {
public:
    explicit SystemClipboard(std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~SystemClipboard() override;
    SystemClipboard(const SystemClipboard&) = delete;
    SystemClipboard& operator=(const SystemClipboard&) = delete;

    std::function<ClipboardText()> textReader(std::size_t maxBytes, ClipboardSelection selection) const override;
    long long changeCount() const override;
    void clear() override;

private:
    void watch() const;

    std::chrono::milliseconds patience_;
    mutable QMetaObject::Connection watching_;
    mutable long long changes_ = 0;
};

} // namespace vl
