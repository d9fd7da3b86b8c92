#pragma once

// InProcessStandin: the stand-in service inside the test process, on a free port of 127.0.0.1,
// with its data folder in the build tree. Kept apart from the app's headers: the stand-in's
// catalog types share names with the app's models.
//
//   InProcessStandin standin(TestPaths::build("calls/standin-data"));
//   QString token = standin.token("demo");        // a valid session of that sample user

#include "Core/JSONValue.h"

#include <QString>
#include <QUrl>

#include <memory>

class InProcessStandin
{
public:
    explicit InProcessStandin(const QString &dataFolder);
    ~InProcessStandin();

    // Empty when the service is up.
    QString error() const { return m_error; }
    QUrl baseURL() const;
    QString apiKey() const;
    QString certificateFile() const;
    QString token(const QString &login);
    JSONValue user(const QString &login);

private:
    struct State;
    std::unique_ptr<State> d;
    QString m_error;
};
