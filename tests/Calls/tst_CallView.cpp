// The call screen in a window: what it shows for audio and video calls, errors and the end,
// what its buttons do, and that it ends the call when it goes. The scripted stack drives it; the
// last test makes a real call (test sources, loopback) and saves the screen with both videos.

#include "Calls/CallController.h"
#include "Calls/Gst/GstWebRTCStack.h"
#include "Calls/View/CallEnvironment.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"
#include "UI/Screens/AppEnvironment.h"

#include "InProcessStandin.h"
#include "Support/Awaited.h"
#include "Support/ManualClock.h"
#include "Support/OraPalette.h"
#include "Support/MemoryKeychain.h"
#include "Support/ScriptedWebRTCStack.h"
#include "Support/StoreFixture.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// These statically linked QML plugins must be imported so that "import Mivora.Calls" in the inline
// component below resolves.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_CallsPlugin)

using namespace std::chrono_literals;

namespace {

// A 64x48 dark-cyan picture. remoteVideoFollowsTheTrack looks for this colour at the centre of the
// remote view.
QImage frame()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// A remote track that tells how many receivers its frames have.
class WatchedTrack : public VideoTrack
{
public:
    using VideoTrack::VideoTrack;
    // QObject::receivers is protected, so this subclass exposes it. It counts the connections to
    // frameChanged and shows whether a view is still attached to the track.
    int listeners() const { return receivers(SIGNAL(frameChanged())); }
};

// Hosts one CallView in a 390x844 window and offers lookups, clicks and visibility checks by
// object name.
struct ScreenView
{
    // Outlives the engine and its screen.
    AppEnvironment environment;
    // Members are destroyed in reverse order, so the engine goes before the environment it was
    // given.
    std::unique_ptr<QQmlEngine> engine = std::make_unique<QQmlEngine>();
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    // A QPointer turns null if the item is deleted elsewhere, so the destructor's delete never
    // touches a freed item.
    QPointer<QQuickItem> screen;
    QString error;

    // The call environment must be set on the environment before install, and the route is passed
    // as an initial property so it is already set when CallView completes. Returns false with the
    // component's errors in error if no item comes out.
    bool start(CallEnvironment &calls, const CallRoute &route)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
        environment.setCalls(&calls);
        AppEnvironment::install(*engine, environment);
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Mivora.Calls\nCallView { anchors.fill: parent }",
                          QUrl(QStringLiteral("qrc:/CallViewTest.qml")));
        QObject *object = component.createWithInitialProperties({{QStringLiteral("route"), QVariant::fromValue(route)}});
        screen = qobject_cast<QQuickItem *>(object);
        if (!screen) {
            error = component.errorString();
            return false;
        }
        // Tests rely on this size: the remote video is 390 wide and the preview ends 24 from the
        // right edge.
        window->resize(390, 844);
        screen->setParentItem(window->contentItem());
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    // The screen goes first, while the window still exists. Deleting it also takes the screen's
    // controller with it, as closingTheScreenEndsTheCall checks.
    ~ScreenView()
    {
        delete screen;
        window.reset();
    }

    CallController *model() const { return screen->property("model").value<CallController *>(); }
    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    // The window is grabbed first so the scene is rendered before visibility is read.
    bool shows(const QString &name) const
    {
        window->grabWindow();
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // Clicks the centre of the named item in scene coordinates. A missing item fails the test and
    // returns before any click.
    void click(const QString &name) const
    {
        window->grabWindow();
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    // An empty string means no item has that name.
    QString symbol(const QString &button) const
    {
        QQuickItem *found = item(button);
        return found ? found->property("symbol").toString() : QString();
    }
};

} // namespace

class tst_CallView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void audioCallShowsThreeButtonsAndNoPreview();
    void videoCallShowsThePreviewAndTheLoudspeaker();
    void remoteVideoFollowsTheTrack();
    void buttonsFlipTheSwitches();
    void switchesReadInBothModes_data();
    void switchesReadInBothModes();
    void missingMicrophoneIsANotice();
    void hangUpEndsAndCloses();
    void errorAndEndShowTheCloseButton();
    void closingTheScreenEndsTheCall();
    void screenshotOfARealVideoCall();

private:
    void routes();

    // Every test gets its own fixture, store, clock and stack from init, and cleanup drops them
    // again.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<ManualClock> m_clock;
    std::shared_ptr<ScriptedWebRTCStack> m_stack;
    std::unique_ptr<CallEnvironment> m_environment;
    // The body that the fake service returns for call 41. Tests replace it to change the status
    // the controller polls. It is reset in init because tests run one after another on the same
    // object.
    QByteArray m_state = R"({"call":{"status":"ringing"}})";
};

