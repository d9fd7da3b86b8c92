#pragma once

// ConnectionModel: the connection checks of the diagnostics screen (ConnectionView.qml). A run
// makes, one after another, the real requests the app makes: the catalog, then with its first
// title the title and its episodes, its poster and its streams, then for a signed-in viewer the
// conversations and the profile. Each finished check adds a row {name, message, passed}.
//
//   ConnectionModel { id: checks; appears: page.appears }   // QML: its engine's artwork context and clock
//   checks.run()                                            // a task of its own, nobody waits
//   ConnectionModel model; model.setStore(&store);          // tests
//   model.setArtworkContext(context); model.setClock(clock);
//   co_await model.running();                               // the same run, awaitable
//   model.report();                                         // the rows as shareable text
//
// Nothing runs on its own; a run goes on when the screen has gone. A failed check never stops
// the run; a cancelled one leaves no row. Everything runs on the GUI thread.

#include "Core/Async.h"
#include "UI/Screens/ScreenModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>

class AppStore;
class ArtworkContext;

class ConnectionModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    // {name, message, passed} per finished check, in the order they finished.
    Q_PROPERTY(QVariantList rows READ rowList NOTIFY rowsChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(QString report READ report NOTIFY rowsChanged)

public:
    struct Check
    {
        QString name;
        QString message;
        bool passed = false;
        friend bool operator==(const Check &, const Check &) = default;
    };

    explicit ConnectionModel(QObject *parent = nullptr);
    ~ConnectionModel() override;

    // Where the image check loads the poster; without one, the QML engine's.
    void setArtworkContext(std::shared_ptr<ArtworkContext> context);
    // The first line's version and system (the app's bundle info and the running system).
    void setVersion(const QString &version) { m_version = version; }
    void setSystemName(const QString &system) { m_system = system; }

    const QList<Check> &rows() const { return m_rows; }
    bool isRunning() const { return m_running; }
    QString report() const;

    // The report of `rows`: "Mivora <version> · <system>", then a line per row.
    static QString reportText(const QString &version, const QString &system, const QList<Check> &rows);
    // A passed check's message: the result, " · ", the seconds with one decimal and " с".
    static QString passedMessage(const QString &result, Clock::Duration elapsed);
    // What a failure shows: an APIError's text, a network error's name and code, or the
    // error's own type and 0. Nothing for a cancellation.
    static std::optional<QString> failureText(const std::exception_ptr &error);

    Q_INVOKABLE void run();
    QCoro::Task<void> running();

signals:
    void rowsChanged();
    void runningChanged();

private:
    QVariantList rowList() const;
    void setRunning(bool running);
    void append(const Check &check);
    std::shared_ptr<ArtworkContext> artworkContext() const;

    static QCoro::Task<void> execute(QPointer<ConnectionModel> self);
    // Runs one check's work, timed, and adds its row; false when the model has gone.
    static QCoro::Task<bool> check(QPointer<ConnectionModel> self, QString name,
                                   std::function<QCoro::Task<QString>()> work);

    std::shared_ptr<ArtworkContext> m_artwork;
    QString m_version;
    QString m_system;
    QList<Check> m_rows;
    bool m_running = false;
};
