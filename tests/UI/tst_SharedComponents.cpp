// The shared components as QML builds them: the error card's retry button, the anime card and
// its link, and the rating badge.

#include "Support/OraPalette.h"
#include "Support/SceneRest.h"
#include "Support/TestPaths.h"
#include "Core/Anime.h"
#include "UI/AnimeCardItem.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"
#include "UI/RatingBadge.h"

#include <QDir>
#include <QImage>
#include <QQuickWindow>

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>
#include <memory>

// Links the statically built Mivora.UI plugin into the test binary so the QML snippets' import of
// the module resolves.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)

class TestSharedComponents : public QObject
{
    Q_OBJECT
private slots:
    // initTestCase runs once before any test, so every component make() builds on m_engine finds
    // the module under qrc:/.
    void initTestCase() { m_engine.addImportPath(QStringLiteral("qrc:/")); } // the modules' QML
    void errorCardRetry_data();
    void errorCardRetry();
    void cardShowsItsAnime_data();
    void cardShowsItsAnime();
    void cardLaysOutItsParts();
    void linkNamedByItsAnime();
    void linkClicks_data();
    void linkClicks();
    void ratingBadge_data();
    void ratingBadge();
    void ratingBadgeFitsItsText();
    void emptyShelfTakesNoSpace();
    void menusInThePalette_data();
    void menusInThePalette();

private:
    // Returns null after printing the component's errors when the snippet fails to build; callers
    // QVERIFY the result.
    std::unique_ptr<QQuickItem> make(const QByteArray &qml);
    // Shared by the tests that go through make(); menusInThePalette builds its own engine so it
    // can register an image provider.
    QQmlEngine m_engine;
};

std::unique_ptr<QQuickItem> TestSharedComponents::make(const QByteArray &qml)
{
    QQmlComponent component(&m_engine);
    // The imports are prepended here, so each snippet only gives its root object; with an empty
    // URL, relative paths cannot resolve.
    component.setData("import QtQuick\nimport Mivora.UI\n" + qml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning("%s", qPrintable(component.errorString()));
    return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(object.release()));
}

void TestSharedComponents::errorCardRetry_data()
{
    QTest::addColumn<QByteArray>("retry");
    QTest::addColumn<bool>("button");
    // The retry function increments tries, so a click shows up as tries going from 0 to 1.
    QTest::newRow("with retry") << QByteArray("retry: function() { tries++ }") << true;
    // An empty byte array leaves retry unset; the button still exists but must be hidden.
    QTest::newRow("without retry") << QByteArray() << false;
}

void TestSharedComponents::errorCardRetry()
{
    QFETCH(QByteArray, retry);
    QFETCH(bool, button);
    auto card = make("ErrorCard { property int tries: 0; message: \"Нет сети\"; " + retry + " }");
    QVERIFY(card);
    QQuickItem *retryButton = findItem(card.get(), "retry");
    QVERIFY(retryButton);
    QCOMPARE(retryButton->isVisible(), button);
    // The label is checked in both rows, hidden or not.
    QCOMPARE(retryButton->property("text").toString(), QString("Повторить"));
    if (button) {
        // Emitting clicked directly tests only the wiring from the button to retry, not mouse
        // handling.
        QMetaObject::invokeMethod(retryButton, "clicked");
        QCOMPARE(card->property("tries").toInt(), 1);
    }
}

namespace {

// The title carries an ampersand and markup so tests can see it shown literally; 8.66 rounds to
// one decimal as 8,7 in the Russian locale.
Anime sampleAnime()
{
    Anime anime;
    anime.id = 21;
    anime.title = QStringLiteral("Путь & <b>меча</b>");
    anime.poster = QStringLiteral("/uploads/poster-21.jpg");
    anime.year = 2024;
    anime.kind = QStringLiteral("tv");
    anime.rating = 8.66;
    return anime;
}

} // namespace

void TestSharedComponents::cardShowsItsAnime_data()
{
    QTest::addColumn<QVariant>("anime");
    QTest::addColumn<QString>("metadata");
    const Anime anime = sampleAnime();
    // The expected metadata is whatever Anime::metadata() makes of the sample.
    QTest::newRow("anime") << QVariant::fromValue(anime) << anime.metadata();
    // The card must also accept a plain map with the same keys, where metadata arrives ready-made.
    QTest::newRow("plain object") << QVariant(QVariantMap{{"id", 21}, {"title", anime.title}, {"poster", anime.poster},
                                                          {"metadata", "2024 · TV"}, {"rating", 8.66}})
                                  << "2024 · TV";
}

