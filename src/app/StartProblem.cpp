/*
 * Builds the start's QML windows and the StartWait model behind the waiting one. Both window
 * factories go through makeWindow, which loads a file from the Verseloom/App resource folder with
 * initial properties. StartWait starts its show timer when it is built, and ends on whichever
 * comes first, SingleInstance::decided or quit(). end() runs only once: it stops the timer and
 * hides the window before emitting over.
 */
#include "app/StartProblem.h"

#include "model/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace vl::app {

namespace {

std::unique_ptr<QQuickWindow> makeWindow(QQmlEngine& engine, const char* file, const QVariantMap& properties)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Verseloom/App/") + QLatin1String(file)));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (!object) {
        logLine("Start", "cannot show " + std::string(file) + ": " + component.errorString().toStdString());
        return nullptr;
    }
    // The window takes ownership only when the cast succeeds; otherwise object still owns the
    // root, deletes it on return, and the caller gets nullptr.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(object.get()));
    if (window)
        object.release();
    return window;
}

} // namespace

std::unique_ptr<QQuickWindow> makeStartProblemWindow(QQmlEngine& engine, const QString& message)
{
    return makeWindow(engine, "StartProblemWindow.qml", {{QStringLiteral("message"), message}});
}

StartWait::StartWait(SingleInstance& instance, std::chrono::milliseconds showAfter, QObject* parent)
    : QObject(parent), instance_(&instance)
{
    connect(instance_, &SingleInstance::decided, this, [this](SingleInstance::Role role) { end(role); });
    showTimer_.setSingleShot(true);
    showTimer_.setInterval(showAfter);
    connect(&showTimer_, &QTimer::timeout, this, [this] { setShowing(true); });
    showTimer_.start();
}

QString StartWait::message()
{
    return QStringLiteral("Verseloom is already running \u2014 waiting for it to answer, or to close\u2026");
}

void StartWait::quit()
{
    if (over_)
        return;
    // cancel() stops and joins the waiting thread, so no role follows; end(nullopt) then records
    // the wait as given up.
    instance_->cancel();
    end(std::nullopt);
}

void StartWait::end(std::optional<SingleInstance::Role> role)
{
    if (over_)
        return;
    over_ = true;
    role_ = role;
    showTimer_.stop();
    setShowing(false);
    emit over();
}

void StartWait::setShowing(bool value)
{
    if (value == showing_)
        return;
    showing_ = value;
    emit showingChanged();
}

std::unique_ptr<QQuickWindow> makeStartWaitWindow(QQmlEngine& engine, StartWait& model)
{
    return makeWindow(engine, "StartWaitWindow.qml", {{QStringLiteral("model"), QVariant::fromValue(&model)}});
}

} // namespace vl::app
