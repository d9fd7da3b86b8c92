#pragma once

// WindowTextures: the textures of drawn pictures that many items of one window show at once
// (placeholders, spinners, symbols, rating badges), one per picture's key: each picture is
// uploaded once, and the renderer draws the items that show it in one batch.
// A paint node holds its texture through a SharedTexture; the last holder of a texture deletes
// it, and the window's set goes with its last holder. The scene graph deletes the nodes before
// its graphics, so no texture outlives them. Used where nodes are made: the render thread, or the
// GUI thread while it renders; one window's set is only used by the thread that renders it.
//   SharedTexture m_texture;                                       // in the node
//   node->setTexture(m_texture.set(window, key, [&] { return draw(); }, options));

#include <QHash>
#include <QImage>
#include <QQuickWindow>
#include <QString>

#include <functional>
#include <memory>

class QSGTexture;

class WindowTextures
{
public:
    explicit WindowTextures(QQuickWindow *window) : m_window(window) {}
    ~WindowTextures();
    WindowTextures(const WindowTextures &) = delete;
    WindowTextures &operator=(const WindowTextures &) = delete;

    // The set of `window`, made by the first holder.
    static std::shared_ptr<WindowTextures> of(QQuickWindow *window);

    // The texture of `key` with one more holder; made from `make` for the first one. Null when
    // there is no picture or no texture of it.
    QSGTexture *acquire(const QString &key, const std::function<QImage()> &make, QQuickWindow::CreateTextureOptions options);
    void release(const QString &key, QQuickWindow::CreateTextureOptions options);
    qsizetype count() const { return m_entries.size(); }
    QQuickWindow *window() const { return m_window; }

private:
    struct Entry
    {
        QSGTexture *texture = nullptr;
        int holders = 0;
    };
    QQuickWindow *m_window;
    QHash<QString, Entry> m_entries;
};

// One holder's texture of its window's set, released when it changes or the holder goes.
class SharedTexture
{
public:
    SharedTexture() = default;
    ~SharedTexture() { reset(); }
    SharedTexture(const SharedTexture &) = delete;
    SharedTexture &operator=(const SharedTexture &) = delete;

    // The texture of `key` (the one held already when the key is the same); null, holding none,
    // when there is no picture.
    QSGTexture *set(QQuickWindow *window, const QString &key, const std::function<QImage()> &make,
                    QQuickWindow::CreateTextureOptions options = QQuickWindow::TextureHasAlphaChannel);
    void reset();
    const QString &key() const { return m_key; }
    QSGTexture *texture() const { return m_texture; }

private:
    std::shared_ptr<WindowTextures> m_textures;
    QString m_key;
    QQuickWindow::CreateTextureOptions m_options;
    QSGTexture *m_texture = nullptr;
};
