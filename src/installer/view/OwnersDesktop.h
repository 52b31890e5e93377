#pragma once

#include "installer/HomeOwner.h"
#include "support/Desktop.h"

#include <filesystem>

namespace vl::installer {

// The desktop of the user root runs the installer for: the file manager and the browser
// are started as that user (their ids, groups and environment), never as root, which
// would leave root's files in their home.
class OwnersDesktop final : public support::Desktop {
public:
    // The programs are looked up in PATH unless given.
    explicit OwnersDesktop(HomeOwner owner, std::filesystem::path dbusSend = "dbus-send",
                           std::filesystem::path opener = "xdg-open");

    // Asks their file manager, on their session bus, to show the item; when none answers,
    // opens the folder that holds it.
    void reveal(const QString& path) override;
    bool openUrl(const QUrl& url) override;

private:
    HomeOwner owner_;
    std::filesystem::path dbusSend_;
    std::filesystem::path opener_;
};

} // namespace vl::installer
