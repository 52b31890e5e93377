#pragma once
// A screen's page, given as QML text, in a window of its own over the screens' services,
// drawn in the program's controls style: for a harness's load().

#include "screens/PictureProvider.h"
#include "screens/ScreenServices.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace vl::testing {

inline QQuickWindow* loadScreenPage(QQmlApplicationEngine& engine, screens::ScreenServices& services,
                                    const char* pageQml)
{
    // The style is fixed once per process, before any controls load.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return true;
    }();
    Q_UNUSED(styled);
    engine.addImportPath(QStringLiteral("qrc:/"));
    screens::PictureProvider::addTo(engine);
    services.registerFor(engine);
    engine.loadData(pageQml);
    const auto roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constFirst());
}

} // namespace vl::testing
