#pragma once

// ScreenView: one screen of Mivora.Features in a window of phone size, on its own QML engine
// with the symbol images and an environment of its own: a ManualClock for its waits, the test's
// store and, optionally, a scene phase (the rest of the environment is the test's to fill):
//
//   ScreenView view;
//   view.environment.setStore(store);
//   QVERIFY2(view.start("ChatView { }", {{"route", QVariant::fromValue(route)}}), qPrintable(view.error));
//   QTRY_VERIFY(view.shows("chat-error"));

#include "Support/ManualClock.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"
#include "UI/Screens/AppEnvironment.h"
#include "UI/Screens/ScenePhase.h"
#include "UI/Typography.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

struct ScreenView
{
    ManualClock clock;
    // Outlives the engine and its screens.
    AppEnvironment environment;
    std::unique_ptr<QQmlEngine> engine = std::make_unique<QQmlEngine>();
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    QQuickItem *screen = nullptr;
    QString error;

    bool start(const QByteArray &qml, const QVariantMap &properties = {}, ScenePhase *phase = nullptr)
    {
        installTypography();
        engine->addImportPath(QStringLiteral("qrc:/"));
        if (phase)
            environment.setScenePhase(phase);
        engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
        environment.setClock(clock);
        AppEnvironment::install(*engine, environment);
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Mivora.Features\n" + qml, QUrl(QStringLiteral("qrc:/ScreenViewTest.qml")));
        screen = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!screen) {
            error = component.errorString();
            return false;
        }
        window->resize(390, 844);
        screen->setParentItem(window->contentItem());
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    ~ScreenView()
    {
        delete screen;
        window.reset();
    }
    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    bool shows(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
};
