#pragma once

// TemporaryHome: HOME and the XDG data, config and cache folders inside a temporary folder for as
// long as it lives, so that no test writes into the real home. Make it before the first use of
// QSettings or QStandardPaths that should see it; the old values come back when it goes.
//
//   TemporaryHome home;                                  // data folder: <home>/.local/share
//   TemporaryHome elsewhere(TemporaryHome::DataOutside); // data folder outside the home folder

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>

class TemporaryHome
{
public:
    enum Layout { DataInside, DataOutside };

    explicit TemporaryHome(Layout layout = DataInside);
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString home() const { return m_home; }
    // XDG_DATA_HOME.
    QString data() const { return m_data; }

private:
    QTemporaryDir m_root;
    QString m_home;
    QString m_data;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};
