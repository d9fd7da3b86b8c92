#pragma once

// PlayerScreenModel: the logic of the full-screen online player (PlayerScreen.qml). One model
// per presentation: it makes its own engine and playback controller, opens the route when the
// screen first appears and, when it closes, stops the controller and then saves the last position.
//
//   PlayerScreenModel { route: page.route; appears: page.appears }   // QML
//   PlayerScreenModel model; model.setEnvironment(&environment);                                    // tests
//   model.setRoute(PlayerRoute(anime, 2)); model.setAppears(true);
//   model.chooseEpisode(5); model.chooseQuality(url); model.download();
//   model.close();               // stop, then persist (also from the destructor)
//
// The route is taken once, at the first assignment; later ones are ignored (the screen's route
// is constant). The screen works with the environment (whose scene phase and clock are its own)
// and appears once the environment, the route and, in QML, all of its properties are set. The
// switch "autoNext" is the app's setting: writing it here changes the setting, and any change
// of the setting reaches the controller. Progress is also saved whenever the scene phase changes
// to anything but active, and when the screen stops appearing. Button actions run as tasks of
// their own; a failed download start goes to the app-wide alert.

#include "Data/PlayerRoute.h"
#include "Features/Player/PlayerScreenBase.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class PlayerScreenModel : public PlayerScreenBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant route READ routeVariant WRITE setRouteVariant NOTIFY routeChanged)
    Q_PROPERTY(QString title READ title NOTIFY routeChanged)
    Q_PROPERTY(bool testPlayback READ testPlayback NOTIFY environmentChanged)

    // "Серия " and the current episode number.
    Q_PROPERTY(qint64 episode READ episode NOTIFY episodeChanged)
    Q_PROPERTY(QString episodeTitle READ episodeTitle NOTIFY episodeChanged)
    // The current rate as the menu writes it: "1×", "1,25×".
    Q_PROPERTY(QString rateLabel READ rateLabel NOTIFY rateChanged)
    // The rate menu's items: {value, label}, from 0.5 to 2.
    Q_PROPERTY(QVariantList rates READ rates CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The failure text, or null.
    Q_PROPERTY(QVariant error READ error NOTIFY errorChanged)
    // The quality picker's segments: {value: the stream URL's text, label: its quality}.
    Q_PROPERTY(QVariantList qualities READ qualities NOTIFY streamsChanged)
    Q_PROPERTY(bool hasStreams READ hasStreams NOTIFY streamsChanged)
    Q_PROPERTY(QString selectedStream READ selectedStream NOTIFY selectedStreamChanged)
    // The episode grid: the numbers in list order.
    Q_PROPERTY(QVariantList episodeNumbers READ episodeNumbers NOTIFY episodesChanged)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY nextChanged)
    Q_PROPERTY(bool autoNext READ autoNext WRITE setAutoNext NOTIFY autoNextChanged)
    // The "-testPlayback" label: its text and its identifier.
    Q_PROPERTY(QString playbackLabel READ playbackLabel NOTIFY progressingChanged)
    Q_PROPERTY(QString playbackLabelID READ playbackLabelID NOTIFY progressingChanged)

public:
    explicit PlayerScreenModel(QObject *parent = nullptr);
    ~PlayerScreenModel() override;

    const std::optional<PlayerRoute> &route() const { return m_route; }
    void setRoute(const PlayerRoute &route);

    QString title() const;
    bool testPlayback() const;
    qint64 episode() const;
    QString episodeTitle() const;
    QString rateLabel() const;
    static QString rateLabel(double rate);
    QVariantList rates() const;
    bool loading() const;
    QVariant error() const;
    QVariantList qualities() const;
    bool hasStreams() const;
    QString selectedStream() const;
    QVariantList episodeNumbers() const;
    bool hasNext() const;
    bool autoNext() const;
    void setAutoNext(bool autoNext);
    bool progressing() const;
    QString playbackLabel() const;
    QString playbackLabelID() const;

    // The screen closes: stop first, then save what was reached (once, after it has appeared).
    Q_INVOKABLE void close();

    // Error card: the current episode again.
    Q_INVOKABLE void retry();
    // The first episode of the list after the current one; nothing when there is none.
    Q_INVOKABLE void playNext();
    Q_INVOKABLE void chooseEpisode(qint64 number);
    // The first stream whose URL text is `value`; nothing when none is.
    Q_INVOKABLE void chooseQuality(const QString &value);
    Q_INVOKABLE void chooseRate(double rate);
    Q_INVOKABLE void skip(double seconds);
    // Downloads the current episode from the selected stream; failures go to the alert.
    Q_INVOKABLE void download();

signals:
    void routeChanged();
    void episodeChanged();
    void rateChanged();
    void loadingChanged();
    void streamsChanged();
    void selectedStreamChanged();
    void episodesChanged();
    void nextChanged();
    void autoNextChanged();
    void progressingChanged();

protected:
    bool hasSubject() const override { return m_route.has_value(); }
    // Forwards what the screen shows of the controller; the app's setting follows it.
    void controllerMade(PlaybackController &controller) override;
    // The first appearance puts the setting into the controller, then opens the route.
    void appear() override;
    // Saves what was reached; playback goes on.
    void disappear() override;
    // Leaving the active phase saves too.
    void scenePhaseChanged() override;

private:
    QVariant routeVariant() const;
    void setRouteVariant(const QVariant &route);
    const Stream *streamWithID(const QString &value) const;
    void loadLater(qint64 episode);
    void updateNext();
    void updateProgressing();

    std::optional<PlayerRoute> m_route;
    bool m_hasNext = false;
    bool m_progressing = false;
};
