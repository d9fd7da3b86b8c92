/*
 * Tests the artwork item: its loading, failed and loaded states, its accessibility, its geometry
 * helpers, and how it draws into a painter and into a window. Before every test, init() starts a
 * fresh local server with fixed image routes. makeContext() builds a context on a session to that
 * server. Items come either from makeItem(), which imitates QML's creation order, or from
 * ArtworkScene, which builds the QML Artwork through an engine whose environment supplies the
 * context and palette. Window checks read grabbed pixels at points offset by kX/kY, and
 * middlePixels() with its colour tests classifies the middle square as spinner mint or symbol ink.
 */
#include "UI/Artwork/ArtworkItem.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/Artwork/WindowTextures.h"
#include "UI/Screens/AppEnvironment.h"

#include "Support/OraPalette.h"
#include "Support/Settled.h"
#include "Support/TestImages.h"
#include "Support/TestServer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <functional>

// Links the statically built QML plugin in, so `import Mivora.UI` resolves in the inline
// components below.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)

namespace {

using TestImages::png;

// An item as QML would make it: created, given its properties, then completed.
std::unique_ptr<ArtworkItem> makeItem(std::shared_ptr<ArtworkContext> context, const QString &path)
{
    auto item = std::make_unique<ArtworkItem>();
    // The item is driven through its QQmlParserStatus interface so that path and context are set
    // between classBegin and componentComplete, as QML sets properties; tests expect a non-empty
    // path to be loading already when this returns.
    auto *status = static_cast<QQmlParserStatus *>(item.get());
    status->classBegin();
    item->setContext(std::move(context));
    item->setPath(path);
    status->componentComplete();
    return item;
}

// Offset of the scene's artwork inside its window. Probes add it to item coordinates, so (kX, kY)
// is the item's own top-left corner, which its radius of 10 leaves red.
constexpr int kX = 30;
constexpr int kY = 5;

// An Artwork as the screens make it (its engine's Ora gives the palette), shown in a red window
// away from the window's corner (its parts are placed in the item, not in the window).
struct ArtworkScene
{
    AppEnvironment environment; // outlives the engine's items
    QQmlEngine engine;
    QQuickWindow window;
    // Declared after engine and environment, so it is destroyed first: members are destroyed in
    // reverse order of declaration.
    std::unique_ptr<QObject> object;
    // Non-owning view of `object`; null when the component failed or its root is not an
    // ArtworkItem, which every test checks before use.
    ArtworkItem *artwork = nullptr;

    ArtworkScene(std::shared_ptr<ArtworkContext> context, const QString &path)
    {
        // Lets the engine find the Mivora.UI module in the resources.
        engine.addImportPath(QStringLiteral("qrc:/"));
        // The context goes into the environment and the environment into the engine before the
        // component is created, so the new item can take its context from the engine.
        environment.setArtwork(std::move(context));
        AppEnvironment::install(engine, environment);
        QQmlComponent component(&engine);
        // A 60×90 item with radius 10; the pixel probes and the middlePixels square below depend
        // on these numbers.
        component.setData("import QtQuick\nimport Mivora.UI\nArtwork { width: 60; height: 90; radius: 10 }", QUrl());
        // Setting path as an initial property puts it in place before completion, so the first
        // load already uses it.
        object.reset(component.createWithInitialProperties({{"path", path}}));
        artwork = qobject_cast<ArtworkItem *>(object.get());
        // On failure the reason is logged and artwork stays null; the caller's QVERIFY then
        // reports it.
        if (!artwork)
            qWarning("%s", qPrintable(component.errorString()));
        window.setColor(Qt::red);
        window.resize(100, 100);
        if (artwork) {
            // Parenting to the content item puts the artwork into the window's scene; it is then
            // moved off the window's corner by (kX, kY).
            artwork->setParentItem(window.contentItem());
            artwork->setPosition({kX, kY});
        }
        window.show();
    }
};

// Pixels of the artwork's middle (where the spinner and the symbol sit) that `matches` picks,
// each against the placeholder beside it on its row.
int middlePixels(const QImage &frame, const std::function<bool(const QColor &, const QColor &)> &matches)
{
    // Scans a 40×40 square: item rows 25 to 64 and columns 10 to 49 of the 60×90 item, so at most
    // 1600 pixels match.
    int count = 0;
    for (int y = kY + 25; y < kY + 65; ++y) {
        // The reference is item column 4 on the same row, at the item's left edge, outside the
        // square and clear of the rounded corners on these rows.
        const QColor placeholder = frame.pixelColor(kX + 4, y);
        for (int x = kX + 10; x < kX + 50; ++x)
            count += matches(frame.pixelColor(x, y), placeholder) ? 1 : 0;
    }
    return count;
}

bool isMint(const QColor &pixel, const QColor &)
{
    // Green and blue must each exceed red by more than 60; the placeholder argument is ignored.
    // For example (40, 200, 190) is mint, while the red window (255, 0, 0) is not.
    return pixel.green() - pixel.red() > 60 && pixel.blue() - pixel.red() > 60;
}

// The symbol's light ink over the dark placeholder.
bool isInk(const QColor &pixel, const QColor &placeholder)
{
    // A non-mint pixel at least 13 levels redder than the placeholder on its row: placeholder red
    // 30 and pixel red 50 give 20 > 12, so it is ink.
    return !isMint(pixel, placeholder) && pixel.red() - placeholder.red() > 12;
}

} // namespace

