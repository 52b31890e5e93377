#include "installer/ProgramsForOwner.h"

#include "installer/ProcessRunner.h"

#include <QProcess>

#include <sys/stat.h>

namespace vl::installer {

namespace fs = std::filesystem;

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

QProcessEnvironment environmentForOwner(const HomeOwner& owner, const QProcessEnvironment& ours)
{
    QProcessEnvironment environment = ours;
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("SUDO_")))
            environment.remove(name);
    }
    for (const char* name : {"PKEXEC_UID", "MAIL", "QTWEBENGINE_DISABLE_SANDBOX"})
        environment.remove(QLatin1String(name));
    // main() turns the bus off for itself when there was none to join.
    if (environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")) == QLatin1String("disabled:"))
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Root's own runtime folder (/run/user/0) would be refused to them, or worse, shared.
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    struct stat info{};
    if (!runtime.isEmpty() && (::stat(runtime.toLocal8Bit().constData(), &info) != 0 || info.st_uid != owner.uid))
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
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
