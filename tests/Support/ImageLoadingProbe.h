#pragma once

// probeImageLoading(engine): fetches a picture through `engine`'s image loading, the way an <img>
// of a shown text would, from a listener of its own, and waits until that load has reached the
// listener and failed. A fetch that the shown texts started earlier went through the same
// loading ahead of the probe, so it has reached its host by then: a trap counts it.
//
//   view.window->grabWindow();                // the texts are laid out, their pictures asked for
//   QVERIFY(probeImageLoading(*view.engine));
//   QCOMPARE(trap.connections(), 0);

#include "Support/EventLimit.h"
#include "Support/TrapListener.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QUrl>

#include <memory>

[[nodiscard]] inline bool probeImageLoading(QQmlEngine &engine)
{
    const TrapListener target;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nImage { cache: false }", QUrl(QStringLiteral("qrc:/ImageLoadingProbe.qml")));
    const std::unique_ptr<QObject> probe(
        component.createWithInitialProperties({{QStringLiteral("source"), QUrl(target.url(QStringLiteral("probe.png")))}}));
    if (!probe)
        return false;
    // Image.Loading is 2; the listener closes every connection at once, so the load ends in an error.
    const bool ended = QTest::qWaitFor([&] { return target.connections() > 0 && probe->property("status").toInt() != 2; },
                                       TestTime::eventLimitMs());
    QCoreApplication::processEvents(); // connections other listeners have pending are counted too
    return ended;
}
