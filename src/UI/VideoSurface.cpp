/*
 * Draws a player engine's video into a Qt Quick framebuffer item through mpv's OpenGL render API,
 * and passes play, pause and seek from the controls to the bound PlayerEngine. On the GUI thread
 * setPlayer records the engine's MpvCore and bumps m_generation; at each synchronisation the
 * render-thread VideoRenderer copies that pair into m_wanted, and its next render() frees the old
 * render context and creates one for the new core. A new context reports back through the shared
 * Relay, which queues contextReady on the GUI thread, and only a matching generation makes the
 * surface call attachVideo. mpv's update callback also goes through the Relay and queues update(),
 * and the Relay's mutex and nulled item keep both paths from reaching a destroyed surface.
 */
#include "UI/VideoSurface.h"

#include "Playback/MpvEngine.h"
#include "Playback/PlayerEngine.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <mpv/render_gl.h>

#include <cmath>
#include <mutex>

// The way back from mpv's threads and the render thread to the item, which may be gone by then.
struct VideoSurface::Relay
{
    // Guards item: the destructor clears it under this lock, so a caller holding the lock sees
    // either the live item or null, never one half torn down.
    std::mutex mutex;
    VideoSurface *item = nullptr;

    // Reached from mpv's update callback on mpv's own thread; the queued call runs update() later
    // on the item's thread.
    void requestUpdate()
    {
        std::lock_guard lock(mutex);
        if (item)
            QMetaObject::invokeMethod(item, "update", Qt::QueuedConnection);
    }
    // Called on the render thread right after a context is made; the lambda carries the generation
    // so the item can ignore a context made for an engine it has since let go.
    void contextReady(int generation)
    {
        std::lock_guard lock(mutex);
        if (VideoSurface *target = item)
            QMetaObject::invokeMethod(target, [target, generation] { target->contextReady(generation); },
                                      Qt::QueuedConnection);
    }
};

namespace {

// mpv asks for OpenGL entry points while its context is created, which happens inside render(),
// where the render thread's Qt context is current; with none current it gets null.
void *procAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

// The pointer is the Relay given at set_update_callback; ~VideoRenderer frees the context in
// release() before its members, m_relay among them, are destroyed.
void onUpdate(void *relay)
{
    static_cast<VideoSurface::Relay *>(relay)->requestUpdate();
}

} // namespace

// Lives on the render thread: the render context is made, used and freed there only.
class VideoRenderer : public QQuickFramebufferObject::Renderer
{
public:
    explicit VideoRenderer(std::shared_ptr<VideoSurface::Relay> relay) : m_relay(std::move(relay)) {}
    ~VideoRenderer() override { release(); }

    void synchronize(QQuickFramebufferObject *item) override
    {
        auto *surface = static_cast<VideoSurface *>(item);
        // Runs while the GUI thread is blocked, so the item's members are read consistently; only
        // the wish is stored here and the work waits for render().
        m_wanted = {surface->m_core, surface->m_generation};
    }

    void render() override
    {
        // A new generation means another engine or the bound one's destruction. Example:
        // setPlayer(A) gives 1, setPlayer(nullptr) gives 2; render() then frees A's context and,
        // with no core, creates nothing, so the frame is cleared black.
        if (m_wanted.generation != m_generation) {
            release();
            m_generation = m_wanted.generation;
            if (m_wanted.core)
                create(m_wanted.core);
        }
        if (m_context) {
            mpv_render_context_update(m_context);
            QOpenGLFramebufferObject *target = framebufferObject();
            // mpv draws straight into Qt's framebuffer object; the last field, 0, leaves the
            // internal format unspecified.
            mpv_opengl_fbo fbo{static_cast<int>(target->handle()), target->width(), target->height(), 0};
            int flip = 0;
            mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                         {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                         {MPV_RENDER_PARAM_INVALID, nullptr}};
            mpv_render_context_render(m_context, params);
        } else if (QOpenGLContext *context = QOpenGLContext::currentContext()) {
            // With no context the framebuffer is cleared to opaque black, so no earlier picture
            // stays on screen.
            context->functions()->glClearColor(0, 0, 0, 1);
            context->functions()->glClear(GL_COLOR_BUFFER_BIT);
        }
        // mpv changes OpenGL state behind Qt's back; resetting it keeps the scene graph's next
        // draws from inheriting that state.
        QQuickOpenGLUtils::resetOpenGLState();
    }

    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        return new QOpenGLFramebufferObject(size);
    }

private:
    void create(const std::shared_ptr<MpvCore> &core)
    {
        // No user data: procAddress finds the current Qt context by itself.
        mpv_opengl_init_params gl{procAddress, nullptr};
        char api[] = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context *context = nullptr;
        // Fails when another item already draws this engine: this one then stays black.
        if (mpv_render_context_create(&context, core->handle, params) < 0)
            return;
        // The renderer keeps a core reference of its own for as long as m_context is set, so mpv
        // outlives its render context.
        m_context = context;
        m_core = core;
        mpv_render_context_set_update_callback(m_context, onUpdate, m_relay.get());
        // m_generation was already set by render(), so the item receives the generation this
        // context belongs to.
        m_relay->contextReady(m_generation);
    }

    // Called on every new generation and from the destructor; a second call does nothing, since
    // both members end null.
    void release()
    {
        if (m_context) {
            mpv_render_context_free(m_context);
            m_context = nullptr;
        }
        // Last holder: mpv itself goes now, after its context.
        m_core.reset();
    }

    std::shared_ptr<VideoSurface::Relay> m_relay;
    // Latest item state seen at synchronisation; render() compares its generation with
    // m_generation.
    VideoSurface::Binding m_wanted;
    // Generation of the context now held, or of the attempt that failed, so a failed create is not
    // retried each frame but only after the next rebinding.
    int m_generation = 0;
    std::shared_ptr<MpvCore> m_core;
    mpv_render_context *m_context = nullptr;
};

