/*
 * Lists the visible subfolders of a folder and keeps the state of the export-folder dialog built
 * on that listing. listFolder sorts a path into missing, not a folder, unreadable or a folder, and
 * for a folder keeps the names of subfolders, links to folders included, sorted without regard to
 * case. Every move in the browser (start, goUp, enter, goTo, choose) ends in read(), which runs
 * the lister on a detached thread and starts a patience_ timer at the same moment. Only the
 * request held in pending_ may land. The worker's answer comes back to the browser's thread
 * through a queued call to answered(), which shows the folder, emits chosen, walks up for a start,
 * or sets a message. A Link shared by the browser and the worker, under a mutex, lets forget() cut
 * off a read that is no longer wanted.
 */
#include "installer/view/FolderBrowser.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

FolderListing listFolder(const fs::path& folder)
{
    FolderListing listing;
    struct stat info {};
    // stat follows links. A path that is missing, or that has a file as one of its parts, keeps
    // the default kind (missing) and gets no error text.
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return listing;
        listing.kind = FolderListing::Kind::unreadable;
        listing.error = std::strerror(errno);
        return listing;
    }
    if (!S_ISDIR(info.st_mode)) {
        listing.kind = FolderListing::Kind::notFolder;
        return listing;
    }
    // The folder is opened as a descriptor first so that fstatat below can look up entries
    // relative to it. Once fdopendir succeeds the DIR owns fd and closedir closes it, so fd is
    // closed by hand only when fdopendir failed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!entries) {
        listing.kind = FolderListing::Kind::unreadable;
        listing.error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return listing;
    }
    listing.kind = FolderListing::Kind::folder;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        // Leaves out ".", ".." and every hidden name.
        if (name.empty() || name.front() == '.')
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // A link to a folder is a folder here too, as the file manager shows it.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat target {};
            // Flags 0 makes fstatat follow the link. A broken link, or an entry that fails to
            // stat, is not counted as a folder.
            isFolder = ::fstatat(fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        if (isFolder)
            listing.subfolders.push_back(name);
    }
    ::closedir(entries);
    // The order ignores case, and ties are broken by bytes so the order is fixed: "apple" comes
    // before "Banana", and "Docs" before "docs" because 'D' < 'd'.
    std::sort(listing.subfolders.begin(), listing.subfolders.end(), [](const std::string& a, const std::string& b) {
        const int order = QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    return listing;
}

namespace {

QString shown(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// A folder as the path bar shows it: normal, without a closing "/".
fs::path tidy(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    // "/home/ann/" normalises to a path with an empty filename and becomes "/home/ann". "/" is
    // left as it is.
    if (!normal.has_filename() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

} // namespace

// One read of a folder on its worker. The worker reaches the browser only through `link`,
// which the browser empties when it goes, so a read that outlives it answers no one.
struct FolderBrowser::Request {
    // The mutex makes the worker's check-and-post one step against forget() clearing browser, so
    // nothing is posted to a browser once it has let go.
    struct Link {
        std::mutex mutex;
        FolderBrowser* browser = nullptr;
    };

    fs::path folder;
    Purpose purpose;
    std::shared_ptr<Link> link;
};

FolderBrowser::FolderBrowser(QString home, std::chrono::milliseconds patience, Lister lister, QObject* parent)
    : QObject(parent), home_(std::move(home)), patience_(patience), lister_(std::move(lister))
{}

FolderBrowser::~FolderBrowser()
{
    // Empties the link so that a worker still running posts nothing to this object.
    if (pending_)
        forget();
}

bool FolderBrowser::canGoUp() const
{
    const fs::path folder = folder_.toStdString();
    // No way up before any folder has been shown, or at the root.
    return !folder_.isEmpty() && folder != folder.root_path();
}

QString FolderBrowser::choice() const
{
    if (selected_ >= 0 && selected_ < subfolders_.size())
        return shown(fs::path(folder_.toStdString()) / subfolders_[selected_].toStdString());
    return folder_;
}

void FolderBrowser::start(const QString& folder)
{
    // An empty start folder opens at home.
    read(tidy(typedPath(folder.isEmpty() ? home_ : folder)), Purpose::start);
}

void FolderBrowser::goUp()
{
    if (canGoUp())
        read(fs::path(folder_.toStdString()).parent_path(), Purpose::show);
}

void FolderBrowser::select(int index)
{
    // An index out of range clears the selection.
    setSelected(index >= 0 && index < subfolders_.size() ? index : -1);
}

void FolderBrowser::enter(int index)
{
    if (index >= 0 && index < subfolders_.size())
        read(fs::path(folder_.toStdString()) / subfolders_[index].toStdString(), Purpose::show);
}

void FolderBrowser::goTo(const QString& typed)
{
    if (typed.isEmpty())
        return;
    read(tidy(typedPath(typed)), Purpose::show);
}

void FolderBrowser::choose(const QString& typed)
{
    const fs::path path = typed.isEmpty() ? fs::path() : tidy(typedPath(typed));
    // Empty text, or the folder already shown, is chosen at once with no read. Nothing is emitted
    // while no folder has been shown yet.
    if (path.empty() || shown(path) == folder_) {
        if (!folder_.isEmpty())
            emit chosen(choice());
        return;
    }
    read(path, Purpose::choose);
}

fs::path FolderBrowser::typedPath(const QString& typed) const
{
    const std::string text = typed.toStdString();
    const fs::path home = home_.toStdString();
    // "~" and "~/x" start from home. A relative path starts from home until a folder is shown, and
    // from the shown folder after that: with "/home/ann" shown, "Videos" becomes
    // "/home/ann/Videos". "~x" is not expanded.
    if (text == "~")
        return home;
    if (text.starts_with("~/"))
        return home / text.substr(2);
    const fs::path path = text;
    if (path.is_absolute() || folder_.isEmpty())
        return path.is_absolute() ? path : home / path;
    return fs::path(folder_.toStdString()) / path;
}

void FolderBrowser::read(const fs::path& folder, Purpose purpose)
{
    // busy() is read before forget() so that busyChanged fires only when an idle browser becomes
    // busy. A read that replaces another stays busy the whole time.
    const bool wasBusy = busy();
    if (pending_)
        forget(); // the read under way is no longer wanted
    auto request = std::make_shared<Request>(Request{folder, purpose, std::make_shared<Request::Link>()});
    request->link->browser = this;
    pending_ = request;
    if (!wasBusy)
        emit busyChanged();

    // The thread takes a copy of lister_ and the request, never this, so the listing itself never
    // touches the browser.
    std::thread([request, lister = lister_] {
        const FolderListing listing = lister(request->folder);
        std::lock_guard lock(request->link->mutex);
        if (FolderBrowser* browser = request->link->browser)
            QMetaObject::invokeMethod(
                browser, [browser, request, listing] { browser->answered(request, listing); }, Qt::QueuedConnection);
    }).detach();
    // The timer has this as its context, so it dies with the browser. The pending_ check makes it
    // ignore a read that has already been answered or replaced.
    QTimer::singleShot(patience_, this, [this, request] {
        if (pending_ != request)
            return;
        forget();
        emit busyChanged();
        setMessage(shown(request->folder) + QStringLiteral(" did not answer. Try another folder."));
    });
}

void FolderBrowser::forget()
{
    {
        // Taking the lock waits for a worker that is posting right now, so afterwards every worker
        // sees null.
        std::lock_guard lock(pending_->link->mutex);
        pending_->link->browser = nullptr;
    }
    pending_.reset();
}

void FolderBrowser::answered(const std::shared_ptr<Request>& request, const FolderListing& listing)
{
    // Answers from reads that were replaced or timed out are dropped here.
    if (request != pending_)
        return;
    forget();
    emit busyChanged();
    const QString path = shown(request->folder);
    switch (listing.kind) {
    case FolderListing::Kind::folder:
        if (request->purpose == Purpose::choose)
            return emit chosen(path);
        return show(request->folder, listing);
    case FolderListing::Kind::missing:
    case FolderListing::Kind::notFolder:
    case FolderListing::Kind::unreadable:
        // Where the dialog opens may be gone: the nearest folder above it is shown instead.
        if (request->purpose == Purpose::start && request->folder != request->folder.root_path())
            return read(request->folder.parent_path(), Purpose::start);
        break;
    }
    if (listing.kind == FolderListing::Kind::unreadable)
        return setMessage(path + QStringLiteral(" cannot be opened: ") + QString::fromStdString(listing.error)
                          + QStringLiteral("."));
    setMessage(listing.kind == FolderListing::Kind::missing
                   ? QStringLiteral("There is no folder at ") + path + QStringLiteral(".")
                   : path + QStringLiteral(" is a file, not a folder."));
}

void FolderBrowser::show(const fs::path& folder, const FolderListing& listing)
{
    // A new folder clears the selection and any message.
    folder_ = shown(folder);
    subfolders_.clear();
    for (const auto& name : listing.subfolders)
        subfolders_.push_back(QString::fromStdString(name));
    selected_ = -1;
    emit folderChanged();
    emit selectionChanged();
    setMessage({});
}

void FolderBrowser::setMessage(const QString& message)
{
    // Emits only on a real change. An empty message clears the one shown.
    if (message_ == message)
        return;
    message_ = message;
    emit messageChanged();
}

void FolderBrowser::setSelected(int index)
{
    if (selected_ == index)
        return;
    selected_ = index;
    emit selectionChanged();
}

} // namespace vl::installer