void TestSharedComponents::cardShowsItsAnime()
{
    QFETCH(QVariant, anime);
    QFETCH(QString, metadata);
    // The Russian locale makes the decimal separator a comma: 8.66 is shown as 8,7. The default
    // persists for later tests in the process.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto card = make("AnimeCard { width: 150 }");
    QVERIFY(card);
    auto *item = qobject_cast<AnimeCardItem *>(card.get());
    QVERIFY(item);
    // Before an anime is set the card has no objectName; afterwards it is anime-<id>.
    QCOMPARE(item->objectName(), QString());
    // Counting animeChanged shows that setting an equal value does not emit again.
    QSignalSpy changed(item, &AnimeCardItem::animeChanged);
    item->setProperty("anime", anime);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(item->animeId(), 21);
    QCOMPARE(item->title(), "Путь & <b>меча</b>");
    QCOMPARE(item->metadata(), metadata);
    QCOMPARE(item->poster(), "/uploads/poster-21.jpg");
    QCOMPARE(item->ratingText(), "8,7");
    QCOMPARE(item->objectName(), "anime-21");
    // The parts show the fields as they are.
    const QList<QQuickItem *> parts = card->childItems();
    // Exactly three direct children in order: poster, title, metadata.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts[0]->property("path").toString(), "/uploads/poster-21.jpg");
    QCOMPARE(parts[1]->property("text").toString(), "Путь & <b>меча</b>");
    // Plain text keeps <b> visible as characters instead of bold.
    QCOMPARE(parts[1]->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(parts[2]->property("text").toString(), metadata);
    QCOMPARE(findItem(card.get(), "rating-badge")->property("text").toString(), "8,7");

    // The same anime again is no change; none at all shows nothing.
    item->setProperty("anime", anime);
    QCOMPARE(changed.size(), 1);
    // An empty variant clears every field and the objectName, and counts as one change.
    item->setProperty("anime", QVariant());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(item->title(), QString());
    QCOMPARE(item->ratingText(), QString());
    QCOMPARE(item->objectName(), QString());
}

void TestSharedComponents::cardLaysOutItsParts()
{
    // Width 150: poster 150 × 225 (2:3), title at 225 + 8 = 233 and 38 tall, metadata at 233 + 38
    // + 8 = 279.
    auto card = make("AnimeCard { width: 150 }");
    QVERIFY(card);
    card->setProperty("anime", QVariant::fromValue(sampleAnime()));
    const QList<QQuickItem *> parts = card->childItems();
    QCOMPARE(parts.size(), 3);
    // The poster at 2:3, the two-line title 8 points below it, the metadata line 8 below that.
    QCOMPARE(parts[0]->position(), QPointF(0, 0));
    QCOMPARE(parts[0]->size(), QSizeF(150, 225));
    QCOMPARE(parts[1]->position(), QPointF(0, 233));
    QCOMPARE(parts[1]->size(), QSizeF(150, 38));
    QCOMPARE(parts[2]->position(), QPointF(0, 279));
    QCOMPARE(parts[2]->width(), 150.0);
    QVERIFY(parts[2]->height() > 0);
    QCOMPARE(card->implicitHeight(), 279 + parts[2]->height());

    // Wider, every part follows; a taller metadata line makes the card taller.
    card->setWidth(200);
    // At width 200 the poster is 300 tall, the title at 308 and the metadata at 308 + 38 + 8 =
    // 354.
    QCOMPARE(parts[0]->size(), QSizeF(200, 300));
    QCOMPARE(parts[1]->position(), QPointF(0, 308));
    QCOMPARE(parts[2]->position(), QPointF(0, 354));
    QCOMPARE(parts[2]->width(), 200.0);
    // A metadata height of 40 gives 354 + 40 = 394 for the card's implicit height.
    parts[2]->setHeight(40);
    QCOMPARE(card->implicitHeight(), 394.0);
}

void TestSharedComponents::linkNamedByItsAnime()
{
    // The link goes by the anime's id, and accessibility sees a button named by the title.
    auto link = make("AnimeLink { width: 150 }");
    QVERIFY(link);
    QCOMPARE(link->objectName(), QString());
    link->setProperty("anime", QVariant::fromValue(sampleAnime()));
    QCOMPARE(link->objectName(), "anime-21");
    // Reading through QQmlProperty with the item's context resolves the attached Accessible group
    // by name.
    const auto accessible = [&](const char *name) { return QQmlProperty(link.get(), QString::fromLatin1(name), qmlContext(link.get())).read(); };
    QCOMPARE(accessible("Accessible.role").toInt(), int(QAccessible::Button));
    // The accessible name is the raw title, markup characters included.
    QCOMPARE(accessible("Accessible.name").toString(), "Путь & <b>меча</b>");
}

void TestSharedComponents::linkClicks_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("clicks");
    QTest::newRow("click") << "click" << true;
    QTest::newRow("released outside") << "outside" << false;
    QTest::newRow("press taken by a scrolling view") << "scroll" << false;
    QTest::newRow("space") << "space" << true;
    QTest::newRow("accessibility") << "press action" << true;
}