VideoSurface::VideoSurface(QQuickItem *parent)
    : QQuickFramebufferObject(parent), m_relay(std::make_shared<Relay>())
{
    // The relay can outlive the item while a renderer or mpv still points at it; this pointer is
    // its only link back, cleared in the destructor.
    m_relay->item = this;
}

VideoSurface::~VideoSurface()
{
    {
        std::lock_guard lock(m_relay->mutex);
        // Cleared before detaching, so a callback that arrives during destruction finds no item.
        m_relay->item = nullptr;
    }
    detachFromPlayer();
}

QQuickFramebufferObject::Renderer *VideoSurface::createRenderer() const
{
    // Each renderer shares the item's relay; it starts at generation 0 and takes the item's
    // binding at its first synchronize.
    return new VideoRenderer(m_relay);
}

QSGNode *VideoSurface::updatePaintNode(QSGNode *node, UpdatePaintNodeData *data)
{
    // Without OpenGL (the software scene graph) there is nothing to draw into.
    if (!node && (!window() || window()->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL))
        return nullptr;
    // Once a node exists the check has passed before, so the base class keeps updating it.
    return QQuickFramebufferObject::updatePaintNode(node, data);
}

QObject *VideoSurface::playerObject() const
{
    return m_player;
}

void VideoSurface::setPlayerObject(QObject *player)
{
    // Anything that is not a PlayerEngine, null included, unbinds the surface.
    setPlayer(qobject_cast<PlayerEngine *>(player));
}

void VideoSurface::setPlayer(PlayerEngine *player)
{
    // Identity, not equality: the same engine keeps its render context and its item.
    if (player == m_player)
        return;
    detachFromPlayer();
    m_player = player;
    auto *mpv = qobject_cast<MpvEngine *>(player);
    // A non-mpv engine leaves m_core null, so the renderer only clears to black.
    m_core = mpv ? mpv->core() : nullptr;
    // Every rebinding moves the generation on, so the renderer drops the old context at its next
    // frame and a late contextReady from the old binding is ignored.
    ++m_generation;
    ++m_bindings;
    if (player) {
        connect(player, &PlayerEngine::itemReady, this, &VideoSurface::stateChanged);
        connect(player, &PlayerEngine::timeReported, this, &VideoSurface::stateChanged);
        connect(player, &PlayerEngine::durationChanged, this, &VideoSurface::stateChanged);
        connect(player, &PlayerEngine::timeControlChanged, this, &VideoSurface::stateChanged);
        // The engine's own destruction bumps the generation too, so the renderer frees the context
        // and drops its core reference at its next frame.
        connect(player, &QObject::destroyed, this, [this] {
            m_core.reset();
            ++m_generation;
            emit stateChanged();
            update();
        });
    }
    emit playerChanged();
    emit stateChanged();
    update();
}

void VideoSurface::detachFromPlayer()
{
    if (!m_player)
        return;
    disconnect(m_player, nullptr, this, nullptr);
    if (auto *mpv = qobject_cast<MpvEngine *>(m_player.data()))
        mpv->detachVideo();
}

void VideoSurface::contextReady(int generation)
{
    // The context belongs to an earlier binding; attaching now would hand video to whatever engine
    // is bound at present.
    if (generation != m_generation)
        return;
    if (auto *mpv = qobject_cast<MpvEngine *>(m_player.data()))
        mpv->attachVideo();
}

bool VideoSurface::playing() const
{
    return m_player && m_player->timeControl() != PlayerEngine::TimeControl::Paused;
}

double VideoSurface::position() const
{
    return m_player ? m_player->position() : 0;
}

double VideoSurface::duration() const
{
    const double length = m_player ? m_player->duration() : 0;
    return std::isfinite(length) && length > 0 ? length : 0;
}

void VideoSurface::togglePlayback()
{
    // Nothing loaded: neither play nor pause.
    if (!m_player || !m_player->currentItem())
        return;
    if (playing()) {
        m_player->pause();
        return;
    }
    // Played to its end: start over.
    if (duration() > 0 && position() >= duration() - 0.5)
        m_player->seek(0, PlayerEngine::SeekMode::Default);
    // Example: duration 120 s at position 119.6 is within 0.5 s of the end, so it seeks to 0
    // first; at 119.4 it resumes where it is.
    m_player->play();
}

void VideoSurface::seek(double seconds)
{
    // NaN and infinities are dropped; negatives clamp to 0, so seek(-3) goes to the start.
    if (m_player && std::isfinite(seconds))
        m_player->seek(std::max(seconds, 0.0), PlayerEngine::SeekMode::Default);
}
