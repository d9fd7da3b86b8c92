/*
 * Picks the main window's opening geometry and records its later normal geometry for saving.
 * placed() works only from the screens' areas, the saved rectangle and the window's minimum size.
 * apply() gives it the live screens, sets the window, and connects follow() to every move and
 * resize. save() then writes the last rectangle follow() recorded.
 */
#include "App/WindowPlacement.h"

#include "Data/AppSettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

WindowPlacement::WindowPlacement(AppSettings &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

QRect WindowPlacement::placed(const QList<QRect> &available, const QRect &primary, const std::optional<QRect> &saved,
                              QSize minimum)
{
    if (saved && saved->isValid()) {
        for (const QRect &area : available) {
            // The saved rectangle has to fit wholly inside one screen's area, so a window spanning
            // two screens falls back to the default.
            if (area.contains(*saved))
                return *saved;
        }
    }
    const QRect room = primary.marginsRemoved(kFrame);
    QSize size = kPhoneSize;
    // For example, a 1280 × 800 area minus kFrame leaves 1264 × 752; 844 is too tall, so the size
    // scales to 347 × 752.
    if (size.width() > room.width() || size.height() > room.height())
        size = kPhoneSize.scaled(room.size(), Qt::KeepAspectRatio);
    // The window's own minimum still holds while the screen has room for it.
    size = size.expandedTo(minimum.boundedTo(room.size()));
    QRect rect(QPoint(), size);
    rect.moveCenter(room.center());
    return rect;
}

void WindowPlacement::apply(QWindow &window)
{
    QList<QRect> available;
    for (const QScreen *screen : QGuiApplication::screens())
        available.append(screen->availableGeometry());
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QRect rect = placed(available, primary ? primary->availableGeometry() : QRect(QPoint(), kPhoneSize),
                              m_settings.windowGeometry(), window.minimumSize());
    // Lowered so that the window's own minimum cannot push it past the size just chosen.
    window.setMinimumSize(window.minimumSize().boundedTo(rect.size()));
    window.setGeometry(rect);
    // Set here so that save() writes a geometry even if the user never moves or resizes the
    // window.
    m_last = rect;
    m_window = &window;
    for (auto signal : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(&window, signal, this, &WindowPlacement::follow);
}

void WindowPlacement::follow()
{
    // Only the user's own size and place: not what maximising or going full screen gives it.
    if (m_window && m_window->windowStates() == Qt::WindowNoState && m_window->isVisible())
        m_last = m_window->geometry();
}

void WindowPlacement::save()
{
    if (m_last)
        m_settings.setWindowGeometry(*m_last);
}