void tst_CallView::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // The store is signed in as user 7 with token-a, so every call in these tests comes from user
    // 7.
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    m_clock = std::make_unique<ManualClock>();
    m_stack = std::make_shared<ScriptedWebRTCStack>();
    // The factory copies the shared pointer, so each call screen gets the same scripted stack that
    // the test inspects. The manual clock means timed polling moves on only when a test advances
    // it.
    m_environment = std::make_unique<CallEnvironment>(m_store.get(), [stack = m_stack] { return stack; }, *m_clock);
    m_state = R"({"call":{"status":"ringing"}})";
    routes();
}

void tst_CallView::cleanup()
{
    // The environment holds the store pointer and the clock reference, so it is released before
    // either of them.
    m_environment.reset();
    m_stack.reset();
    m_store.reset();
    m_clock.reset();
    m_fx.reset();
}

void tst_CallView::routes()
{
    auto &server = m_fx->server;
    server.route("POST", "/api/v1/mobile/calls/start", TestServer::json(200, envelope(R"({"call_id":41})")));
    // The lambda reads m_state on each request, so a change takes effect at the next poll.
    server.route("GET", "/api/v1/mobile/calls/41", [this](const auto &exchange) { TestServer::json(200, envelope(m_state))(exchange); });
    server.route("GET", "/api/v1/mobile/calls/41/signals", TestServer::json(200, envelope(R"({"items":[]})")));
    server.route("POST", "/api/v1/mobile/calls/41/end", TestServer::json(200, envelope("{}")));
}

void tst_CallView::audioCallShowsThreeButtonsAndNoPreview()
{
    ScreenView view;
    // The name has markup in it; the next checks show it verbatim, as plain text.
    QVERIFY2(view.start(*m_environment, CallRoute(9, QStringLiteral("<b>Лиса</b>"), false)), qPrintable(view.error));
    QTRY_COMPARE(view.model()->status(), QStringLiteral("Звоним…"));
    QCOMPARE(view.item("call-name")->property("text").toString(), QStringLiteral("<b>Лиса</b>"));
    QCOMPARE(view.item("call-name")->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(view.item("call-status")->property("text").toString(), QStringLiteral("Звоним…"));
    QVERIFY(view.shows("call-microphone"));
    QVERIFY(view.shows("call-speaker"));
    QVERIFY(!view.shows("call-camera"));
    QVERIFY(view.shows("call-hang-up"));
    QVERIFY(!view.shows("local-video"));
    QVERIFY(!view.shows("remote-video"));
    QVERIFY(!view.shows("call-error"));
    QVERIFY(!view.shows("call-notice"));
    QVERIFY(!view.shows("call-close"));
    QVERIFY(view.item("call-microphone")->isEnabled());
    // An audio call starts with the loudspeaker off (speaker.fill), while a video call starts with
    // it on (speaker.wave.3.fill).
    QCOMPARE(view.symbol("call-speaker"), QStringLiteral("speaker.fill"));
    QCOMPARE(view.item("call-hang-up")->property("label").toString(), QStringLiteral("Завершить"));
}

void tst_CallView::videoCallShowsThePreviewAndTheLoudspeaker()
{
    ScreenView view;
    QVERIFY2(view.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), true)), qPrintable(view.error));
    QTRY_VERIFY(view.model()->localVideo());
    QVERIFY(view.shows("call-camera"));
    QCOMPARE(view.symbol("call-speaker"), QStringLiteral("speaker.wave.3.fill"));
    QCOMPARE(view.symbol("call-camera"), QStringLiteral("video.fill"));
    QQuickItem *preview = view.item("local-video");
    QCOMPARE(preview->property("track").value<QObject *>(), view.model()->localVideo().get());
    QVERIFY(preview->property("mirrored").toBool());
    QCOMPARE(preview->property("radius").toReal(), 22.0);
    QVERIFY(view.shows("local-video"));
    QCOMPARE(preview->width(), 110.0);
    QCOMPARE(preview->height(), 155.0);
    // At the bottom trailing edge, above the buttons.
    view.window->grabWindow();
    // The bottom-right corner of the preview sits at x = 390 - 24 = 366, so it is 24 from the
    // right edge and above the hang-up button's top.
    const QPointF corner = preview->mapToScene(QPointF(preview->width(), preview->height()));
    QCOMPARE(corner.x(), 390.0 - 24);
    QVERIFY(corner.y() < view.item("call-hang-up")->mapToScene(QPointF()).y());
    QVERIFY(!view.item("remote-video")->property("mirrored").toBool());
    // A frame of the camera reaches the screen.
    view.model()->localVideo()->present(frame());
    // "showing" turns true only once a frame has arrived.
    QTRY_VERIFY(preview->property("showing").toBool());
}

