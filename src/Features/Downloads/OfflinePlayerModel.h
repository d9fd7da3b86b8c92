#pragma once

// OfflinePlayerModel: the logic of the full-screen offline player (OfflinePlayerScreen.qml).
// One model per presentation: it makes its own engine and playback controller, plays the
// entry's local file when the screen first appears and, when the screen closes, stops the
// controller and then saves the last position.
//
//   OfflinePlayerModel { item: page.item; appears: page.appears }   // QML
//   OfflinePlayerModel model; model.setEnvironment(&environment);                                  // tests
//   model.setItem(entry); model.setAppears(true);
//   model.retry();               // the error card's "Повторить": the same entry again
//   model.close();               // stop, then persist (also from the destructor)
//
// The entry is taken once, at the first assignment. The screen works with the environment
// (whose scene phase and clock are its own) and appears once the environment, the entry and,
// in QML, all of its properties are set. Unlike the online player nothing is saved when the
// screen stops appearing or the window goes to the background: only closing saves.

#include "Features/Player/PlayerScreenBase.h"
#include "Playback/OfflineEpisode.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class OfflinePlayerModel : public PlayerScreenBase
{
    Q_OBJECT
    QML_ELEMENT
    // The OfflineEpisode to play.
    Q_PROPERTY(QVariant item READ itemVariant WRITE setItemVariant NOTIFY itemChanged)
    // "Серия " and the entry's episode number.
    Q_PROPERTY(QString title READ title NOTIFY itemChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The failure text, or null.
    Q_PROPERTY(QVariant error READ error NOTIFY errorChanged)

public:
    explicit OfflinePlayerModel(QObject *parent = nullptr);
    ~OfflinePlayerModel() override;

    const std::optional<OfflineEpisode> &item() const { return m_item; }
    void setItem(const OfflineEpisode &item);

    QString title() const;
    bool loading() const;
    QVariant error() const;

    // The screen closes: stop first, then save what was reached (once, after it has appeared).
    Q_INVOKABLE void close();
    // The error card: the same entry and store again, in a task of its own.
    Q_INVOKABLE void retry();

signals:
    void itemChanged();
    void loadingChanged();

protected:
    bool hasSubject() const override { return m_item.has_value(); }
    void controllerMade(PlaybackController &controller) override;
    // The first appearance opens the entry.
    void appear() override;

private:
    QVariant itemVariant() const;
    void setItemVariant(const QVariant &item);

    std::optional<OfflineEpisode> m_item;
};
