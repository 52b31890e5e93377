#include "installer/UpdateSubscription.h"

#include "cloud/Url.h"
#include "installer/InstallerError.h"
#include "model/Files.h"
#include "model/Json.h"
#include "model/Text.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

bool profileIsValid(const std::string& firstName, const std::string& email)
{
    return !trimmedFirstName(firstName).empty() && email.find('@') != std::string::npos &&
           email.find('.') != std::string::npos;
}

std::string trimmedFirstName(const std::string& firstName) { return text::trimWhitespaceAndNewlines(firstName); }

std::string normalisedEmail(const std::string& email)
{
    return QString::fromStdString(text::trimWhitespaceAndNewlines(email)).toLower().toStdString();
}

std::string updatesBaseUrl(const std::string& configured)
{
    if (!configured.empty())
        return configured;
    if (const char* fromEnvironment = std::getenv("VL_UPDATES_BASE_URL"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return kDefaultUpdatesBaseUrl;
}

HttpRequest subscriptionRequest(const std::string& baseUrl, const std::string& firstName, const std::string& email,
                                std::chrono::seconds timeout)
{
    if (!profileIsValid(firstName, email))
        throw InstallerError::step(kInvalidProfileMessage);
    std::string base = baseUrl;
    while (base.ends_with('/'))
        base.pop_back();
    const std::string address = base + kSubscribePath;
    if (!url::parse(address))
        throw InstallerError::step(kInvalidProfileMessage);

    json::Json body = json::Json::object();
    body["firstName"] = trimmedFirstName(firstName);
    body["email"] = normalisedEmail(email);
    body["source"] = "quillmarsh-verseloom-installer";
    body["consent"] = true;

    HttpRequest request;
    request.method = "POST";
    request.url = address;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::dump(body);
    request.timeout = timeout;
    request.maxResponseBytes = 1u << 20;
    return request;
}

void subscribeForUpdates(HttpClient& http, const HttpRequest& request, std::stop_token stop)
{
    // The server may move the endpoint: followed only over https to the host and port the
    // request was meant for, a few hops at most, and only by a redirect that sends the
    // profile again. One that turns the POST into a GET would be answered without it.
    const auto mayFollow = [&request](std::string_view target) {
        const auto parts = url::parse(target);
        return parts && text::asciiLower(parts->scheme) == "https" && sameOrigin(request.url, target);
    };
    const HttpResponse response = performFollowingRedirects(http, request, mayFollow, stop, 5, RedirectMethod::keep);
    if (response.status < 200 || response.status > 299)
        throw InstallerError::step(kSubscriptionRejectedMessage);
}

void keepSettingsFilePrivate(const fs::path& file)
{
    if (file.empty())
        return;
    std::error_code error;
    const fs::path folder = file.parent_path();
    if (!fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        fs::permissions(folder, fs::perms::owner_all, error);
    }
    // An empty file now, so the settings' atomic rewrite keeps its mode from here on.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 0700);
    ::close(fd);
}

namespace {

// The words for why a file could not be made or written, from the system's answer.
std::string refusal(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return "writing there is not permitted";
    case ENOSPC: return "no space is left on its disk";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "it would grow past the largest file this process may write";
    case EROFS: return "its disk is read-only";
    case ENOTDIR: return "a file is where one of its folders should be";
    case ENOENT: return "its folder is missing";
    default: return std::error_code(error, std::generic_category()).message();
    }
}

// Why `file` could not take `bytes`, found by doing what the settings' writer does: make a
// new file beside it, fill it and flush it, then (taken out again) rename it into place.
// Empty when all of that works now.
std::string whyNotWritten(const fs::path& file, std::size_t bytes)
{
    struct stat info{};
    if (::lstat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "a folder is in its place";
    const fs::path folder = file.parent_path();
    if (::stat(folder.c_str(), &info) != 0)
        return refusal(errno);
    if (!S_ISDIR(info.st_mode))
        return "a file is where its folder should be";
    const fs::path probe = files::temporarySibling(file, ".probe");
    const files::Descriptor fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return refusal(errno);
    std::string reason;
    const std::string filler(std::max<std::size_t>(bytes, 1), '\n');
    std::string_view left = filler;
    while (!left.empty() && reason.empty()) {
        const ssize_t put = ::write(fd.get(), left.data(), left.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            reason = refusal(put < 0 ? errno : ENOSPC);
        else
            left.remove_prefix(static_cast<std::size_t>(put));
    }
    if (reason.empty() && ::fsync(fd.get()) != 0)
        reason = refusal(errno);
    ::unlink(probe.c_str());
    if (reason.empty() && ::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
        reason = refusal(errno);
    return reason;
}

} // namespace

void saveProfile(Settings& suite, const fs::path& file, const std::string& firstName, const std::string& email,
                 const std::string& exportDestination)
{
    suite.setString(kSubscriberFirstNameKey, trimmedFirstName(firstName));
    suite.setString(kSubscriberEmailKey, normalisedEmail(email));
    suite.setString(kDefaultExportDestinationKey, exportDestination);
    if (suite.sync())
        return;
    if (file.empty())
        throw InstallerError::step("Could not save your update preferences.");
    // About what the writer tried to put there: what the file held and the three values.
    std::error_code unknown;
    const auto held = fs::file_size(file, unknown);
    const std::size_t bytes = (unknown ? 0 : static_cast<std::size_t>(held)) + firstName.size() + email.size()
        + exportDestination.size() + 128;
    const std::string reason = whyNotWritten(file, bytes);
    throw InstallerError::step("Could not save your update preferences to " + file.string()
                               + (reason.empty() ? "." : ": " + reason + "."));
}

} // namespace vl::installer
