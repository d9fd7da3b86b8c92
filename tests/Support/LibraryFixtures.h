#pragma once

// Small libraries for store and library-file tests.

#include "Core/PlaybackBookmark.h"

#include <QString>

// A bookmark of a title with this id, updated at a fixed time.
PlaybackBookmark bookmarkOf(qint64 animeID, qint64 episode = 1, double position = 60, double duration = 1440);

// The whole content of a file; empty when it cannot be read.
QByteArray fileContents(const QString &path);
void writeFile(const QString &path, const QByteArray &contents);
