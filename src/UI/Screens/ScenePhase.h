#pragma once

// ScenePhase: whether the program is in front of the user. Active while its window is shown
// and not minimised; background while hidden or minimised; inactive before the window first
// shows. The app tracks its window; tests set the phase themselves.
//
// The app hands its phase to the QML engine, where screens read it:
//   ScenePhase::install(engine, phase);        // before the first screen is made
//   ScenePhase *phase = ScenePhase::of(item);  // none: the screen counts as in front
//   ScenePhase.inFront                          // in QML, attached to any object of that engine

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QWindow;
class ScenePhaseAttached;

class ScenePhase : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    QML_ATTACHED(ScenePhaseAttached)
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

    static void install(QQmlEngine &engine, ScenePhase &phase);
    // The phase installed on the engine that made `object`, or none.
    static ScenePhase *of(const QObject *object);
    static ScenePhaseAttached *qmlAttachedProperties(QObject *object);

signals:
    void phaseChanged();

private:
    void follow();

    Phase m_phase = Phase::Inactive;
    QPointer<QWindow> m_window;
};

class ScenePhaseAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    // The phase of the object's engine is active, or the engine has none.
    Q_PROPERTY(bool inFront READ inFront NOTIFY inFrontChanged)

public:
    explicit ScenePhaseAttached(QObject *object);
    bool inFront() const;

signals:
    void inFrontChanged();

private:
    QPointer<ScenePhase> m_phase;
};
