#include "Calls/WebRTCModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QtDebug>

namespace {

// Without the module a call cannot be made; the screen says so ("Не удалось создать звонок.").
class UnavailableWebRTCStack : public WebRTCStack
{
public:
    QCoro::Task<MicrophoneAccess> requestMicrophoneAccess() override { co_return MicrophoneAccess::Granted; }
    QCoro::Task<bool> requestCameraAccess() override { co_return true; }
    void activateAudio(bool) override {}
    void setLoudspeaker(bool) override {}
    void deactivateAudio() override {}
    std::unique_ptr<PeerConnection> createPeerConnection(const IceConfiguration &) override { return nullptr; }
    QList<CameraDevice> captureDevices() override { return {}; }
};

} // namespace

std::shared_ptr<WebRTCStack> loadWebRTCModule()
{
    const QDir top(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    for (const QString &folder : QStringLiteral(MIVORA_WEBRTC_MODULE_DIRS).split(u':', Qt::SkipEmptyParts)) {
        QLibrary module(top.filePath(folder + QStringLiteral("/mivora-webrtc")));
        // Stays loaded for the life of the process: its stack and peers live on until exit.
        if (!module.load())
            continue;
        if (auto make = reinterpret_cast<MakeWebRTCStack>(module.resolve(kMakeWebRTCStack)))
            return std::shared_ptr<WebRTCStack>(make());
    }
    qWarning("calls: the call module (libmivora-webrtc.so) was not found");
    return std::make_shared<UnavailableWebRTCStack>();
}