class TestArtworkItem : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void emptyPathIsIdle();
    void showsLoadedImage();
    void showsFailure();
    void pathChangeDropsOldLoad();
    void secondItemUsesMemoryCache();
    void accessibilityOnlyWhenAsked();
    void accessibleItemOnlyWhenAsked_data();
    void accessibleItemOnlyWhenAsked();
    void imageRect_data();
    void imageRect();
    void paintsClippedImage();
    void roundedPictureHoldsOnlyWhatShows_data();
    void roundedPictureHoldsOnlyWhatShows();
    void decodesForItsSizeAndAgainWhenGrown();
    void drawsRoundedTexture_data();
    void drawsRoundedTexture();
    void swapsImageInWindow();
    void placeholderUntilImage();
    void spinnerWhileLoading();
    void symbolWhenNothingLoads_data();
    void symbolWhenNothingLoads();
    void failureBadgeKeepsItsMark();
    void spinnerRunsOnlyWhileLoadingAndVisible();
    void placeholderFollowsMode();
    void windowSharesDecorations();
    void contextFromEngine();

private:
    // Each call builds a new context, so decoded images are shared only where a test hands one
    // context to several items.
    std::shared_ptr<ArtworkContext> makeContext();
    std::unique_ptr<TestServer> m_server;
};

void TestArtworkItem::init()
{
    // Each test gets a new server, so request counts and held requests never carry over from an
    // earlier test.
    m_server = std::make_unique<TestServer>();
    // ok.png is 60×90 green, matching the scene's 60×90 item. other.png is 30×30 blue. missing.png
    // answers 404, and slow.png is held unanswered so that its item stays loading. large.png is
    // 300×450 for the decode-to-size test.
    m_server->route("GET", "/uploads/ok.png", TestServer::reply(200, png({60, 90}, Qt::green), "image/png"));
    m_server->route("GET", "/uploads/other.png", TestServer::reply(200, png({30, 30}, Qt::blue), "image/png"));
    m_server->route("GET", "/uploads/missing.png", TestServer::reply(404, "not here", "text/plain"));
    m_server->route("GET", "/uploads/slow.png", TestServer::hold());
    m_server->route("GET", "/uploads/large.png", TestServer::reply(200, png({300, 450}, Qt::green), "image/png"));
}

std::shared_ptr<ArtworkContext> TestArtworkItem::makeContext()
{
    // Uses the same session limits as the app's artwork session, against this test's server.
    return std::make_shared<ArtworkContext>(m_server->makeSession(ArtworkContext::sessionLimits()),
                                            APIConfiguration{m_server->baseURL(), "k"});
}

void TestArtworkItem::emptyPathIsIdle()
{
    const auto context = makeContext();
    auto item = makeItem(context, "");
    QVERIFY(!item->loading());
    QVERIFY(!item->failed());
    QVERIFY(!item->loaded());
    // With no path the item is not loading, yet it shows the no-picture symbol and reports the
    // loading accessibility label and identifier.
    QCOMPARE(item->symbol(), "sparkles.tv");
    QCOMPARE(item->accessibilityLabel(), "Изображение загружается");
    QCOMPARE(item->accessibilityIdentifier(), "artwork.loading");
    // With the empty request list, this shows that an empty path sends nothing and leaves nothing
    // running in the session.
    QVERIFY(settled(context->session()));
    QVERIFY(m_server->requests().isEmpty());
}

