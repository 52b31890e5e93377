#include "app/WindowTestProgram.h"
#include "design/Fonts.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Chromium inside Qt WebEngine frees some objects through a base of another size (see
// the window tests' own main).
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

// Qt Quick's software scene graph on xcb keeps the textures of a window's pictures past
// the window (Qt's own memory, never ours); the window tests offscreen check ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6Quick.so.6\n";
}

namespace {

// Starts Xvfb on a display it picks itself; its name, or empty when it cannot start.
std::string startXServer(pid_t& server)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    server = ::fork();
    if (server == 0) {
        ::close(pipeEnds[0]);
        const std::string fd = std::to_string(pipeEnds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                 "1280x1024x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string number;
    char c;
    while (server > 0 && ::read(pipeEnds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipeEnds[0]);
    return number.empty() ? std::string() : ":" + number;
}

} // namespace

// The window on the xcb platform over an X server of the test's own, where clipboard
// owners of the test's own can stall, drip or answer wrongly.
int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    pid_t server = -1;
    const std::string display = listing ? std::string() : startXServer(server);
    if (!display.empty()) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1); // the tests skip themselves
    }
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    int result = 0;
    {
        const vl::testing::PrivateDataFolder data("vl-test-x11");
        vl::testing::initialiseWebEngine();
        QGuiApplication app(argc, argv);
        vl::design::registerBundledFonts();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    return result;
}