void tst_CallView::remoteVideoFollowsTheTrack()
{
    ScreenView view;
    QVERIFY(view.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), true)));
    QTRY_VERIFY(m_stack->peer);
    QTRY_VERIFY(view.model()->localVideo());
    QVERIFY(!view.shows("remote-video"));
    auto first = std::make_shared<WatchedTrack>(QStringLiteral("v1"));
    auto second = std::make_shared<WatchedTrack>(QStringLiteral("v2"));
    // The number of connections before any view has the track; the later checks compare against
    // this number.
    const int unwatched = first->listeners();
    emit m_stack->peer->remoteTrackAdded(first);
    QQuickItem *remote = view.item("remote-video");
    QVERIFY(view.shows("remote-video"));
    QCOMPARE(remote->property("track").value<QObject *>(), first.get());
    QCOMPARE(remote->width(), 390.0);
    QVERIFY(first->listeners() > unwatched);
    emit m_stack->peer->remoteTrackAdded(second);
    QCOMPARE(remote->property("track").value<QObject *>(), second.get());
    // The view has left the old track: nothing of it listens to its frames any more.
    QCOMPARE(first->listeners(), unwatched);
    QVERIFY(second->listeners() > unwatched);
    second->present(frame());
    QTRY_VERIFY(remote->property("showing").toBool());
    // A frame of the old track does not reach the screen: it still shows the new track's picture.
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    first->present(red);
    // The red frame of the old track must not appear: the centre still shows the dark cyan from
    // second's frame(). Grabs are in device pixels, so the logical point is scaled by
    // devicePixelRatio.
    const QImage shown = view.window->grabWindow();
    const QPoint middle = remote->mapToScene(QPointF(remote->width() / 2, remote->height() / 2)).toPoint();
    QCOMPARE(shown.pixelColor(middle * shown.devicePixelRatio()), QColor(Qt::darkCyan));
    // The new track's next frame is drawn.
    QImage green(64, 48, QImage::Format_RGB32);
    green.fill(Qt::green);
    second->present(green);
    const QImage next = view.window->grabWindow();
    QCOMPARE(next.pixelColor(middle * next.devicePixelRatio()), QColor(Qt::green));
    // The call's end takes the track away, and the view lets go of it too.
    view.model()->finish();
    QVERIFY(!remote->property("track").value<QObject *>());
    QCOMPARE(second->listeners(), unwatched);
}

void tst_CallView::buttonsFlipTheSwitches()
{
    ScreenView view;
    QVERIFY(view.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), true)));
    QTRY_VERIFY(view.model()->localVideo());
    view.click("call-microphone");
    QVERIFY(view.model()->muted());
    QCOMPARE(view.symbol("call-microphone"), QStringLiteral("mic.slash.fill"));
    view.click("call-camera");
    QVERIFY(!view.model()->cameraEnabled());
    QCOMPARE(view.symbol("call-camera"), QStringLiteral("video.slash.fill"));
    view.click("call-speaker");
    QVERIFY(!view.model()->speaker());
    QCOMPARE(view.symbol("call-speaker"), QStringLiteral("speaker.fill"));
    // The scripted stack logs the loudspeaker switch, so the button reached the audio route and
    // not only the model.
    QCOMPARE(m_stack->log.last(), QStringLiteral("loudspeaker off"));
}

void tst_CallView::switchesReadInBothModes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("button");
    // Two modes times two buttons gives four rows.
    for (const bool dark : {true, false}) {
        for (const char *button : {"call-microphone", "call-speaker"})
            QTest::addRow("%s %s", dark ? "dark" : "light", button) << dark << QString::fromLatin1(button);
    }
}