void TestArtworkItem::showsLoadedImage()
{
    auto item = makeItem(makeContext(), "ok.png");
    // loading() is already true when makeItem returns, before any event loop turn.
    QVERIFY(item->loading());
    QCOMPARE(item->accessibilityIdentifier(), "artwork.loading");
    QTRY_VERIFY(item->loaded());
    QVERIFY(!item->loading());
    QCOMPARE(item->imageSize(), QSize(60, 90));
    QCOMPARE(item->accessibilityLabel(), "Изображение загружено");
    QCOMPARE(item->accessibilityIdentifier(), "artwork.loaded");
    // The bare file name was resolved under /uploads/ before it was requested.
    QCOMPARE(m_server->requests()[0].path, "/uploads/ok.png");
}

void TestArtworkItem::showsFailure()
{
    auto item = makeItem(makeContext(), "/uploads/missing.png");
    // The 404 answer drives the failed state and its badge symbol.
    QTRY_VERIFY(item->failed());
    QVERIFY(!item->loaded());
    QVERIFY(!item->loading());
    QCOMPARE(item->symbol(), "photo.badge.exclamationmark");
    QCOMPARE(item->accessibilityLabel(), "Изображение недоступно");
    QCOMPARE(item->accessibilityIdentifier(), "artwork.failed");
}

void TestArtworkItem::pathChangeDropsOldLoad()
{
    const auto context = makeContext();
    auto item = makeItem(context, "slow.png");
    // Waits until the held request has reached the server, so the path change has a live load to
    // drop.
    QTRY_COMPARE(m_server->waiting().size(), 1);
    item->setPath("other.png");
    QTRY_VERIFY(item->loaded());
    QCOMPARE(item->imageSize(), QSize(30, 30));
    // The old load was cancelled: its connection is gone and nothing of it can show.
    QTRY_VERIFY(m_server->requests()[0].connectionClosed);
    // Nothing of the dropped load remains running in the session.
    QVERIFY(settled(context->session()));
    // Checked again once the cancellation has gone through: nothing from slow.png may replace the
    // 30×30 picture.
    QCOMPARE(item->imageSize(), QSize(30, 30));
    QVERIFY(!item->failed());
}

void TestArtworkItem::secondItemUsesMemoryCache()
{
    auto context = makeContext();
    auto first = makeItem(context, "ok.png");
    QTRY_VERIFY(first->loaded());
    // Same context as the first item, so its decoded image cache already holds ok.png and the
    // server sees only one request.
    auto second = makeItem(context, "ok.png");
    QVERIFY(second->loaded()); // at once
    QCOMPARE(m_server->requests().size(), 1);
}

void TestArtworkItem::accessibilityOnlyWhenAsked()
{
    auto context = makeContext();
    auto item = makeItem(context, "");
    // The flag comes from the context: it is off by default and on for items made after the
    // context's flag is set.
    QVERIFY(!item->exposesAccessibility());
    context->setExposesAccessibility(true);
    auto exposed = makeItem(context, "");
    QVERIFY(exposed->exposesAccessibility());
}

void TestArtworkItem::accessibleItemOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("exposes");
    QTest::newRow("-testArtwork") << true;
    QTest::newRow("without") << false;
}

void TestArtworkItem::accessibleItemOnlyWhenAsked()
{
    // With "-testArtwork" an item over the artwork tells its state to accessibility, as it changes.
    QFETCH(bool, exposes);
    auto context = makeContext();
    context->setExposesAccessibility(exposes);
    // slow.png keeps the item loading, so the accessible child's first state is the loading one.
    ArtworkScene scene(context, "slow.png");
    QVERIFY(scene.artwork);
    const QList<QQuickItem *> children = scene.artwork->childItems();
    // When exposed, the artwork has exactly one child item carrying the accessible state, and none
    // otherwise.
    QCOMPARE(children.size(), exposes ? 1 : 0);
    if (!exposes)
        return;
    QQuickItem *over = children.constFirst();
    // The attached Accessible properties are read through QQmlProperty with the child's QML
    // context, which resolves their dotted names.
    const auto accessible = [over](const char *name) {
        return QQmlProperty(over, QString::fromLatin1(name), qmlContext(over)).read().toString();
    };
    // The accessible child covers the whole artwork.
    QCOMPARE(over->size(), scene.artwork->size());
    QCOMPARE(accessible("Accessible.name"), "Изображение загружается");
    QCOMPARE(accessible("Accessible.description"), "artwork.loading");
    // After the path change, the same child's attached values follow the new state without being
    // recreated.
    scene.artwork->setPath("ok.png");
    QTRY_VERIFY(scene.artwork->loaded());
    QCOMPARE(accessible("Accessible.name"), "Изображение загружено");
    QCOMPARE(accessible("Accessible.description"), "artwork.loaded");
}

