#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vl::installer {

// What a folder holds as the folder dialog lists it: its subfolders (hidden ones left out),
// in name order; or why it cannot be listed.
struct FolderListing {
    enum class Kind { folder, missing, notFolder, unreadable };
    Kind kind = Kind::missing;
    std::vector<std::string> subfolders;
    std::string error; // unreadable: the system's reason
};

// Reads `folder`; may wait as long as its file system takes.
FolderListing listFolder(const std::filesystem::path& folder);

// What the export-folder dialog shows and decides: the folder on screen (the path bar),
// its subfolders, the one the user picked among them, and what Choose returns: the picked
// subfolder, else the folder shown. Going up or into a folder picks nothing. A path typed
// into the path bar is gone to, or, when it names no folder, said so. Folders are read on
// a worker, each read given one deadline, so a slow or silent file system never holds up
// the window; what comes back for a folder no longer asked for is dropped.
class FolderBrowser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The folder dialog makes its browser.")
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(QStringList subfolders READ subfolders NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    using Lister = std::function<FolderListing(const std::filesystem::path& folder)>;

    // `home` is what a typed "~" stands for; a read is given up after `patience`. Tests
    // put their own lister in.
    explicit FolderBrowser(QString home, std::chrono::milliseconds patience = std::chrono::seconds(10),
                           Lister lister = listFolder, QObject* parent = nullptr);
    ~FolderBrowser() override;

    // Shows `folder`, or the nearest folder above it that exists.
    void start(const QString& folder);

    QString folder() const { return folder_; }
    QStringList subfolders() const { return subfolders_; }
    bool canGoUp() const;
    int selectedIndex() const { return selected_; }
    bool busy() const { return pending_ != nullptr; }
    QString message() const { return message_; }
    // What Choose returns now, the path bar left as it is.
    QString choice() const;

    Q_INVOKABLE void goUp();
    // Picks one of the subfolders (-1: none).
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void enter(int index);
    // The path bar's text, confirmed: absolute, "~/…", or relative to the folder shown.
    Q_INVOKABLE void goTo(const QString& typed);
    // The Choose button with the path bar's text: a path typed there (and not yet gone
    // to) is chosen once it is found to be a folder; otherwise choice(). Emits chosen().
    Q_INVOKABLE void choose(const QString& typed);

signals:
    void folderChanged();
    void selectionChanged();
    void busyChanged();
    void messageChanged();
    void chosen(const QString& path);

private:
    enum class Purpose { start, show, choose };
    struct Request;

    std::filesystem::path typedPath(const QString& typed) const;
    void read(const std::filesystem::path& folder, Purpose purpose);
    void answered(const std::shared_ptr<Request>& request, const FolderListing& listing);
    void show(const std::filesystem::path& folder, const FolderListing& listing);
    void setMessage(const QString& message);
    void setSelected(int index);
    // Lets go of the read under way: its answer, if one ever comes, reaches no one.
    void forget();

    const QString home_;
    const std::chrono::milliseconds patience_;
    const Lister lister_;
    QString folder_;
    QStringList subfolders_;
    int selected_ = -1;
    QString message_;
    std::shared_ptr<Request> pending_;
};

} // namespace vl::installer
