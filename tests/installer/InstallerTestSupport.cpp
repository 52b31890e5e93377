/*
 * Builds the fixtures the installer tests rely on: small file helpers, fake shell-script tools
 * written into a Sandbox's tools folder, and root-only helpers that switch one thread's identity
 * or mount namespace. A Sandbox creates its folders and fills an InstallerContext whose search
 * paths, python candidates, which program and pkexec all point inside its temporary root.
 * fakePython, setWhichAnswer and the pkexec helpers then rewrite those scripts, and the scripts
 * leave traces (pip-calls, which-ran) that pipCalls and whichRuns read back. The fake pip reads
 * the pip-mode file on every run, so setPipMode may be called between runs. WorkingFolder and
 * SmallDisk undo their change in their destructors.
 */
#include "InstallerTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vl::installer::test {

void writeText(const fs::path& path, const std::string& text)
{
    // Missing parent folders are created first, so callers can write deep payload paths into an
    // empty sandbox.
    fs::create_directories(path.parent_path());
    // Binary mode keeps the text byte for byte, and trunc drops earlier contents, so rewriting a
    // script replaces it completely.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void writeScript(const fs::path& path, const std::string& body)
{
    writeText(path, body);
    // writeText leaves the mode to the umask, so the permissions are set afterwards to 0755;
    // without this the fake tools could not be executed.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string readText(const fs::path& path)
{
    // A file that was never written gives a failed stream whose buffer yields nothing, so the
    // result is an empty string, which pipCalls reads as no calls and whichRuns as zero runs.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool runAsUser(uid_t uid, gid_t gid, const std::function<void()>& work)
{
    // Only root may switch to another uid, and the early false lets callers skip the test with
    // nothing run.
    if (::geteuid() != 0)
        return false;
    bool became = false;
    // A fresh thread keeps the identity change on that thread alone, and join makes the call
    // synchronous so the captured references stay valid. Groups are dropped and the gid is set
    // before the uid because once the uid is no longer 0 the thread could not change its groups.
    std::thread([&] {
        // The system calls themselves: the C library's wrappers would change every thread.
        became = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, gid, gid, gid) == 0
            && ::syscall(SYS_setresuid, uid, uid, uid) == 0 && ::geteuid() == uid;
        // work runs only when every call succeeded and the effective uid really is uid; any
        // partial change skips it and returns false.
        if (became)
            work();
    }).join();
    return became;
}

bool runWithAccounts(const std::string& passwd, const std::string& group, const std::function<void()>& work)
{
    // Unsharing and bind-mounting need root; without it nothing is run.
    if (::geteuid() != 0)
        return false;
    // The replacement files live in a temporary folder that outlives the thread, because the
    // thread is joined before this scope ends.
    const files::TemporaryDirectory folder("accounts");
    // Writes one file, makes it 0644 so processes under other uids can read it, and bind-mounts it
    // over the same name in /etc. An empty text skips the mount and counts as success, so the real
    // file stays visible.
    const auto place = [&folder](const std::string& text, const char* name) {
        const fs::path file = folder.path() / name;
        writeText(file, text);
        fs::permissions(file, fs::perms(0644));
        return text.empty() || ::mount(file.c_str(), ("/etc/" + std::string(name)).c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    bool seen = false;
    // The new thread unshares its mount namespace before mounting, so the bind mounts are seen by
    // it and the programs it starts but not by the rest of the process.
    std::thread([&] {
        // Making / recursively private first keeps the bind mounts from propagating back to the
        // parent namespace. The && chain stops at the first failure, so passwd is never mounted
        // without the private namespace and group is not mounted after a failed passwd.
        seen = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && place(passwd, "passwd") && place(group, "group");
        if (seen)
            work();
    }).join();
    return seen;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is checked before the timer, so one that already holds returns true even with
    // a timeout of 0; the timeout is only noticed at the next check, so a wait can overrun it by
    // one round of events and sleep.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Queued events are processed for up to 20 ms each round, so signals and process callbacks
        // delivered to this thread can make the condition true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// The current folder is recorded before changing it so the destructor can return there;
// current_path throws if folder is missing, leaving the process where it was.
WorkingFolder::WorkingFolder(const fs::path& folder) : previous_(fs::current_path())
{
    fs::current_path(folder);
}

WorkingFolder::~WorkingFolder()
{
    // The error_code overload keeps the destructor from throwing; if the previous folder has gone,
    // the process stays where it is.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

namespace {

// Single quotes make the shell take spaces and other special characters in a path literally.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }
std::string shellQuoted(const fs::path& path) { return shellQuoted(path.string()); }

} // namespace

Sandbox::Sandbox()
{
    // Only home and data are created here; tools, payload and opt appear when a script or payload
    // is first written, because writeText creates parent folders.
    fs::create_directories(home);
    fs::create_directories(data);
    context.payloadFolder = payloadFolder;
    context.destination = destination;
    context.applicationsFolder = data / "applications";
    context.whisper.lookup.home = home;
    context.whisper.lookup.dataFolder = data;
    context.whisper.lookup.pathVariable = "";
    // The machine's own Whisper and python3 never take part.
    context.whisper.lookup.fixedCandidates = {root.path() / "system/bin/whisper"};
    context.whisper.lookup.fixedSearchFolders = {};
    context.whisper.pythonCandidates = {};
    context.canWrite = mayWrite;
    // launch reports success without starting anything, so an install never opens the application.
    context.launch = [](const fs::path&) { return true; };
    context.sharedSuite = &suite;
    context.pause = std::chrono::milliseconds(0);
    // Every sandbox starts with a which that prints nothing and a pip-mode file set to succeed.
    setWhichAnswer("");
    setPipMode(PipMode::succeed);
    // Unless a test chooses another pkexec, elevation exits with 1 and prints a message on
    // standard error, so reaching it shows up as a failure.
    context.pkexecProgram = pkexecThatExits(1, "pkexec must not run in this test");
}

fs::path Sandbox::fakePython(bool makePip, int exitStatus)
{
    const fs::path pipTemplate = tools / "pip-template";
    // The template is copied into each environment's bin. It logs every argument list to
    // pip-calls, answers any call that does not mention openai-whisper as already satisfied, and
    // otherwise reads pip-mode on each run: hang sleeps, build prints a wheel build failure, fail
    // prints an index failure, and any other mode prints noisy success output that exercises line
    // handling. Only succeed then writes an executable whisper beside pip; none prints the same
    // output without it.
    writeScript(pipTemplate, "#!/bin/sh\n"
                             "printf '%s\\n' \"$*\" >> " + shellQuoted(tools / "pip-calls") + "\n"
                             "case \"$*\" in *openai-whisper*) ;; *) echo \"Requirement already satisfied: pip\"; exit 0;; esac\n"
                             "mode=$(cat " + shellQuoted(tools / "pip-mode") + ")\n"
                             "if [ \"$mode\" = hang ]; then exec sleep 600; fi\n"
                             "if [ \"$mode\" = build ]; then cat <<'EOF'\n"
                             "Building wheels for collected packages: openai-whisper\n"
                             "  Building wheel for openai-whisper (pyproject.toml) ... error\n"
                             "  error: subprocess-exited-with-error\n"
                             "  \u00d7 Building wheel for openai-whisper (pyproject.toml) did not run successfully.\n"
                             "  \u2502 exit code: 1\n"
                             "  \u2570\u2500> [2 lines of output]\n"
                             "      error: command 'gcc' failed: No such file or directory\n"
                             "      [end of output]\n"
                             "  note: This error originates from a subprocess, and is likely not a problem with pip.\n"
                             "  ERROR: Failed building wheel for openai-whisper\n"
                             "Failed to build openai-whisper\n"
                             "ERROR: Could not build wheels for openai-whisper, which is required to install "
                             "pyproject.toml-based projects\n"
                             "note: This is an issue with the package mentioned above, not pip.\n"
                             "hint: See above for details.\n"
                             "EOF\n"
                             "exit 1; fi\n"
                             "if [ \"$mode\" = fail ]; then echo 'Collecting openai-whisper'; "
                             "echo 'ERROR: Could not find a version that satisfies the requirement openai-whisper (from versions: none)' >&2; "
                             "echo 'ERROR: No matching distribution found for openai-whisper' >&2; exit 1; fi\n"
                             "printf 'Collecting openai-whisper\\r\\n\\r\\n    Downloading openai_whisper-1.tar.gz\\r\\n'\n"
                             "printf '%0300d\\n' 0\n"
                             "echo 'warning on stderr' >&2\n"
                             "printf 'bad \\377\\376 bytes\\n'\n"
                             "printf 'Successfully installed openai-whisper'\n"
                             "if [ \"$mode\" = succeed ]; then\n"
                             "  printf '#!/bin/sh\\nexit 0\\n' > \"$(dirname \"$0\")/whisper\"\n"
                             "  chmod 755 \"$(dirname \"$0\")/whisper\"\n"
                             "fi\n");
    // The fake exits with 2 on anything but -I -m venv DIR; after one shift DIR, formerly $4, is
    // $3.
    const fs::path python = tools / "python3";
    // Only ever run isolated, as "python3 -I -m venv DIR".
    std::string body = "#!/bin/sh\n"
                       "[ \"$1\" = -I ] && [ \"$2\" = -m ] && [ \"$3\" = venv ] || exit 2\n"
                       "shift\n";
    // What Debian's python3 prints without python3-venv.
    if (exitStatus != 0)
        body += "cat <<EOF\n"
                "The virtual environment was not created successfully because ensurepip is not\n"
                "available.  On Debian/Ubuntu systems, you need to install the python3-venv\n"
                "package using the following command.\n"
                "\n"
                "    apt install python3.11-venv\n"
                "\n"
                "You may need to use sudo with that command.  After installing the python3-venv\n"
                "package, recreate your virtual environment.\n"
                "\n"
                "Failing command: $3/bin/python3\n"
                "EOF\n"
                "exit " + std::to_string(exitStatus) + "\n";
    // A nonzero exitStatus has already exited above, so the environment folder is made only on
    // success.
    body += "mkdir -p \"$3/bin\"\n";
    // The environment's python runs pip only as "python -I -m pip", isolated.
    body += "printf '%s\\n' '#!/bin/sh' '[ \"$1\" = -I ] && [ \"$2\" = -m ] && [ \"$3\" = pip ] || exit 2' 'shift 3' "
            "'exec \"$(dirname \"$0\")/pip\" \"$@\"' > \"$3/bin/python\"\n"
            "chmod 755 \"$3/bin/python\"\n";
    // Without makePip the environment gets bin/python but no pip, so that python's exec finds no
    // program to run.
    if (makePip)
        body += "cp " + shellQuoted(pipTemplate) + " \"$3/bin/pip\"\n";
    writeScript(python, body);
    // The first candidate does not exist, so a lookup has to pass over a missing path before it
    // reaches the fake.
    context.whisper.pythonCandidates = {root.path() / "no/python3", python};
    return python;
}

void Sandbox::setPipMode(PipMode mode)
{
    // Indexed by the enum's value, so the list must keep PipMode's order; the words are those the
    // fake pip compares against, e.g. hang is index 3.
    const char* names[] = {"succeed", "fail", "none", "hang", "build"};
    writeText(tools / "pip-mode", names[static_cast<int>(mode)]);
}

std::vector<std::string> Sandbox::pipCalls() const
{
    std::vector<std::string> calls;
    // Each pip run appended one line of its arguments joined by spaces; a missing pip-calls file
    // gives an empty list.
    std::istringstream in(readText(tools / "pip-calls"));
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

void Sandbox::setWhichAnswer(const std::string& answer)
{
    const fs::path which = tools / "which";
    std::string body = "#!/bin/sh\necho ran >> " + shellQuoted(tools / "which-ran") + "\n";
    // An empty answer prints nothing, so the lookup sees which find no program.
    if (!answer.empty())
        body += "printf '%s\\n' " + shellQuoted(answer) + "\n";
    writeScript(which, body + "exit 0\n");
    std::error_code ignored;
    // Removing the old trace restarts the count, so whichRuns counts runs since the latest
    // setWhichAnswer.
    fs::remove(tools / "which-ran", ignored);
    context.whisper.lookup.whichProgram = which;
}

bool Sandbox::whichRan() const { return whichRuns() > 0; }

int Sandbox::whichRuns() const
{
    const std::string runs = readText(tools / "which-ran");
    // Each run appends exactly one line, so counting newlines counts runs; e.g. three runs leave
    // three lines and give 3.
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
}

fs::path Sandbox::pkexecThatRuns()
{
    const fs::path pkexec = tools / "pkexec-runs";
    // exec replaces the script with the given command, so it runs with the caller's identity and
    // its exit status passes straight through.
    writeScript(pkexec, "#!/bin/sh\nexec \"$@\"\n");
    return pkexec;
}

fs::path Sandbox::pkexecThatExits(int status, const std::string& message)
{
    // The status is part of the file name, so scripts for 126 and 127 can exist side by side.
    const fs::path pkexec = tools / ("pkexec-" + std::to_string(status));
    std::string body = "#!/bin/sh\n";
    // The message goes to standard error; an empty one prints nothing.
    if (!message.empty())
        body += "printf '%s\\n' " + shellQuoted(message) + " >&2\n";
    writeScript(pkexec, body + "exit " + std::to_string(status) + "\n");
    return pkexec;
}

fs::path Sandbox::makePayload(bool withFonts)
{
    // Lays out a launcher script, a desktop entry and an icon under payloadFolder/verseloom; fonts
    // are optional so tests can install without them.
    const fs::path app = payloadFolder / "verseloom";
    writeScript(app / "bin/verseloom", "#!/bin/sh\necho verseloom\n");
    writeText(app / "share/applications/pro.quillmarsh.verseloom.desktop",
              "[Desktop Entry]\nType=Application\nName=Verseloom\nExec=verseloom\nTryExec=verseloom\n"
              "Icon=pro.quillmarsh.verseloom\n");
    writeText(app / "share/icons/hicolor/scalable/apps/pro.quillmarsh.verseloom.svg", "<svg/>");
    if (withFonts)
        writeText(app / "share/verseloom/fonts/Anton-Regular.ttf", "font");
    return app;
}

SmallDisk::SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder)
{
    fs::create_directories(folder);
    // Mounting tmpfs needs root; on failure mounted_ stays false and the destructor leaves the
    // folder alone. The size string, 64k by default, caps the disk so it fills quickly.
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size + ",mode=0755").c_str())
        == 0;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH unmounts lazily, so files still open under the folder do not make the unmount
    // fail.
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const
{
    const int fd = ::open((folder_ / "ballast").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until write returns 0 or -1, which on a full tmpfs is the
    // out-of-space error, leaving no block free.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

} // namespace vl::installer::test