void TestArtworkItem::imageRect_data()
{
    QTest::addColumn<QSizeF>("image");
    QTest::addColumn<QSizeF>("bounds");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QRectF>("expected");
    // Fill scales by max(100/400, 100/200) = 0.5 to 200×100 and centres it, so x = (100 − 200) / 2
    // = −50.
    QTest::newRow("fill crops wide image") << QSizeF(400, 200) << QSizeF(100, 100) << int(ArtworkItem::Fill) << QRectF(-50, 0, 200, 100);
    // Fit scales by min(0.25, 0.5) = 0.25 to 100×50 and centres it vertically: y = (100 − 50) / 2
    // = 25.
    QTest::newRow("fit bands wide image") << QSizeF(400, 200) << QSizeF(100, 100) << int(ArtworkItem::Fit) << QRectF(0, 25, 100, 50);
    // 150/20 = 7.5 = 225/30, so the small image is enlarged to exactly fill the bounds.
    QTest::newRow("fill enlarges small") << QSizeF(20, 30) << QSizeF(150, 225) << int(ArtworkItem::Fill) << QRectF(0, 0, 150, 225);
    // An empty image gives a null rect, whatever the bounds.
    QTest::newRow("nothing to draw") << QSizeF(0, 0) << QSizeF(150, 225) << int(ArtworkItem::Fill) << QRectF();
}

void TestArtworkItem::imageRect()
{
    QFETCH(QSizeF, image);
    QFETCH(QSizeF, bounds);
    QFETCH(int, mode);
    QFETCH(QRectF, expected);
    QCOMPARE(ArtworkItem::imageRect(image, bounds, ArtworkItem::ContentMode(mode)), expected);
}

void TestArtworkItem::paintsClippedImage()
{
    auto item = makeItem(makeContext(), "ok.png");
    QTRY_VERIFY(item->loaded());
    // A radius of half the side makes the clip a circle, so the canvas corner lies outside it.
    item->setSize({40, 40});
    item->setRadius(20);
    // The canvas starts fully transparent, so anything left unpainted reads alpha 0.
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // paint() is called directly, with no window, drawing the loaded 60×90 picture into the 40×40
    // canvas.
    item->paint(&painter);
    painter.end();
    QCOMPARE(canvas.pixelColor(20, 20), QColor(Qt::green));
    QCOMPARE(canvas.pixelColor(0, 0).alpha(), 0); // outside the circle
}

void TestArtworkItem::roundedPictureHoldsOnlyWhatShows_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRectF>("rect");
    // Shown smaller: scaled down to what shows.
    QTest::newRow("fill, smaller") << QSize(400, 600) << QSize(150, 225) << int(ArtworkItem::Fill) << QSize(150, 225)
                                   << QRectF(0, 0, 150, 225);
    // Fill scales 1280×540 by max(0.1875, 0.2407) to about 308×130; the picture keeps only the
    // 240×130 that shows.
    QTest::newRow("fill, cropped") << QSize(1280, 540) << QSize(240, 130) << int(ArtworkItem::Fill) << QSize(240, 130)
                                   << QRectF(0, 0, 240, 130);
    // Fit scales by min(150/400, 150/600) = 0.25 to 100×150, centred at x = (150 − 100) / 2 = 25.
    QTest::newRow("fit, smaller") << QSize(400, 600) << QSize(150, 150) << int(ArtworkItem::Fit) << QSize(100, 150)
                                  << QRectF(25, 0, 100, 150);
    // Shown larger: its own pixels, enlarged when drawn.
    QTest::newRow("fill, larger") << QSize(60, 90) << QSize(120, 180) << int(ArtworkItem::Fill) << QSize(60, 90)
                                  << QRectF(0, 0, 120, 180);
}

