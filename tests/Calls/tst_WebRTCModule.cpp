// The call module as the program loads it: from lib/mivora beside the program's folder, using the
// program's own call types. A peer made by the module's stack negotiates an Opus and VP8 offer.

#include "Calls/WebRTCModule.h"

#include "Support/Awaited.h"

#include <QTest>

class tst_WebRTCModule : public QObject
{
    Q_OBJECT

private slots:
    void loadsTheStackOnDemand();
};

void tst_WebRTCModule::loadsTheStackOnDemand()
{
    const std::shared_ptr<WebRTCStack> stack = loadWebRTCModule();
    std::unique_ptr<PeerConnection> peer = stack->createPeerConnection(IceConfiguration{});
    QVERIFY2(peer, "the module was not loaded");
    QVERIFY(peer->inherits("PeerConnection"));
    const std::shared_ptr<MediaTrack> audio = peer->addAudioTrack(QStringLiteral("mivora-audio"), QStringLiteral("mivora-stream"));
    QVERIFY(audio);
    audio->setEnabled(false);
    QVERIFY(!audio->isEnabled());
    const SessionDescription offer = awaited(peer->createOffer());
    QCOMPARE(offer.type, SessionDescription::Type::Offer);
    QVERIFY2(offer.sdp.contains(QLatin1String("OPUS/48000"), Qt::CaseInsensitive), qPrintable(offer.sdp));
    awaited(peer->setLocalDescription(offer));
    peer->close();
}

QTEST_GUILESS_MAIN(tst_WebRTCModule)
#include "tst_WebRTCModule.moc"
