#include "WindowTestProgram.h"
#include "design/Fonts.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

// Chromium inside Qt WebEngine frees some objects through a base of another size; that
// is its own code, not ours, and would stop every window test that shows a web page.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

// The store and the window need a GUI application on the main thread.
int main(int argc, char** argv)
{
    // The offscreen platform's own screen is 800 × 800, smaller than sheets the window
    // opens, which keep to the screen: the window tests get a desktop's.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VL_SOURCE_DIR "/tests/app/offscreen-desktop.json");
    const vl::testing::PrivateDataFolder data("vl-test-app");
    vl::testing::initialiseWebEngine();
    QGuiApplication app(argc, argv);
    vl::design::registerBundledFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