void TestArtworkItem::roundedPictureHoldsOnlyWhatShows()
{
    QFETCH(QSize, image);
    QFETCH(QSize, box);
    QFETCH(int, mode);
    QFETCH(QSize, picture);
    QFETCH(QRectF, rect);
    // The radius passed to rounded() here is 12; the picture's centre must still be the source
    // colour.
    const ArtworkItem::Picture made = ArtworkItem::rounded(TestImages::filled(image, Qt::green), box, 12,
                                                           ArtworkItem::ContentMode(mode));
    QCOMPARE(made.image.size(), picture);
    QCOMPARE(made.rect, rect);
    QCOMPARE(made.image.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::green));
    // In the Fill rows the rect starts at the box's origin, so the picture's (0, 0) pixel falls in
    // the rounded-off corner.
    if (mode == ArtworkItem::Fill)
        QCOMPARE(made.image.pixelColor(0, 0).alpha(), 0); // outside the rounded corner
}

void TestArtworkItem::decodesForItsSizeAndAgainWhenGrown()
{
    // The window is never shown; being parented into it is enough for the item's loading here.
    QQuickWindow window;
    window.resize(200, 200);
    auto item = std::make_unique<ArtworkItem>();
    auto *status = static_cast<QQmlParserStatus *>(item.get());
    status->classBegin();
    item->setContext(makeContext());
    item->setPath("large.png");
    // The size is set before completion, so the first load already decodes the 300×450 file for a
    // 60×90 box.
    item->setSize({60, 90});
    status->componentComplete();
    item->setParentItem(window.contentItem());
    QTRY_VERIFY(item->loaded());
    QCOMPARE(item->imageSize(), QSize(60, 90));
    // Smaller again: the picture covers it.
    item->setSize({30, 45});
    QVERIFY(item->loaded());
    QCOMPARE(item->imageSize(), QSize(60, 90));
    // Growing past the decoded picture's size makes the item load again, so loading() is true at
    // once.
    item->setSize({120, 180});
    // The smaller picture shows until the sharper one is in.
    QVERIFY(item->loading());
    QImage canvas(120, 180, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    item->paint(&painter);
    painter.end();
    // The centre is green while loading: the 60×90 picture is drawn enlarged into the 120×180
    // canvas.
    QCOMPARE(canvas.pixelColor(60, 90), QColor(Qt::green));
    // The new decode finally matches the 120×180 box.
    QTRY_COMPARE(item->imageSize(), QSize(120, 180));
    QVERIFY(!item->failed());
}

void TestArtworkItem::drawsRoundedTexture_data()
{
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<QColor>("corner");
    // With radius 20, the item's corners are cut away and the red window shows there.
    QTest::newRow("rounded") << 20.0 << QColor(Qt::red); // the window shows through
    QTest::newRow("square") << 0.0 << QColor(Qt::green);
}

void TestArtworkItem::drawsRoundedTexture()
{
    QFETCH(qreal, radius);
    QFETCH(QColor, corner);
    QQuickWindow window;
    window.setColor(Qt::red);
    window.resize(100, 100);
    auto item = makeItem(makeContext(), "ok.png");
    item->setParentItem(window.contentItem());
    // The item spans window pixels (10, 10) to (49, 69). Probes check its centre (30, 40), both
    // opposite corners, and a point right of it.
    item->setPosition({10, 10});
    item->setSize({40, 60});
    item->setRadius(radius);
    window.show();
    QTRY_VERIFY(item->loaded());
    const QImage frame = window.grabWindow();
    QCOMPARE(frame.pixelColor(30, 40), QColor(Qt::green));
    QCOMPARE(frame.pixelColor(10, 10), corner);
    QCOMPARE(frame.pixelColor(49, 69), corner);
    QCOMPARE(frame.pixelColor(60, 40), QColor(Qt::red)); // nothing beyond the item
}

void TestArtworkItem::swapsImageInWindow()
{
    QQuickWindow window;
    window.setColor(Qt::red);
    window.resize(100, 100);
    auto item = makeItem(makeContext(), "ok.png");
    item->setParentItem(window.contentItem());
    item->setSize({40, 40});
    item->setRadius(8);
    window.show();
    QTRY_VERIFY(item->loaded());
    // The grabbed window shows the green picture at the item's centre.
    QCOMPARE(window.grabWindow().pixelColor(20, 20), QColor(Qt::green));
    item->setPath("other.png");
    QTRY_VERIFY(item->loaded());
    QCOMPARE(item->imageSize(), QSize(30, 30));
    // After the swap the window shows the blue picture.
    QCOMPARE(window.grabWindow().pixelColor(20, 20), QColor(Qt::blue));
    // A path that fails leaves no picture behind.
    item->setPath("missing.png");
    QTRY_VERIFY(item->failed());
    // Red: the window shows through where the picture was, since a failed path leaves no picture.
    QCOMPARE(window.grabWindow().pixelColor(20, 20), QColor(Qt::red));
}

void TestArtworkItem::placeholderUntilImage()
{
    AppEnvironment environment; // outlives the engine's items
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of the provider, which serves the symbol images the QML asks for
    // by name.
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    environment.setArtwork(makeContext());
    AppEnvironment::install(engine, environment);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Mivora.UI\nArtwork { width: 60; height: 90; radius: 10 }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // The test uses it as a plain QQuickItem and reaches path and loaded only through QML
    // properties.
    auto *artwork = qobject_cast<QQuickItem *>(object.get());
    QQuickWindow window;
    window.setColor(Qt::red);
    window.resize(100, 100);
    artwork->setParentItem(window.contentItem());
    window.show();
    // (30, 8) lies on the item's top middle, inside it but away from its rounded corners and from
    // the middle where a spinner or symbol would sit.
    const QColor placeholder = window.grabWindow().pixelColor(30, 8);
    // The placeholder is opaque and not the window's red: it covers the item before any picture
    // comes.
    QVERIFY2(placeholder != QColor(Qt::red) && placeholder.alpha() == 255, qPrintable(placeholder.name()));
    artwork->setProperty("path", "ok.png");
    QTRY_VERIFY(artwork->property("loaded").toBool());
    QCOMPARE(window.grabWindow().pixelColor(30, 8), QColor(Qt::green));
    // An empty path drops the picture, and the placeholder returns in the very same colour.
    artwork->setProperty("path", "");
    QTRY_VERIFY(!artwork->property("loaded").toBool());
    QCOMPARE(window.grabWindow().pixelColor(30, 8), placeholder);
}

void TestArtworkItem::spinnerWhileLoading()
{
    ArtworkScene scene(makeContext(), "slow.png");
    QVERIFY(scene.artwork);
    QVERIFY(scene.artwork->loading());
    QVERIFY(scene.artwork->spinnerRunning());
    const QImage frame = scene.window.grabWindow();
    // The rounded placeholder, the mint spinner in its middle, and no symbol.
    const QColor placeholder = frame.pixelColor(kX + 30, kY + 3);
    QVERIFY2(placeholder != QColor(Qt::red) && placeholder.alpha() == 255, qPrintable(placeholder.name()));
    // The item's own corner stays red because of the radius of 10.
    QCOMPARE(frame.pixelColor(kX, kY), QColor(Qt::red));
    // The spinner's picture changes with time, and its circles are thin in some of its frames:
    // whichever frame this is, a frame with mint in it comes.
    QImage spinning = frame;
    // The comma expression grabs a new frame on each retry before testing it, so `spinning` holds
    // the frame that showed mint.
    QTRY_VERIFY((spinning = scene.window.grabWindow(), middlePixels(spinning, isMint) > 0));
    // The same frame has no symbol ink: while loading, the spinner shows in place of a symbol.
    QCOMPARE(middlePixels(spinning, isInk), 0);
}

void TestArtworkItem::symbolWhenNothingLoads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("failed") << "missing.png" << "photo.badge.exclamationmark";
    QTest::newRow("no picture") << "" << "sparkles.tv";
}

