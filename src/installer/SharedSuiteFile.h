#pragma once

#include "installer/HomeOwner.h"
#include "model/Settings.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vl::installer {

// The shared defaults suite as the installer keeps it: its file is opened anew for every
// read and for every save, with the rights of the user whose home it is in (`owner`; this
// process's own without one), and a save is written and closed at once, so whether it was
// written is known then and no settings object is left to write it again later with
// anyone else's rights.
class SharedSuiteFile final : public Settings {
public:
    explicit SharedSuiteFile(std::filesystem::path file, std::optional<HomeOwner> owner = {});
    ~SharedSuiteFile() override;

    const std::filesystem::path& file() const { return file_; }

    std::optional<std::string> string(std::string_view key) const override;
    std::optional<long long> integer(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;

    // Held until sync(), which writes them all at once.
    void setString(std::string_view key, std::string_view value) override;
    void setInteger(std::string_view key, long long value) override;
    void setBoolean(std::string_view key, bool value) override;
    void remove(std::string_view key) override;

    bool sync() override;

private:
    template <typename Read> auto read(Read read) const;
    void hold(std::function<void(Settings&)> change);

    const std::filesystem::path file_;
    const std::optional<HomeOwner> owner_;
    mutable std::mutex mutex_;
    std::vector<std::function<void(Settings&)>> pending_;
};

} // namespace vl::installer