void TestSharedComponents::linkClicks()
{
    // In a view that scrolls, as the grids hold it; without a stack around it the link opens
    // nothing: only its clicks are counted.
    QFETCH(QString, way);
    QFETCH(bool, clicks);
    QQuickWindow window;
    window.resize(200, 400);
    // contentHeight 2000 lets the Flickable scroll; the link is its content item's only child.
    auto view = make("Flickable { width: 200; height: 400; contentHeight: 2000; AnimeLink { x: 10; y: 10; width: 150 } }");
    QVERIFY(view);
    auto *content = view->property("contentItem").value<QQuickItem *>();
    QVERIFY(content && content->childItems().size() == 1);
    QQuickItem *link = content->childItems().constFirst();
    link->setProperty("anime", QVariant::fromValue(sampleAnime()));
    view->setParentItem(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(link, SIGNAL(clicked()));
    // A point inside the link, half of its 150 width across, mapped into window coordinates.
    const QPoint middle = link->mapToScene({75, 100}).toPoint();
    if (way == "click") {
        QTest::mouseClick(&window, Qt::LeftButton, {}, middle);
    } else if (way == "outside") {
        QTest::mousePress(&window, Qt::LeftButton, {}, middle);
        // Pressing inside and releasing at (190, 390), outside the link, must not count as a
        // click.
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(190, 390));
    } else if (way == "scroll") {
        // The view takes the press once it moves past the drag distance, and scrolls.
        QTest::mousePress(&window, Qt::LeftButton, {}, middle);
        // Eight moves of 10 px, 16 ms apart, drag 80 px up; contentY above 0 proves the view took
        // the press.
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(&window, middle - QPoint(0, 10 * step), 16);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, middle - QPoint(0, 80), 16);
        QVERIFY(view->property("contentY").toReal() > 0);
    } else if (way == "space") {
        // Tab focus reason, as keyboard navigation would give; space then activates the focused
        // link.
        link->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(link->hasActiveFocus());
        QTest::keyClick(&window, Qt::Key_Space);
    } else {
        // object() returns the attached Accessible object, whose pressAction is then invoked as
        // assistive technology would.
        QObject *attached = QQmlProperty(link, QStringLiteral("Accessible.name"), qmlContext(link)).object();
        QVERIFY(attached);
        QVERIFY(QMetaObject::invokeMethod(attached, "pressAction"));
    }
    // Each way yields exactly one click or none.
    QCOMPARE(clicked.size(), clicks ? 1 : 0);
}

void TestSharedComponents::ratingBadge_data()
{
    QTest::addColumn<double>("rating");
    QTest::addColumn<QString>("text");
    QTest::newRow("rated") << 8.66 << "8,7";
    // A zero rating counts as unrated: empty text and a hidden badge.
    QTest::newRow("unrated") << 0.0 << "";
}

void TestSharedComponents::ratingBadge()
{
    QFETCH(double, rating);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // QByteArray::number writes 8.66 as "8.66" and 0.0 as "0" in the JavaScript object literal.
    auto card = make(QByteArray("AnimeCard { width: 150; anime: ({ id: 1, title: \"Тест\", poster: \"\", metadata: \"2024\", rating: ")
                     + QByteArray::number(rating) + " }) }");
    QVERIFY(card);
    QCOMPARE(card->property("ratingText").toString(), text);
    QQuickItem *badge = findItem(card.get(), "rating-badge");
    QVERIFY(badge);
    // The badge's visibility follows only whether ratingText is empty.
    QCOMPARE(badge->isVisible(), !text.isEmpty());
}