void TestArtworkItem::symbolWhenNothingLoads()
{
    QFETCH(QString, path);
    QFETCH(QString, symbol);
    ArtworkScene scene(makeContext(), path);
    QVERIFY(scene.artwork);
    // Waits for loading to end: the failure row needs the 404 answer, while an empty path never
    // loads at all.
    QTRY_VERIFY(!scene.artwork->loading());
    QCOMPARE(scene.artwork->symbol(), symbol);
    QVERIFY(!scene.artwork->spinnerRunning());
    const QImage frame = scene.window.grabWindow();
    // The placeholder still covers the item's top.
    QVERIFY(frame.pixelColor(kX + 30, kY + 3) != QColor(Qt::red));
    // The middle shows symbol ink and no spinner mint.
    QVERIFY(middlePixels(frame, isInk) > 0);
    QCOMPARE(middlePixels(frame, isMint), 0);

    // Neither shows over a picture.
    scene.artwork->setPath("ok.png");
    QTRY_VERIFY(scene.artwork->loaded());
    const QImage loaded = scene.window.grabWindow();
    // (kX + 30, kY + 45) is the item's centre, green once the picture is in.
    QCOMPARE(loaded.pixelColor(kX + 30, kY + 45), QColor(Qt::green));
    QCOMPARE(middlePixels(loaded, isInk), 0);
    QCOMPARE(middlePixels(loaded, isMint), 0);
}

