/*
 * Draws a VideoTrack's latest frame through one scene-graph image node, scaled to cover the item
 * with the overflow cropped evenly. New frames and property changes raise m_newFrame and request
 * update(); updatePaintNode uploads a texture only while that flag is set and otherwise reuses the
 * node's. With a radius the crop is painted, possibly mirrored, into a rounded image; without one,
 * the node's source rect and mirror transform act on the raw frame.
 */
#include "Calls/View/CallVideoView.h"

#include "Calls/WebRTCStack.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>

CallVideoView::CallVideoView(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

QObject *CallVideoView::track() const
{
    return m_track.data();
}

void CallVideoView::setTrack(QObject *object)
{
    auto *track = qobject_cast<VideoTrack *>(object);
    if (m_track == track)
        return;
    // Drops the old track's frame connection so its frames no longer trigger repaints here.
    disconnect(m_frames);
    m_track = track;
    if (track)
        m_frames = connect(track, &VideoTrack::frameChanged, this, [this] {
            m_newFrame = true;
            update();
        });
    // Forces a texture upload for the new track's frame.
    m_newFrame = true;
    setShowing(track && !track->frame().isNull());
    update();
    emit trackChanged();
}

void CallVideoView::setMirrored(bool mirrored)
{
    if (m_mirrored == mirrored)
        return;
    m_mirrored = mirrored;
    // In the rounded path the mirroring is baked into the texture, so a new one has to be painted.
    m_newFrame = true;
    update();
    emit mirroredChanged();
}

void CallVideoView::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    m_newFrame = true;
    update();
    emit radiusChanged();
}

void CallVideoView::setShowing(bool showing)
{
    if (m_showing == showing)
        return;
    m_showing = showing;
    emit showingChanged();
}

QSGNode *CallVideoView::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    const QImage frame = m_track ? m_track->frame() : QImage();
    if (frame.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        // Queued because the render pass may run on the scene-graph thread; setShowing emits a
        // signal and must run on the item's thread.
        QMetaObject::invokeMethod(this, [this] { setShowing(false); }, Qt::QueuedConnection);
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_newFrame = true;
    }
    // Fill the item and crop the frame's overflow, keeping its proportions.
    const QSizeF size = frame.size();
    // Cover scaling: a 640x480 frame in a 200x200 item gives scale 0.4167 and shown 480x480, so
    // source starts at x 80, cropping 80 pixels per side.
    const qreal scale = std::max(width() / size.width(), height() / size.height());
    const QSizeF shown(width() / scale, height() / scale);
    const QRectF source(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown);
    if (m_radius > 0) {
        // Small enough to draw each frame: the crop, scaled, inside the rounded corners.
        if (m_newFrame) {
            const qreal ratio = window()->effectiveDevicePixelRatio();
            QImage rounded((boundingRect().size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            rounded.setDevicePixelRatio(ratio);
            rounded.fill(Qt::transparent);
            QPainter painter(&rounded);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath corners;
            corners.addRoundedRect(boundingRect(), m_radius, m_radius);
            painter.setClipPath(corners);
            if (m_mirrored)
                painter.setTransform(QTransform(-1, 0, 0, 1, width(), 0));
            painter.drawImage(boundingRect(), frame, source);
            painter.end();
            node->setTexture(window()->createTextureFromImage(rounded));
            m_newFrame = false;
        }
        // The texture already holds exactly the item's picture, so all of it is used.
        node->setSourceRect(QRectF(QPointF(), node->texture()->textureSize()));
        node->setTextureCoordinatesTransform(QSGImageNode::NoTransform);
    } else {
        if (m_newFrame) {
            node->setTexture(window()->createTextureFromImage(frame));
            m_newFrame = false;
        }
        node->setSourceRect(source);
        node->setTextureCoordinatesTransform(m_mirrored ? QSGImageNode::MirrorHorizontally : QSGImageNode::NoTransform);
    }
    node->setRect(boundingRect());
    QMetaObject::invokeMethod(this, [this] { setShowing(true); }, Qt::QueuedConnection);
    return node;
}
