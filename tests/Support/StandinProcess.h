#pragma once

// The real stand-in executable on a free port, for the tests that talk to it (MIVORA_STANDIN_EXECUTABLE
// names it):
//
//   StandinProcess standin;
//   QVERIFY(standin.start(TestPaths::build("standin-data"), {"--hostile"}));
//   QUrl base(standin.info["base_url"].string());
//   request.setSslConfiguration(standin.trusting());

#include "Core/JSONValue.h"
#include "Support/ChildProcess.h"
#include "Support/EventLimit.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

// The stand-in, its errors on the test's own stream; stopped when this goes.
struct StandinProcess
{
    QTemporaryDir folder;
    QProcess process;
    JSONValue info; // base_url, api_key, ca_file, login, password

    // Runs it with the data folder `data` (shared between runs: the first start prepares the
    // certificate, artwork and clip) and `arguments`, on `port` (0: a free one); true once it
    // listens. Its standard output is not kept.
    bool start(const QString &data, const QStringList &arguments = {}, int port = 0)
    {
        const QString infoFile = folder.filePath(QStringLiteral("standin.json"));
        QFile::remove(infoFile);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        ChildProcess::endWithTest(process);
        process.start(QStringLiteral(MIVORA_STANDIN_EXECUTABLE),
                      QStringList{QStringLiteral("--data"), data, QStringLiteral("--port"), QString::number(port),
                                  QStringLiteral("--info-file"), infoFile}
                          + arguments);
        if (!process.waitForStarted())
            return false;
        if (!QTest::qWaitFor([&] { return QFileInfo(infoFile).size() > 0 || process.state() == QProcess::NotRunning; },
                              TestTime::eventLimitMs(180'000)))
            return false;
        QFile file(infoFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const auto read = JSONValue::decode(file.readAll());
        if (!read)
            return false;
        info = *read;
        return true;
    }
    // A TLS configuration that trusts the stand-in's certificate authority.
    QSslConfiguration trusting() const
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(info["ca_file"].string()));
        return ssl;
    }
    void stop()
    {
        process.terminate();
        process.waitForFinished(TestTime::eventLimitMs());
    }
    ~StandinProcess() { stop(); }
};