// The failure's symbol is a photo with a round badge at its top right; the badge's "!" shows the
// placeholder through it, as the space around the badge does.
void TestArtworkItem::failureBadgeKeepsItsMark()
{
    ArtworkScene scene(makeContext(), "missing.png");
    QVERIFY(scene.artwork);
    QTRY_VERIFY(scene.artwork->failed());
    const QImage frame = scene.window.grabWindow();
    // The symbol, 24 points, in the artwork's middle; its badge is centred at (19, 6) of its 24
    // with a radius of 4.6, the "!" standing in the badge's middle column.
    const QPointF badge = QPointF(kX + 18, kY + 33) + QPointF(19, 6);
    // The placeholder's red is read at the item's left edge, on a row through the badge.
    const int placeholder = frame.pixelColor(kX + 4, kY + 38).red();
    QList<int> disc;
    // The condition dx² + dy² ≤ 9 keeps the 29 of the 49 offsets that lie within 3 pixels of the
    // badge centre.
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            if (dx * dx + dy * dy <= 9)
                disc << frame.pixelColor((badge + QPointF(dx, dy)).toPoint()).red();
        }
    }
    // The reddest pixel of the disc stands for the badge's ink, which must stand more than 30
    // above the placeholder.
    const int ink = *std::max_element(disc.cbegin(), disc.cend());
    QVERIFY2(ink - placeholder > 30, qPrintable(QStringLiteral("ink %1 on %2").arg(ink).arg(placeholder)));
    // The "!" is thinner than a pixel of this size: its pixels lie nearer the placeholder than the ink.
    const auto clear = std::count_if(disc.cbegin(), disc.cend(), [&](int red) { return red - placeholder < (ink - placeholder) / 2; });
    QVERIFY2(clear >= 4, qPrintable(QStringLiteral("%1 of %2 pixels clear").arg(clear).arg(disc.size())));
}

void TestArtworkItem::spinnerRunsOnlyWhileLoadingAndVisible()
{
    ArtworkScene scene(makeContext(), "slow.png");
    QVERIFY(scene.artwork);
    // Waits until the held request has arrived, so the load is surely in progress.
    QTRY_COMPARE(m_server->waiting().size(), 1);
    QVERIFY(scene.artwork->spinnerRunning());
    // Hiding the item stops the spinner while the load itself goes on.
    scene.artwork->setVisible(false);
    QVERIFY(scene.artwork->loading());
    QVERIFY(!scene.artwork->spinnerRunning());
    scene.artwork->setVisible(true);
    QVERIFY(scene.artwork->spinnerRunning());
    // Out of its window it stops too.
    scene.artwork->setParentItem(nullptr);
    QVERIFY(!scene.artwork->spinnerRunning());
    scene.artwork->setParentItem(scene.window.contentItem());
    QVERIFY(scene.artwork->spinnerRunning());
    scene.artwork->setPath("ok.png");
    QTRY_VERIFY(scene.artwork->loaded());
    // A finished load stops the spinner.
    QVERIFY(!scene.artwork->spinnerRunning());

    // An item of no engine has no palette: it draws only its picture, and spins nothing.
    auto bare = makeItem(makeContext(), "slow.png");
    // Even inside a window and while loading, this item, made without the engine's palette, spins
    // nothing.
    bare->setParentItem(scene.window.contentItem());
    QVERIFY(bare->loading());
    QVERIFY(!bare->spinnerRunning());
}

