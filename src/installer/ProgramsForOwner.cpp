#include "installer/ProgramsForOwner.h"

#include "installer/ProcessRunner.h"
#include "model/Files.h"

#include <QProcess>

#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

namespace vl::installer {

namespace fs = std::filesystem;

namespace {

// True when `path` names an entry of the given type (S_IFSOCK, S_IFDIR) that `uid` owns,
// reached from "/" without a link anywhere on the way: a link the user made could lead
// their program to root's socket or folder.
bool isOwnEntry(const fs::path& path, uid_t uid, mode_t type)
{
    if (!path.is_absolute() || !path.has_relative_path())
        return false;
    for (const fs::path& part : path.relative_path()) {
        if (part == "..")
            return false;
    }
    files::Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const fs::path steps = path.relative_path();
    const fs::path last = *std::prev(steps.end());
    for (auto it = steps.begin(); folder.get() >= 0 && std::next(it) != steps.end(); ++it) {
        if (it->empty() || *it == ".")
            continue;
        files::Descriptor next(::openat(folder.get(), it->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder.replaceWith(next);
    }
    struct stat info{};
    if (folder.get() < 0 || last.empty() ||
        ::fstatat(folder.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return (info.st_mode & S_IFMT) == type && info.st_uid == uid;
}

// The socket a D-Bus address names when it is a single "unix:path=" address, its
// value unescaped; none for anything else (an abstract socket's owner cannot be told).
std::optional<fs::path> busSocketOf(const QString& address)
{
    if (!address.startsWith(QLatin1String("unix:")) || address.contains(QLatin1Char(';')))
        return std::nullopt;
    std::optional<fs::path> socket;
    for (const QString& pair : address.mid(5).split(QLatin1Char(','))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(equals);
        if (equals < 0 || key != QLatin1String("path")) {
            if (key == QLatin1String("guid"))
                continue;
            return std::nullopt;
        }
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toLatin1());
        socket = fs::path(value.toStdString());
    }
    return socket;
}

// `socket` as a D-Bus address, every byte outside the set the format leaves bare escaped.
QString busAddressOf(const fs::path& socket)
{
    QString address = QStringLiteral("unix:path=");
    for (const char c : socket.string()) {
        const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_/.*").find(c) != std::string_view::npos;
        if (bare)
            address += QLatin1Char(c);
        else
            address += QLatin1Char('%') +
                       QString::number(static_cast<unsigned char>(c), 16).rightJustified(2, QLatin1Char('0'));
    }
    return address;
}

} // namespace

std::vector<std::string> commandAsOwner(const HomeOwner& owner, const fs::path& program,
                                        const std::vector<std::string>& arguments)
{
    std::string groups = "--clear-groups";
    for (std::size_t i = 0; i < owner.groups.size(); ++i)
        groups = (i == 0 ? "--groups=" : groups + ",") + std::to_string(owner.groups[i]);
    std::vector<std::string> command = {ProcessRunner::kSetprivProgram, "--reuid=" + std::to_string(owner.uid),
                                        "--regid=" + std::to_string(owner.gid), groups, "--", program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

QProcessEnvironment environmentForOwner(const HomeOwner& owner, const QProcessEnvironment& ours,
                                        const fs::path& runtimeRoot)
{
    QProcessEnvironment environment = ours;
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("SUDO_")))
            environment.remove(name);
    }
    for (const char* name : {"PKEXEC_UID", "MAIL", "QTWEBENGINE_DISABLE_SANDBOX"})
        environment.remove(QLatin1String(name));
    // Root's bus (or the "disabled:" main() set for itself) is no bus of theirs: they keep
    // one of their own session (sudo -E), else get the one in their runtime folder, or none.
    const fs::path ownRuntime = runtimeRoot / std::to_string(owner.uid);
    const QString busName = QStringLiteral("DBUS_SESSION_BUS_ADDRESS");
    const auto givenBus = busSocketOf(environment.value(busName));
    if (!givenBus || !isOwnEntry(*givenBus, owner.uid, S_IFSOCK)) {
        if (isOwnEntry(ownRuntime / "bus", owner.uid, S_IFSOCK))
            environment.insert(busName, busAddressOf(ownRuntime / "bus"));
        else
            environment.remove(busName);
    }
    // Root's own runtime folder (/run/user/0) would be refused to them, or worse, shared.
    const QString runtimeName = QStringLiteral("XDG_RUNTIME_DIR");
    const QString givenRuntime = environment.value(runtimeName);
    if (givenRuntime.isEmpty() || !isOwnEntry(givenRuntime.toStdString(), owner.uid, S_IFDIR)) {
        if (isOwnEntry(ownRuntime, owner.uid, S_IFDIR))
            environment.insert(runtimeName, QString::fromStdString(ownRuntime.string()));
        else
            environment.remove(runtimeName);
    }
    const QString name = QString::fromStdString(owner.name);
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(owner.home.string()));
    environment.insert(QStringLiteral("USER"), name);
    environment.insert(QStringLiteral("LOGNAME"), name);
    return environment;
}

bool startDetachedFor(const std::optional<HomeOwner>& owner, const fs::path& program, const QStringList& arguments)
{
    QProcess process;
    if (!owner) {
        process.setProgram(QString::fromStdString(program.string()));
        process.setArguments(arguments);
        return process.startDetached();
    }
    std::vector<std::string> plain;
    for (const QString& argument : arguments)
        plain.push_back(argument.toStdString());
    const std::vector<std::string> command = commandAsOwner(*owner, program, plain);
    QStringList rest;
    for (auto it = command.begin() + 1; it != command.end(); ++it)
        rest.push_back(QString::fromStdString(*it));
    process.setProgram(QString::fromStdString(command.front()));
    process.setArguments(rest);
    process.setProcessEnvironment(environmentForOwner(*owner, QProcessEnvironment::systemEnvironment()));
    process.setWorkingDirectory(QString::fromStdString(owner->home.string()));
    return process.startDetached();
}

} // namespace vl::installer
