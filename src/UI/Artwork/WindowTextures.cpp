/*
 * Shares one texture per picture key and creation options among the paint nodes of a window.
 * WindowTextures::of hands out a per-window set from a process-wide registry that holds it only
 * weakly, so the set lives as long as some SharedTexture holds it. acquire and release count the
 * holders of each key, and SharedTexture pairs them, releasing its old texture before it acquires
 * another and when it is reset.
 */
#include "UI/Artwork/WindowTextures.h"

#include <QMutex>
#include <QSGTexture>

namespace {

// The mutex guards the map because sets of different windows are looked up from the threads that
// render them.
struct Registry
{
    QMutex mutex;
    QHash<QQuickWindow *, std::weak_ptr<WindowTextures>> sets;
};

Registry &registry()
{
    static Registry registry;
    return registry;
}

// The key with the options that make its texture, so that one picture made two ways is two textures.
QString textureKey(const QString &key, QQuickWindow::CreateTextureOptions options)
{
    // For example the same key asked for with two option sets gives two entries, each prefixed by
    // its options' integer value.
    return QString::number(options.toInt()) + QLatin1Char('/') + key;
}

} // namespace

WindowTextures::~WindowTextures()
{
    for (const Entry &entry : std::as_const(m_entries))
        delete entry.texture;
}

std::shared_ptr<WindowTextures> WindowTextures::of(QQuickWindow *window)
{
    Registry &sets = registry();
    QMutexLocker lock(&sets.mutex);
    // Sets of windows gone (every holder gone with them) leave only their empty entries.
    sets.sets.removeIf([](const auto &entry) { return entry.value().expired(); });
    // A window address reused after its old window died finds no stale set, since expired entries
    // were just removed.
    if (auto existing = sets.sets.value(window).lock())
        return existing;
    auto made = std::make_shared<WindowTextures>(window);
    sets.sets.insert(window, made);
    return made;
}

QSGTexture *WindowTextures::acquire(const QString &key, const std::function<QImage()> &make, QQuickWindow::CreateTextureOptions options)
{
    const QString full = textureKey(key, options);
    if (const auto found = m_entries.find(full); found != m_entries.end()) {
        ++found->holders;
        return found->texture;
    }
    // make runs only on a miss; a null image or a failed upload stores nothing, so the next
    // acquire of that key calls make again.
    const QImage image = make();
    QSGTexture *texture = image.isNull() ? nullptr : m_window->createTextureFromImage(image, options);
    if (!texture)
        return nullptr;
    m_entries.insert(full, Entry{texture, 1});
    return texture;
}

void WindowTextures::release(const QString &key, QQuickWindow::CreateTextureOptions options)
{
    const auto found = m_entries.find(textureKey(key, options));
    // An unknown key is ignored; a texture is deleted only when its last holder releases it.
    if (found == m_entries.end() || --found->holders > 0)
        return;
    delete found->texture;
    m_entries.erase(found);
}

QSGTexture *SharedTexture::set(QQuickWindow *window, const QString &key, const std::function<QImage()> &make,
                               QQuickWindow::CreateTextureOptions options)
{
    // Asking again for the texture already held returns it without another acquire, so the holder
    // count stays the same.
    if (m_texture && m_key == key && m_options == options)
        return m_texture;
    reset();
    if (!m_textures || m_textures->window() != window)
        m_textures = WindowTextures::of(window);
    m_texture = m_textures->acquire(key, make, options);
    if (m_texture) {
        m_key = key;
        m_options = options;
    }
    return m_texture;
}

void SharedTexture::reset()
{
    if (m_texture)
        m_textures->release(m_key, m_options);
    m_texture = nullptr;
    m_key.clear();
}
