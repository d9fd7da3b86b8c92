#pragma once

// DownloadStore: the list of episodes kept for offline viewing, stored under the settings key
// "offline-episodes-v1" as UTF-8 JSON text. The app creates one at start and keeps it for the
// whole process. For now it reads the list and keeps it as stored; downloads come later.

#include "Core/JSONValue.h"

#include <QObject>

class DownloadStore : public QObject
{
    Q_OBJECT

public:
    explicit DownloadStore(QObject *parent = nullptr);

    // The stored array; empty when the key is missing or does not hold a JSON array.
    const JSONValue &episodes() const { return m_episodes; }

private:
    JSONValue m_episodes;
};