void TestSharedComponents::ratingBadgeFitsItsText()
{
    // The pill holds the star and the text with their padding; a longer rating makes it wider.
    const QSizeF rated = RatingBadge::sizeFor(QStringLiteral("8,7"));
    const QSizeF longer = RatingBadge::sizeFor(QStringLiteral("10,0"));
    QVERIFY(rated.width() > 8 + 11 + 4 + 8);
    QVERIFY(rated.height() >= 11 + 10);
    QVERIFY(longer.width() > rated.width());
    QCOMPARE(longer.height(), rated.height());
    // Empty text gives an empty size, matching the hidden badge of an unrated anime.
    QCOMPARE(RatingBadge::sizeFor(QString()), QSizeF());

    // Drawn at twice the points: the translucent black pill, the white star inside its padding.
    const QImage picture = RatingBadge::picture(QStringLiteral("8,7"), 2);
    // At scale 2 each dimension is doubled and rounded up, e.g. 37.3 becomes 74.6, then 75.
    QCOMPARE(picture.size(), QSize(int(std::ceil(rated.width() * 2)), int(std::ceil(rated.height() * 2))));
    const QColor pill = picture.pixelColor(8, picture.height() / 2);
    // A tolerance of one on alpha allows for rounding when the color is rasterized.
    QVERIFY2(qAbs(pill.alpha() - 166) <= 1 && pill.red() == 0, qPrintable(pill.name(QColor::HexArgb)));
    QCOMPARE(picture.pixelColor(0, 0).alpha(), 0); // outside the rounded end
    // Sampled at x = 26 on the middle row, that is 13 points in at scale 2.
    const QColor star = picture.pixelColor(2 * (8 + 5), picture.height() / 2);
    QVERIFY2(star.red() > 200 && star.alpha() == 255, qPrintable(star.name(QColor::HexArgb)));
}

void TestSharedComponents::emptyShelfTakesNoSpace()
{
    auto shelf = make("AnimeShelf { title: \"Пусто\"; items: [] }");
    QVERIFY(shelf);
    // With no items the shelf is hidden, so a layout gives it no room.
    QVERIFY(!shelf->isVisible());
}

void TestSharedComponents::menusInThePalette_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

void TestSharedComponents::menusInThePalette()
{
    // The app's menu (the genre and rate menus, the rows' context menus): its surface is the
    // palette's raised one and each row, the checked and the destructive one too, reads on it.
    QFETCH(bool, dark);
    // The engine takes ownership of the image provider, and a local engine keeps it off m_engine.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Mivora.UI\n"
                      "Rectangle { width: 390; height: 400; color: Ora.background\n"
                      "  property alias menu: menu\n"
                      "  OraMenu { id: menu; x: 40; y: 40\n"
                      "    PlainMenuItem { objectName: \"row-plain\"; text: \"Все жанры\" }\n"
                      "    PlainMenuItem { objectName: \"row-checked\"; text: \"<b>Драма</b>\"; checkable: true; checked: true }\n"
                      "    PlainMenuItem { objectName: \"row-destructive\"; text: \"Удалить\"; textColor: Ora.destructive }\n"
                      "  } }",
                      QUrl(QStringLiteral("qrc:/MenuTest.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // The palette is switched after creation; the bindings must follow the change.
    QVERIFY(setDark(&engine, dark));
    auto *root = qobject_cast<QQuickItem *>(object.get());
    QQuickWindow window;
    window.resize(390, 400);
    root->setParentItem(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QObject *menu = root->property("menu").value<QObject *>();
    QMetaObject::invokeMethod(menu, "open");
    // QTRY_VERIFY polls the event loop until the popup reports opened.
    QTRY_VERIFY(menu->property("opened").toBool());
    QTRY_VERIFY(atRest(&window)); // the opening transition and everything it started
    const QImage image = window.grabWindow();
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    // One screenshot per theme is saved under the build directory for inspection.
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/menu-%1.png").arg(dark ? "dark" : "light")), "PNG"));

    const QColor surface = menu->property("background").value<QQuickItem *>()->property("color").value<QColor>();
    // The surface color expected in each theme.
    QCOMPARE(surface, dark ? QColor("#2c2c2e") : QColor("#ffffff"));
    for (const char *name : {"row-plain", "row-checked", "row-destructive"}) {
        QQuickItem *row = findItem(window.contentItem(), QString::fromLatin1(name));
        QVERIFY2(row && row->isVisible(), name);
        auto *label = row->property("contentItem").value<QQuickItem *>();
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        const QColor text = label->property("color").value<QColor>();
        // Every row's text needs a contrast ratio of at least 3 against the surface, the checked
        // and destructive rows included.
        QVERIFY2(contrast(text, surface) >= 3.0, qPrintable(QStringLiteral("%1: %2 on %3").arg(name, text.name(), surface.name())));
        // The surface under the row is the menu's, not the style's own.
        const QPoint middle = row->mapToScene(QPointF(row->width() - 4, row->height() / 2)).toPoint();
        QVERIFY2(contrast(image.pixelColor(middle), surface) < 1.2, name);
    }
    // The checked row still keeps its markup as literal text.
    QCOMPARE(findItem(window.contentItem(), QStringLiteral("row-checked"))->property("contentItem").value<QQuickItem *>()->property("text").toString(),
             QStringLiteral("<b>Драма</b>"));
}

// QTEST_MAIN supplies main(), creating the application object before running every slot in order.
QTEST_MAIN(TestSharedComponents)
#include "tst_SharedComponents.moc"
