/*
 * Setters that skip repeats, tell the backend through applyEnabled, and count each presented
 * frame.
 */
#include "Calls/WebRTCStack.h"

void MediaTrack::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    applyEnabled(enabled);
    emit enabledChanged();
}

void VideoTrack::present(const QImage &frame)
{
    m_frame = frame;
    ++m_frames;
    emit frameChanged();
}
