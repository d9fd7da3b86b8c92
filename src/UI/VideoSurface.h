#pragma once

// VideoSurface: the picture of a player engine in Qt Quick, with the state our own controls
// show. It never owns the engine (a playback controller's); it only draws it and, for the
// controls, plays, pauses and seeks it.
//
//   VideoSurface { anchors.fill: parent; player: controller.player }   // letterboxed, black bars
//
// Handing over the very same engine again changes nothing; another engine rebinds the surface
// (the old one keeps playing, without a picture). With an MpvEngine and OpenGL the picture comes
// from mpv's render API on the render thread; any other engine, and the software scene graph
// (offscreen tests), draws nothing.

#include "Playback/PlayerEngine.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

struct MpvCore;

class VideoSurface : public QQuickFramebufferObject
{
    Q_OBJECT
    QML_ELEMENT
    // The engine to show (a PlayerEngine); not owned.
    Q_PROPERTY(QObject *player READ playerObject WRITE setPlayerObject NOTIFY playerChanged)
    // Asked to play: playing or waiting for data.
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    Q_PROPERTY(double position READ position NOTIFY stateChanged)
    // 0 while unknown.
    Q_PROPERTY(double duration READ duration NOTIFY stateChanged)
    // How many times another engine was bound (tests).
    Q_PROPERTY(int bindings READ bindings NOTIFY playerChanged)

public:
    explicit VideoSurface(QQuickItem *parent = nullptr);
    ~VideoSurface() override;

    PlayerEngine *player() const { return m_player; }
    void setPlayer(PlayerEngine *player);
    bool playing() const;
    double position() const;
    double duration() const;
    int bindings() const { return m_bindings; }

    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void seek(double seconds);

    Renderer *createRenderer() const override;

    // What the renderer takes over at each synchronisation.
    struct Binding
    {
        std::shared_ptr<MpvCore> core;
        int generation = 0;
    };
    struct Relay;

signals:
    void playerChanged();
    void stateChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    friend class VideoRenderer;
    QObject *playerObject() const;
    void setPlayerObject(QObject *player);
    void contextReady(int generation);
    void detachFromPlayer();

    QPointer<PlayerEngine> m_player;
    std::shared_ptr<MpvCore> m_core;
    std::shared_ptr<Relay> m_relay;
    int m_bindings = 0;
    int m_generation = 0;
};
