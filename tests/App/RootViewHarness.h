#pragma once

// RootViewHarness: the root view in QML over a store the test owns, in the app's phone-sized window,
// with request and refresh services that answer nothing. Its environment holds the store, the
// controller and the scene phase (active from the start), and with a player environment also
// its settings and downloads. Header-only: it needs the app's libraries, which only the app's
// tests link.
//
//   RootViewHarness view;
//   QVERIFY2(view.start(store), qPrintable(view.error));   // shown and exposed
//   view.start(store, &playerEnvironment);                 // players of their own (tests/Features/Player/PlayerRig.h)
//   view.environment->setClock(clock);                     // before the screens wait
//   view.item("auth-view");  view.popup("sign-in-sheet");
//   view.phase->setPhase(ScenePhase::Phase::Background);   // the window goes behind
//   view.stop();                                            // view first, then the controller

#include "App/RootController.h"
#include "Data/AppStore.h"
#include "Support/EventLimit.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/AppEnvironment.h"
#include "UI/Screens/ScenePhase.h"
#include "UI/Typography.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <memory>

struct RootViewHarness
{
    std::unique_ptr<ScenePhase> phase;
    std::unique_ptr<RootController> controller;
    std::unique_ptr<AppEnvironment> environment = std::make_unique<AppEnvironment>();
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *root = nullptr;
    QString error;

    bool start(AppStore &store, PlayerEnvironment *playerEnvironment = nullptr)
    {
        phase = std::make_unique<ScenePhase>();
        phase->setPhase(ScenePhase::Phase::Active);
        RootServices services;
        services.request = [](QString, QString, std::optional<JSONValue>, CancellationToken) -> QCoro::Task<JSONValue> {
            co_return JSONValue();
        };
        services.refreshAccount = []() -> QCoro::Task<void> { co_return; };
        controller = std::make_unique<RootController>(store, *phase, services);

        environment->setStore(&store);
        environment->setScenePhase(phase.get());
        environment->setRoot(controller.get());
        if (playerEnvironment) {
            environment->setPlayer(playerEnvironment);
            environment->setSettings(playerEnvironment->settings());
            environment->setDownloads(playerEnvironment->downloads());
        }
        installTypography();
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
        AppEnvironment::install(*engine, *environment);
        // The app's own window, whose palette the controls read.
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Mivora.UI\nimport Mivora.App\n"
                          "OraWindow { width: 390; height: 844; RootView { objectName: \"root-view\"; anchors.fill: parent } }",
                          QUrl(QStringLiteral("qrc:/RootViewHarness.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        root = window ? findItem(window->contentItem(), QStringLiteral("root-view")) : nullptr;
        if (!root) {
            error = component.errorString();
            return false;
        }
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    void stop()
    {
        delete root;
        root = nullptr;
        window.reset();
        engine.reset();
        environment = std::make_unique<AppEnvironment>();
        controller.reset();
        phase.reset();
    }

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    QObject *popup(const QString &name) const { return root->findChild<QObject *>(name); }

    // Clicks `target` as a person would: inside a screen that scrolls, scrolled into the middle
    // of its view first (a shelf that scrolls sideways is left as it is). Layouts settle in a
    // frame's polish, so a frame is drawn before each position is read: on a busy machine none
    // may have run since the last content arrived. False when the target is not on screen.
    bool click(QQuickItem *target)
    {
        window->grabWindow();
        if (!target || !target->isVisible())
            return false;
        for (QQuickItem *scroller = target->parentItem(); scroller; scroller = scroller->parentItem()) {
            if (!scroller->inherits("QQuickFlickable") || scroller->property("orientation").toInt() == Qt::Horizontal)
                continue;
            auto *content = scroller->property("contentItem").value<QQuickItem *>();
            // A list view's content may start above 0 (its header, rows built as it scrolls).
            const qreal origin = scroller->property("originY").toReal();
            const qreal limit = origin + std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
            const qreal top = target->mapToItem(content, QPointF()).y();
            scroller->setProperty("contentY", std::clamp<qreal>(top + target->height() / 2 - scroller->height() / 2, origin, limit));
            if (!QTest::qWaitFor([scroller] { return !scroller->property("moving").toBool(); }, TestTime::eventLimitMs()))
                return false;
            window->grabWindow();
            break;
        }
        const QPointF middle = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, middle.toPoint());
        return true;
    }
};
