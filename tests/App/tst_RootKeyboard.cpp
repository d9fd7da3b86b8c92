// The keyboard in the root view, as a desktop user drives it: a row reached by Tab stays
// readable in both modes.

#include "App/RootViewHarness.h"
#include "Features/Community/CommunityModel.h"
#include "Support/OraPalette.h"
#include "Support/StoreFixture.h"
#include "Support/TabWalk.h"

#include <QImage>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

bool activate(QQuickWindow *window)
{
    window->requestActivate();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

class tst_RootKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup() { m_fx.reset(); }

    void focusedRowStaysReadable_data();
    void focusedRowStaysReadable();

private:
    std::unique_ptr<StoreFixture> m_fx;
};

void tst_RootKeyboard::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_fx->server.route("GET", "/api/v1/mobile/notifications",
                       TestServer::json(200, envelope(R"({"items":[{"id":1,"title":"Новая серия","body":"Вышла 5 серия","read_at":"2025-05-01"}]})")));
    m_fx->server.route("GET", "/api/v1/mobile/messages",
                       TestServer::json(200, envelope(R"({"items":[{"id":3,"partner_username":"lis","last_message":"привет"}]})")));
}

void tst_RootKeyboard::focusedRowStaysReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("row");
    for (const bool dark : {true, false}) {
        const char *mode = dark ? "dark" : "light";
        QTest::addRow("%s notification", mode) << dark << QStringLiteral("notification.1");
        QTest::addRow("%s new conversation", mode) << dark << QStringLiteral("conversations-new");
        QTest::addRow("%s conversation", mode) << dark << QStringLiteral("conversation-3");
    }
}

void tst_RootKeyboard::focusedRowStaysReadable()
{
    // A row reached by Tab keeps the window's own shade under its texts and shows the mint ring
    // around it.
    QFETCH(bool, dark);
    QFETCH(QString, row);
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness view;
    QVERIFY2(view.start(*store), qPrintable(view.error));
    QVERIFY(setDark(view.engine.get(), dark));
    if (row.startsWith(u"notification")) {
        QTRY_VERIFY(view.item(QStringLiteral("home.notifications")));
        QVERIFY(view.click(view.item(QStringLiteral("home.notifications"))));
        QTRY_COMPARE(view.item(QStringLiteral("stack-0"))->property("depth").toInt(), 2);
        QTRY_VERIFY(!view.item(QStringLiteral("stack-0"))->property("busy").toBool());
    } else {
        view.controller->setSelection(2);
        QTRY_VERIFY(view.item(QStringLiteral("community-root")) && view.item(QStringLiteral("community-root"))->isVisible());
        view.item(QStringLiteral("community-root"))->property("model").value<CommunityModel *>()->setSelection(CommunityModel::Chats);
    }
    QTRY_VERIFY(view.item(row) && view.item(row)->isVisible());
    QVERIFY(activate(view.window.get()));
    const QStringList reached = tabUntil(view.window.get(), row, 40);
    QQuickItem *target = view.window->activeFocusItem();
    QVERIFY2(target && target->objectName() == row, qPrintable(reached.join(u',')));

    const QImage frame = view.window->grabWindow();
    const qreal scale = frame.width() / qreal(view.window->width());
    const QRectF area = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    // Inside the row's own padding, below its texts: what the texts are drawn on.
    const QColor fill = frame.pixelColor((QPointF(area.right() - 6, area.bottom() - 3) * scale).toPoint());
    const QColor label = dark ? QColor(Qt::white) : QColor(Qt::black);
    QVERIFY2(contrast(label, fill) >= 7, qPrintable(fill.name()));
    QVERIFY2(dark ? fill.lightnessF() < 0.2 : fill.lightnessF() > 0.8, qPrintable(fill.name()));
    // The ring, just outside the row's edge.
    QQuickItem *ring = view.item(QStringLiteral("focus-ring"));
    QVERIFY(ring && ring->isVisible());
    const QColor edge = frame.pixelColor((QPointF(area.center().x(), area.top() - 2) * scale).toPoint());
    QVERIFY2(edge.green() > 150 && edge.red() < 80, qPrintable(edge.name()));
    view.stop();
}

QTEST_MAIN(tst_RootKeyboard)
#include "tst_RootKeyboard.moc"
