/*
 * A Settings suite over one file that is opened anew for each call. Each getter locks the mutex,
 * takes the owner's rights through FilesAs, opens a fresh QtSettings and reads one key. Setters
 * and remove only queue a change under the same mutex. sync() takes the whole queue and applies
 * it, in order, to one QtSettings opened under those rights, then reports whether the write
 * succeeded. The destructor syncs whatever is still queued.
 */
#include "installer/SharedSuiteFile.h"

#include "pipeline/QtSettings.h"

#include <QString>

#include <string>
#include <utility>

namespace vl::installer {

namespace fs = std::filesystem;

namespace {

QString filePath(const fs::path& file)
{
    return QString::fromStdString(file.string());
}

} // namespace

SharedSuiteFile::SharedSuiteFile(fs::path file, std::optional<HomeOwner> owner)
    : file_(std::move(file)), owner_(std::move(owner))
{}

SharedSuiteFile::~SharedSuiteFile()
{
    // The result is dropped here, so callers that need to know whether the write succeeded call
    // sync() themselves first.
    sync();
}

template <typename Read> auto SharedSuiteFile::read(Read read) const
{
    std::lock_guard lock(mutex_);
    // Declared before the suite so it is destroyed after it: the file is closed while these rights
    // still hold.
    const FilesAs rights(owner_);
    const QtSettings suite(filePath(file_));
    return read(suite);
}

std::optional<std::string> SharedSuiteFile::string(std::string_view key) const
{
    return read([key](const Settings& suite) { return suite.string(key); });
}

std::optional<long long> SharedSuiteFile::integer(std::string_view key) const
{
    return read([key](const Settings& suite) { return suite.integer(key); });
}

std::optional<bool> SharedSuiteFile::boolean(std::string_view key) const
{
    return read([key](const Settings& suite) { return suite.boolean(key); });
}

void SharedSuiteFile::hold(std::function<void(Settings&)> change)
{
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(change));
}

void SharedSuiteFile::setString(std::string_view key, std::string_view value)
{
    // Key and value are copied into owned strings, since the views may no longer be valid by the
    // time sync() runs.
    hold([key = std::string(key), value = std::string(value)](Settings& suite) { suite.setString(key, value); });
}

void SharedSuiteFile::setInteger(std::string_view key, long long value)
{
    hold([key = std::string(key), value](Settings& suite) { suite.setInteger(key, value); });
}

void SharedSuiteFile::setBoolean(std::string_view key, bool value)
{
    hold([key = std::string(key), value](Settings& suite) { suite.setBoolean(key, value); });
}

void SharedSuiteFile::remove(std::string_view key)
{
    hold([key = std::string(key)](Settings& suite) { suite.remove(key); });
}

bool SharedSuiteFile::sync()
{
    std::lock_guard lock(mutex_);
    if (pending_.empty())
        return true;
    // The queue is emptied before writing, so a failed write loses these changes, and a later
    // sync() with nothing queued returns true.
    const auto changes = std::exchange(pending_, {});
    const FilesAs rights(owner_);
    // Written and closed here, with these rights: a long-lived QSettings would write what is
    // pending again later, on its own, with whatever rights the thread has then.
    QtSettings suite(filePath(file_));
    // Applied in the order they were queued: a setString followed by a remove of the same key
    // leaves the key removed.
    for (const auto& change : changes)
        change(suite);
    return suite.sync();
}

} // namespace vl::installer