void tst_CallView::switchesReadInBothModes()
{
    // On screen, a switch's icon stands out from its fill in either mode, and pressed it shows
    // another fill (muted, loudspeaker on).
    QFETCH(bool, dark);
    QFETCH(QString, button);
    ScreenView view;
    QVERIFY2(view.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), false)), qPrintable(view.error));
    // The mode is switched after the screen exists, so the colours are read after a theme change.
    QVERIFY(setDark(view.engine.get(), dark));
    QTRY_COMPARE(view.model()->status(), QStringLiteral("Звоним…"));
    // The fill just inside the circle's top, and the pixel of the icon that differs most from it.
    const auto shades = [&view, &button] {
        const QImage shot = view.window->grabWindow();
        const qreal scale = shot.width() / qreal(view.window->width());
        QQuickItem *target = view.item(button);
        const QRectF area = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        const QColor fill = shot.pixelColor((QPointF(area.center().x(), area.top() + 6) * scale).toPoint());
        QColor icon = fill;
        for (qreal y = area.center().y() - 13; y <= area.center().y() + 13; y += 1) {
            for (qreal x = area.center().x() - 13; x <= area.center().x() + 13; x += 1) {
                const QColor shade = shot.pixelColor((QPointF(x, y) * scale).toPoint());
                if (contrast(shade, fill) > contrast(icon, fill))
                    icon = shade;
            }
        }
        return std::pair(fill, icon);
    };
    const auto [fill, icon] = shades();
    QVERIFY2(contrast(icon, fill) >= 4.5, qPrintable(icon.name() + u' ' + fill.name()));

    view.click(button);
    // Toggled means muted for the microphone and loudspeaker on for the speaker.
    QTRY_VERIFY(button == u"call-microphone" ? view.model()->muted() : view.model()->speaker());
    const auto [toggledFill, toggledIcon] = shades();
    QVERIFY2(contrast(toggledIcon, toggledFill) >= 4.5, qPrintable(toggledIcon.name() + u' ' + toggledFill.name()));
    // The pressed fill must also differ from the resting fill by a ratio of at least 3, so the two
    // states can be told apart.
    QVERIFY2(contrast(toggledFill, fill) >= 3, qPrintable(toggledFill.name() + u' ' + fill.name()));
}

void tst_CallView::missingMicrophoneIsANotice()
{
    // The stack reports no microphone device, which is different from a refused permission in
    // errorAndEndShowTheCloseButton.
    m_stack->microphoneMissing = true;
    ScreenView view;
    QVERIFY(view.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), true)));
    QTRY_COMPARE(view.model()->status(), QStringLiteral("Звоним…"));
    // The call goes on: a notice, no error, and the microphone switch off and disabled.
    QVERIFY(view.shows("call-notice"));
    QCOMPARE(view.item("call-notice")->property("text").toString(), QStringLiteral("Микрофон недоступен."));
    QCOMPARE(view.item("call-notice")->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(!view.shows("call-error"));
    QVERIFY(!view.shows("call-close"));
    QVERIFY(view.shows("call-microphone"));
    QVERIFY(!view.item("call-microphone")->isEnabled());
    QCOMPARE(view.symbol("call-microphone"), QStringLiteral("mic.fill"));
    // The button is disabled, so the click changes neither the mute state nor the icon.
    view.click("call-microphone");
    QVERIFY(!view.model()->muted());
    QCOMPARE(view.symbol("call-microphone"), QStringLiteral("mic.fill"));
    // The other switches work as in any call.
    QVERIFY(view.item("call-camera")->isEnabled());
    view.click("call-camera");
    QVERIFY(!view.model()->cameraEnabled());
}

void tst_CallView::hangUpEndsAndCloses()
{
    ScreenView view;
    QVERIFY(view.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), false)));
    QTRY_COMPARE(view.model()->callID(), 41);
    // The spy is attached before the click so that the emission is caught.
    QSignalSpy close(view.screen.data(), SIGNAL(closeRequested()));
    view.click("call-hang-up");
    QCOMPARE(close.count(), 1);
    QVERIFY(view.model()->ended());
    // Exactly one end request reaches the service for call 41.
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/calls/41/end")).size(), 1);
}

void tst_CallView::errorAndEndShowTheCloseButton()
{
    // A refused microphone ends the call with an error before it starts.
    m_stack->microphone = false;
    ScreenView view;
    QVERIFY(view.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), false)));
    QTRY_VERIFY(view.model()->ended());
    QVERIFY(view.shows("call-error"));
    QCOMPARE(view.item("call-error")->property("text").toString(), QStringLiteral("Разрешите доступ к микрофону в настройках системы."));
    QCOMPARE(view.item("call-error")->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(view.item("call-status")->property("text").toString(), QStringLiteral("Звонок прерван"));
    QVERIFY(view.shows("call-close"));
    QVERIFY(view.shows("call-hang-up")); // the control row stays
    QSignalSpy close(view.screen.data(), SIGNAL(closeRequested()));
    view.click("call-close");
    QCOMPARE(close.count(), 1);

    // A final state from the service shows the close button without an error.
    m_stack->microphone = true;
    ScreenView other;
    QVERIFY(other.start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), false)));
    QTRY_COMPARE(other.model()->callID(), 41);
    m_state = R"({"call":{"status":"rejected"}})";
    // The first round may already read it; otherwise the next one does.
    QTRY_VERIFY(m_clock->pendingAlarms() > 0 || other.model()->ended());
    m_clock->advance(1s);
    QTRY_VERIFY(other.shows("call-close"));
    QVERIFY(!other.shows("call-error"));
    QCOMPARE(other.item("call-status")->property("text").toString(), QStringLiteral("Звонок завершён"));
}

