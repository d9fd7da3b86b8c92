/*
 * Holds the program's phase and, once track() is given a window, derives the phase from that
 * window's visibility: Hidden or Minimized gives Background, and any other visibility gives
 * Active.
 */
#include "UI/Screens/ScenePhase.h"

#include <QWindow>

ScenePhase::ScenePhase(QObject *parent) : QObject(parent) {}

QString ScenePhase::name() const
{
    switch (m_phase) {
    case Phase::Active:
        return QStringLiteral("active");
    case Phase::Inactive:
        return QStringLiteral("inactive");
    case Phase::Background:
        // Falls out of the switch so the function returns a name on every path.
        break;
    }
    return QStringLiteral("background");
}

void ScenePhase::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void ScenePhase::track(QWindow *window)
{
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    connect(window, &QWindow::visibilityChanged, this, &ScenePhase::follow);
    // Takes the current visibility at once instead of waiting for the next change.
    follow();
}

void ScenePhase::follow()
{
    if (!m_window)
        return;
    const auto visibility = m_window->visibility();
    const bool shown = visibility != QWindow::Hidden && visibility != QWindow::Minimized;
    setPhase(shown ? Phase::Active : Phase::Background);
}
