#include "app/SingleInstance.h"

#include "model/Log.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <utility>

namespace vl::app {

namespace {

constexpr char kAcknowledge = '+';
// How long one wait for the running copy lasts before the lock is tried again.
constexpr qint64 kSliceMs = 250;
constexpr unsigned long kRetryMs = 50;
// A start's arguments are a few paths at most; anything longer is not one of ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;

QByteArray encode(const QStringList& arguments)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << arguments;
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed << static_cast<quint32>(body.size());
    return message + body;
}

} // namespace

SingleInstance::SingleInstance(QString runtimeFolder, QObject* parent)
    : QObject(parent), folder_(std::move(runtimeFolder))
{
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessageBytes + 4) {
                    socket->abort();
                    return;
                }
                QDataStream in(socket);
                in.startTransaction();
                quint32 size = 0;
                QStringList arguments;
                in >> size;
                if (size > kMaxMessageBytes) {
                    socket->abort();
                    return;
                }
                if (socket->bytesAvailable() < size) {
                    in.rollbackTransaction();
                    return;
                }
                in >> arguments;
                if (!in.commitTransaction())
                    return;
                socket->write(&kAcknowledge, 1);
                socket->flush();
                socket->disconnectFromServer();
                emit activationRequested(arguments);
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

SingleInstance::~SingleInstance()
{
    cancel();
    server_.close();
}

QString SingleInstance::socketPath() const
{
    return QDir(folder_).filePath(QStringLiteral("verseloom.socket"));
}

QString SingleInstance::noAnswerMessage()
{
    return QStringLiteral("Verseloom is already running but does not answer \u2014 quit it (or end it in the "
                          "system monitor), then start Verseloom again.");
}

std::optional<SingleInstance::Role> SingleInstance::begin(const QStringList& arguments, int waitMs)
{
    if (folder_.isEmpty() || !QDir().mkpath(folder_))
        return Role::unguarded;
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(QStringLiteral("verseloom.lock")));
    // Held for the whole run: never stale by age, only when its process is gone.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return listen();
    if (lock_->error() != QLockFile::LockFailedError) {
        lock_.reset();
        return Role::unguarded; // no permission, no space: the lock cannot work here
    }
    logLine("Instance", "another copy holds the lock: handing over to it, or waiting for it to go");
    waiter_ = std::jthread([this, arguments, deadline = QDeadlineTimer(waitMs)](std::stop_token stop) {
        const Attempt attempt = waitForRunningCopy(arguments, deadline, stop);
        if (!stop.stop_requested())
            QMetaObject::invokeMethod(this, [this, attempt] { waitEnded(attempt); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

void SingleInstance::cancel()
{
    if (!waiter_.joinable())
        return;
    waiter_.request_stop();
    waiter_.join(); // within one slice
    lock_.reset();
}

SingleInstance::Attempt SingleInstance::waitForRunningCopy(const QStringList& arguments, QDeadlineTimer deadline,
                                                           std::stop_token stop)
{
    for (;;) {
        const Attempt attempt = handOn(arguments, deadline, stop);
        if (attempt != Attempt::unanswered || stop.stop_requested() || deadline.hasExpired())
            return attempt;
        QThread::msleep(kRetryMs);
        if (lock_->tryLock(0))
            return Attempt::lockTaken;
        if (lock_->error() != QLockFile::LockFailedError)
            return Attempt::unanswered; // the lock stopped working: say the copy did not answer
    }
}

void SingleInstance::waitEnded(Attempt attempt)
{
    if (!lock_)
        return; // cancelled after the thread had found its answer
    if (waiter_.joinable())
        waiter_.join(); // it has posted its last word and is ending
    Role role = Role::noAnswer;
    switch (attempt) {
    case Attempt::answered:
        role = Role::handedOn;
        break;
    case Attempt::lockTaken:
        emit decided(listen());
        return;
    case Attempt::unanswered:
        break;
    }
    lock_.reset();
    emit decided(role);
}

SingleInstance::Role SingleInstance::listen()
{
    // A socket file left by a copy that crashed would make listening fail.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(socketPath()))
        return Role::first;
    // A lock kept by a copy nobody can reach would turn every later start away.
    logLine("Instance", "cannot listen on " + socketPath().toStdString() + ": " + server_.errorString().toStdString());
    lock_->unlock();
    lock_.reset();
    return Role::unguarded;
}

SingleInstance::Attempt SingleInstance::handOn(const QStringList& arguments, const QDeadlineTimer& deadline,
                                               std::stop_token stop)
{
    const auto slice = [&deadline] {
        return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, kSliceMs));
    };
    // The running copy may hold the lock but not listen yet, or have stopped listening
    // on its way out: the caller tries again.
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(slice()))
        return Attempt::unanswered;
    socket.write(encode(arguments));
    socket.flush();
    // A copy on its way out may still take the connection but never answer: while
    // waiting, look whether its lock has come free.
    while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()
           && !stop.stop_requested()) {
        if (!socket.waitForReadyRead(slice()) && lock_->tryLock(0))
            return Attempt::lockTaken;
    }
    char answer = 0;
    if (socket.isOpen() && socket.read(&answer, 1) == 1 && answer == kAcknowledge)
        return Attempt::answered;
    return Attempt::unanswered;
}

} // namespace vl::app