void tst_CallView::closingTheScreenEndsTheCall()
{
    auto view = std::make_unique<ScreenView>();
    QVERIFY(view->start(*m_environment, CallRoute(9, QStringLiteral("Лиса"), true)));
    QTRY_COMPARE(view->model()->callID(), 41);
    QPointer<CallController> model = view->model();
    // Destroying the view deletes the screen. Ending the call then sends one end request and
    // closes the peer.
    view.reset();
    QVERIFY(model.isNull()); // the controller went with its screen
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/calls/41/end")).size(), 1);
    QVERIFY(m_stack->peerLog.contains("close"));
}

void tst_CallView::screenshotOfARealVideoCall()
{
    InProcessStandin standin(TestPaths::build(QStringLiteral("calls/standin-data")));
    QVERIFY2(standin.error().isEmpty(), qPrintable(standin.error()));
    auto session = std::make_shared<ServiceSession>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(standin.certificateFile()));
    session->setSslConfiguration(ssl);
    QTemporaryDir home;
    const auto store = [&](const QString &login) {
        auto made = std::make_unique<ExposedStore>(APIClient(APIConfiguration{standin.baseURL(), standin.apiKey()}, session),
                                                   std::make_shared<MemoryKeychain>(), home.filePath(login));
        made->setSession(AccountSession{standin.token(login), standin.user(login)});
        return made;
    };
    // Each side uses test sources over loopback only, with audio sent to a synced fakesink. The
    // pattern sets the picture that side sends.
    const auto stack = [](const QString &pattern) {
        GstWebRTCStack::Options options;
        options.testSources = true;
        options.loopbackOnly = true;
        options.audioSink = QStringLiteral("fakesink sync=true");
        options.testPattern = pattern;
        return std::make_shared<GstWebRTCStack>(options);
    };
    auto callerStore = store(QStringLiteral("demo"));
    auto calleeStore = store(QStringLiteral("lisenok"));
    // The caller is driven through a screen, while the callee is a bare controller without any
    // view.
    CallEnvironment callerCalls(callerStore.get(), [s = stack(QStringLiteral("pinwheel"))] { return s; });
    CallController callee(stack(QStringLiteral("smpte")));

    ScreenView view;
    QVERIFY(view.start(callerCalls, CallRoute(calleeStore->userID(), QStringLiteral("lisenok"), true)));
    std::optional<Record> incoming;
    // Polls the callee's incoming call for up to 10 s until an id of 1 or more appears. The extra
    // parentheses stop the commas inside the lambda from splitting the macro's arguments.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        const JSONValue data = awaited(calleeStore->request(QStringLiteral("mobile/calls/incoming"), {}, "GET", std::nullopt, true));
        const JSONValue &call = data[QStringLiteral("call")];
        if (call[QStringLiteral("id")].integer() >= 1)
            incoming = Record{call[QStringLiteral("id")].integer(), call};
        return incoming.has_value();
    }()), 10000);
    callee.begin(CallRoute::answering(*incoming), calleeStore.get());
    // The timeouts are long because this is a real connection and real media.
    QTRY_VERIFY_WITH_TIMEOUT(view.model()->connected(), 30000);
    // More than 10 remote frames must have been shown before the screenshot is taken.
    QTRY_VERIFY_WITH_TIMEOUT(view.model()->remoteVideo() && view.model()->remoteVideo()->framesShown() > 10, 20000);
    QTRY_VERIFY(view.item("remote-video")->property("showing").toBool());
    QTRY_VERIFY(view.item("local-video")->property("showing").toBool());

    const QImage image = view.window->grabWindow();
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/call.png")), "PNG"));
    // The other side's test picture fills the screen: colour bars, not the plain background.
    QVERIFY(image.pixelColor(image.width() / 4, image.height() / 3) != image.pixelColor(image.width() * 3 / 4, image.height() / 3));
    view.click("call-hang-up");
    // Hanging up on the caller's side must end the callee's controller within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(callee.ended(), 10000);
}

QTEST_MAIN(tst_CallView)
#include "tst_CallView.moc"