void TestArtworkItem::placeholderFollowsMode()
{
    ArtworkScene scene(makeContext(), "missing.png");
    QVERIFY(scene.artwork);
    QTRY_VERIFY(scene.artwork->failed());
    const QColor dark = scene.window.grabWindow().pixelColor(kX + 30, kY + 3);
    // The placeholder starts dark.
    QVERIFY2(dark.lightness() < 80, qPrintable(dark.name()));
    // Switches the engine's palette to light; the frame grabbed next must show a light
    // placeholder.
    QVERIFY(setDark(&scene.engine, false));
    const QImage frame = scene.window.grabWindow();
    const QColor light = frame.pixelColor(kX + 30, kY + 3);
    QVERIFY2(light.lightness() > 200, qPrintable(light.name()));
    // The symbol's ink is dark on the light placeholder.
    const int ink = middlePixels(frame, [](const QColor &pixel, const QColor &placeholder) {
        return placeholder.red() - pixel.red() > 12;
    });
    QVERIFY(ink > 0);
    QVERIFY(setDark(&scene.engine, true));
    // Switching back to dark restores the exact earlier colour.
    QCOMPARE(scene.window.grabWindow().pixelColor(kX + 30, kY + 3), dark);
}

void TestArtworkItem::windowSharesDecorations()
{
    // Two loading artworks of one size show one placeholder and one spinner texture; the window's
    // textures go with the last artwork that shows them.
    ArtworkScene scene(makeContext(), "slow.png");
    QVERIFY(scene.artwork);
    QQmlComponent component(&scene.engine);
    component.setData("import QtQuick\nimport Mivora.UI\nArtwork { width: 60; height: 90; radius: 10 }", QUrl());
    std::unique_ptr<QObject> second(component.createWithInitialProperties({{"path", "slow.png"}}));
    auto *other = qobject_cast<ArtworkItem *>(second.get());
    QVERIFY(other);
    other->setParentItem(scene.window.contentItem());
    // Places the second artwork 2 pixels right of the first one's right edge.
    other->setX(kX + 62);
    QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    QVERIFY(other->spinnerRunning() && scene.artwork->spinnerRunning());
    // Each grab renders a frame before the textures are counted.
    QVERIFY(!scene.window.grabWindow().isNull());
    // Two textures in all: one placeholder and one spinner, shared by both items of the same size.
    QCOMPARE(WindowTextures::of(&scene.window)->count(), 2);

    // Resized, the second shows a placeholder and a spinner of its own; back, they share again.
    other->setSize({40, 60});
    QVERIFY(!scene.window.grabWindow().isNull());
    // At 40×60 the second item needs its own placeholder and spinner, making four.
    QCOMPARE(WindowTextures::of(&scene.window)->count(), 4);
    other->setSize({60, 90});
    QVERIFY(!scene.window.grabWindow().isNull());
    // Back at 60×90, the two items share one pair again.
    QCOMPARE(WindowTextures::of(&scene.window)->count(), 2);

    // With both items destroyed, the next render leaves the window with no textures.
    second.reset();
    scene.object.reset();
    QVERIFY(!scene.window.grabWindow().isNull());
    QCOMPARE(WindowTextures::of(&scene.window)->count(), 0);
}

void TestArtworkItem::contextFromEngine()
{
    AppEnvironment environment; // outlives the engine's items
    QQmlEngine engine;
    new QObject(&engine); // the engine has children of its own: only the environment gives the context
    // Before install, the engine's environment has no artwork context.
    QVERIFY(!AppEnvironment::of(engine).artwork());
    auto context = makeContext();
    context->setExposesAccessibility(true);
    environment.setArtwork(context);
    AppEnvironment::install(engine, environment);
    QCOMPARE(AppEnvironment::of(engine).artwork(), context);
    QQmlComponent component(&engine);
    // The item is made directly in QML, with Fit given as an enum value. Its context comes only
    // from the installed environment.
    component.setData("import Mivora.UI\nArtworkItem { path: \"ok.png\"; contentMode: ArtworkItem.Fit }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *item = qobject_cast<ArtworkItem *>(object.get());
    QVERIFY(item);
    QCOMPARE(item->contentMode(), ArtworkItem::Fit);
    // Exposure follows the installed context's flag, which was set before install.
    QVERIFY(item->exposesAccessibility());
    QTRY_VERIFY(item->loaded());
}

// QTEST_MAIN creates a GUI application, which the windows in these tests need.
QTEST_MAIN(TestArtworkItem)
#include "tst_ArtworkItem.moc"
