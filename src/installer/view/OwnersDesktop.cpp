/*
 * Starts desktop programs as the home owner, through startDetachedFor, not as the installer's own
 * user. reveal runs a short /bin/sh script so one command can fall back to another, and openUrl
 * hands the URL straight to the opener.
 */
#include "installer/view/OwnersDesktop.h"

#include "installer/ProgramsForOwner.h"

#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace vl::installer {

namespace fs = std::filesystem;

OwnersDesktop::OwnersDesktop(HomeOwner owner, fs::path dbusSend, fs::path opener)
    : owner_(std::move(owner)), dbusSend_(std::move(dbusSend)), opener_(std::move(opener))
{}

// In the shell script, $1 is dbus-send, $2 the opener, $3 the escaped file URL and $4 the folder.
// If dbus-send fails, the opener is run on the folder instead.
void OwnersDesktop::reveal(const QString& path)
{
    const QFileInfo info(path);
    // A directory is shown as itself, and a file by the folder that holds it.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // dbus-send splits an array's items at commas; an escaped one means the same file.
    QString item = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    item.replace(QLatin1Char(','), QLatin1String("%2C"));
    // The paths reach the shell as its arguments, never inside its text.
    startDetachedFor(owner_, "/bin/sh",
                     {QStringLiteral("-c"),
                      QStringLiteral("\"$1\" --session --print-reply --dest=org.freedesktop.FileManager1 "
                                     "/org/freedesktop/FileManager1 org.freedesktop.FileManager1.ShowItems "
                                     "\"array:string:$3\" string: >/dev/null 2>&1 || exec \"$2\" \"$4\""),
                      QStringLiteral("verseloom-reveal"), QString::fromStdString(dbusSend_.string()),
                      QString::fromStdString(opener_.string()), item, folder});
}

bool OwnersDesktop::openUrl(const QUrl& url)
{
    // An invalid URL returns false and starts nothing.
    return url.isValid() && startDetachedFor(owner_, opener_, {url.toString(QUrl::FullyEncoded)});
}

} // namespace vl::installer
