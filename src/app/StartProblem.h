#pragma once

#include "app/SingleInstance.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;

namespace vl::app {

// The window a start shows when it cannot go on, saying `message`, made hidden in
// `engine` (which must outlive it); nullptr when it cannot be made.
std::unique_ptr<QQuickWindow> makeStartProblemWindow(QQmlEngine& engine, const QString& message);

// A later start while another copy holds the lock: SingleInstance waits for that copy
// on a thread of its own, and this says so in a small window with Quit, shown once the
// wait has lasted `showAfter`, so a copy that answers at once shows nothing.
class StartWait final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program builds the start's waiting model.")
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)

public:
    // `instance`'s begin() has answered none: its decision is under way.
    StartWait(SingleInstance& instance, std::chrono::milliseconds showAfter, QObject* parent = nullptr);

    static QString message();
    bool showing() const { return showing_; }
    // The wait is over: decided, or given up by the user.
    bool isOver() const { return over_; }
    // The running copy's answer, once decided; none while waiting and after Quit.
    std::optional<SingleInstance::Role> role() const { return role_; }

    // The user does not want to wait: the wait ends without a role.
    Q_INVOKABLE void quit();

signals:
    void showingChanged();
    void over();

private:
    void end(std::optional<SingleInstance::Role> role);
    void setShowing(bool value);

    SingleInstance* instance_;
    QTimer showTimer_;
    bool showing_ = false;
    bool over_ = false;
    std::optional<SingleInstance::Role> role_;
};

// The waiting window over `model`, made in `engine` (which must outlive it); it shows
// itself while the model says so. nullptr when it cannot be made.
std::unique_ptr<QQuickWindow> makeStartWaitWindow(QQmlEngine& engine, StartWait& model);

} // namespace vl::app
