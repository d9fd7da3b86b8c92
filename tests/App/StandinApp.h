#pragma once

// What the end-to-end tests share: the real stand-in executable on a free port, and the real app
// in the test's own process over it. Header-only: it needs the app's libraries, which only the
// app's tests link (with MIVORA_STANDIN_EXECUTABLE defined).
//
//   StandinProcess standin;
//   QVERIFY(standin.start(TestPaths::build("smoke/standin-data"), {"--hostile"}));
//   InProcessApp running;
//   QVERIFY(running.start(standin.info));
//   running.item("home-root");
//   QTest::mouseClick(running.window(), Qt::LeftButton, {}, centre(running.item("tab-1")));

#include "App/DevelopmentTrust.h"
#include "App/LaunchOptions.h"
#include "App/MivoraApp.h"
#include "App/WindowPlacement.h"
#include "Core/JSONValue.h"
#include "Data/AppStore.h"
#include "Support/ChildProcess.h"
#include "Support/EventLimit.h"
#include "Support/MemoryKeychain.h"
#include "Support/StandinProcess.h"
#include "UI/ItemSearch.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// The real app in this process over the stand-in, as its run command configures it; only the
// keychain and the library folder are the test's own.
struct InProcessApp
{
    QTemporaryDir folder;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    AppStore *store = nullptr;
    std::unique_ptr<MivoraApp> app;
    QQmlApplicationEngine engine;

    bool start(const JSONValue &info, const QStringList &arguments = {})
    {
        if (!trustDevelopmentCA(info["ca_file"].string()))
            return false;
        auto ownStore = std::make_unique<AppStore>(
            APIClient(APIConfiguration{QUrl(info["base_url"].string()), info["api_key"].string()}), keychain,
            folder.path());
        store = ownStore.get();
        if (QQuickStyle::name() != QLatin1String("Basic")) // once: later calls only warn
            QQuickStyle::setStyle(QStringLiteral("Basic"));
        app = std::make_unique<MivoraApp>(LaunchOptions::parse(QStringList{QStringLiteral("mivora")} + arguments),
                                          std::move(ownStore));
        if (!app->show(engine) || !QTest::qWaitForWindowExposed(app->window()))
            return false;
        // The layout these tests drive is the phone size's, as on a screen with room for it; the
        // offscreen screen is only 800 pixels high.
        app->window()->resize(WindowPlacement::kPhoneSize);
        return QTest::qWaitFor([this] { return window()->contentItem()->size() == QSizeF(WindowPlacement::kPhoneSize); },
                               TestTime::eventLimitMs());
    }
    QQuickWindow *window() const { return app->window(); }
    QQuickItem *item(const QString &name) const { return findItem(window()->contentItem(), name); }
};

// Driving the app's window as a person would.
inline QPoint centre(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Scrolls `item` into the middle of the flickable `scroller`.
inline void reveal(QQuickItem *scroller, QQuickItem *item)
{
    auto *content = scroller->property("contentItem").value<QQuickItem *>();
    const qreal top = item->mapToItem(content, QPointF()).y();
    // A list view's content may start above 0 (its header, rows built as it scrolls).
    const qreal origin = scroller->property("originY").toReal();
    const qreal limit = origin + std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
    scroller->setProperty("contentY", std::clamp<qreal>(top - scroller->height() / 2, origin, limit));
}

// Typed key by key into the window's focused input (ASCII, as the stand-in's credentials are).
inline void type(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}
