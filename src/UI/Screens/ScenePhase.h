#pragma once

// ScenePhase: whether the program is in front of the user. Active while its window is shown
// and not minimised; background while hidden or minimised; inactive before the window first
// shows. The app tracks its window; tests set the phase themselves.
//
// Screens find it in the app's environment:
//   environment.setScenePhase(&phase);   // AppEnvironment, before the first screen is made
//   AppEnvironment.inFront               // in QML: the phase is active, or there is none

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QWindow;

class ScenePhase : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString name READ name NOTIFY phaseChanged)

public:
    enum class Phase { Active, Inactive, Background };
    Q_ENUM(Phase)

    explicit ScenePhase(QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    // "active", "inactive" or "background".
    QString name() const;

    void setPhase(Phase phase);
    // Follows the window's visibility from now on.
    void track(QWindow *window);

signals:
    void phaseChanged();

private:
    void follow();

    Phase m_phase = Phase::Inactive;
    QPointer<QWindow> m_window;
};
