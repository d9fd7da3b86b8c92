#pragma once

// CallVideoView: draws one call video track (a VideoTrack's latest frame), filling the item and
// cropping what does not fit, optionally mirrored. Given another track it stops drawing the old
// one and follows the new one.
//
//   CallVideoView { anchors.fill: parent; track: call.remoteVideo }
//   CallVideoView { width: 110; height: 155; track: call.localVideo; mirrored: true }

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class VideoTrack;

class CallVideoView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    // A VideoTrack; QObject here because the track's library knows nothing of QML.
    Q_PROPERTY(QObject *track READ track WRITE setTrack NOTIFY trackChanged)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged)
    // Rounded corners (the small preview): drawn into the frame, so any scene graph shows them.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // Whether a frame of the track is on screen.
    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)

public:
    explicit CallVideoView(QQuickItem *parent = nullptr);

    QObject *track() const;
    void setTrack(QObject *track);
    bool mirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool showing() const { return m_showing; }

signals:
    void trackChanged();
    void mirroredChanged();
    void radiusChanged();
    void showingChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;

private:
    void setShowing(bool showing);

    QPointer<VideoTrack> m_track;
    QMetaObject::Connection m_frames;
    bool m_mirrored = false;
    qreal m_radius = 0;
    bool m_showing = false;
    bool m_newFrame = false;
};
