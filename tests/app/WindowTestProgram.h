#pragma once
// What the window test programs' mains share: a private data folder for each run and the
// web view's engine, made before the application.

#include <QByteArray>
#include <QtGlobal>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vl::testing {

// The data and cache folders of one run, removed when it ends: the web view keeps its
// profile there, so cookies of an earlier run never reach a test.
class PrivateDataFolder {
public:
    explicit PrivateDataFolder(const char* prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) {
            folder_ = pattern;
            ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
            ::setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
        }
    }
    ~PrivateDataFolder()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    PrivateDataFolder(const PrivateDataFolder&) = delete;
    PrivateDataFolder& operator=(const PrivateDataFolder&) = delete;

private:
    std::filesystem::path folder_;
};

// The key sheet's web view needs its engine before the application; as root, Chromium's
// sandbox cannot start (the test's choice, never the program's).
inline void initialiseWebEngine()
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
}

} // namespace vl::testing
