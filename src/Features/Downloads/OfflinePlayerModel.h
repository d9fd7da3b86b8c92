#pragma once

// OfflinePlayerModel: the logic of the full-screen offline player (OfflinePlayerScreen.qml).
// One model per presentation: it makes its own engine and playback controller, plays the
// entry's local file when the screen first appears and, when the screen closes, stops the
// controller and then saves the last position.
//
//   OfflinePlayerModel { environment: page.environment; item: page.item; appears: page.appears }   // QML
//   OfflinePlayerModel model; model.setEnvironment(&environment);                                  // tests
//   model.setItem(entry); model.setAppears(true);
//   model.retry();               // the error card's "Повторить": the same entry again
//   model.close();               // stop, then persist (also from the destructor)
//
// The entry is taken once, at the first assignment. The screen works with the environment
// (whose scene phase and clock are its own) and appears once the environment, the entry and,
// in QML, all of its properties are set. Unlike the online player nothing is saved when the
// screen stops appearing (the window in the background): only closing saves.

#include "Playback/OfflineEpisode.h"
#include "Playback/PlaybackController.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/ScreenModel.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class OfflinePlayerModel : public ScreenModel, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *environment READ environmentObject WRITE setEnvironmentObject NOTIFY environmentChanged)
    // The OfflineEpisode to play.
    Q_PROPERTY(QVariant item READ itemVariant WRITE setItemVariant NOTIFY itemChanged)
    // The controller's engine, for the video surface.
    Q_PROPERTY(QObject *engine READ engine NOTIFY environmentChanged)
    Q_PROPERTY(PlaybackController *controller READ controller NOTIFY environmentChanged)
    // "Серия " and the entry's episode number.
    Q_PROPERTY(QString title READ title NOTIFY itemChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The failure text, or null.
    Q_PROPERTY(QVariant error READ error NOTIFY errorChanged)

public:
    explicit OfflinePlayerModel(QObject *parent = nullptr);
    ~OfflinePlayerModel() override;

    PlayerEnvironment *environment() const { return m_environment; }
    // Once: makes the engine and the controller.
    void setEnvironment(PlayerEnvironment *environment);
    const std::optional<OfflineEpisode> &item() const { return m_item; }
    void setItem(const OfflineEpisode &item);

    PlaybackController *controller() const { return m_controller.get(); }
    QObject *engine() const { return m_engine.get(); }
    QString title() const;
    bool loading() const;
    QVariant error() const;

    // The screen closes: stop first, then save what was reached (once, after it has appeared).
    Q_INVOKABLE void close();
    // The error card: the same entry and store again, in a task of its own.
    Q_INVOKABLE void retry();

    void classBegin() override;
    void componentComplete() override;

signals:
    void environmentChanged();
    void itemChanged();
    void loadingChanged();
    void errorChanged();

protected:
    bool hasServices() const override;
    // The first appearance opens the entry.
    void appear() override;

private:
    QObject *environmentObject() const { return m_environment; }
    void setEnvironmentObject(QObject *environment);
    QVariant itemVariant() const;
    void setItemVariant(const QVariant &item);

    QPointer<PlayerEnvironment> m_environment;
    std::optional<OfflineEpisode> m_item;
    std::unique_ptr<PlayerEngine> m_engine;
    std::unique_ptr<PlaybackController> m_controller; // after the engine: goes first
    KeyedTask m_appearance;
    // Made by QML and not complete yet: its properties may still come.
    bool m_building = false;
    bool m_opened = false;
    bool m_closed = false;
};
