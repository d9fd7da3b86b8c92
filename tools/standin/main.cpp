// mivora-standin: a local stand-in of the Mivora web service for the demo and end-to-end tests.
// See tools/standin/README.md.

#include "Accounts.h"
#include "Catalog.h"
#include "DataFolder.h"
#include "StandinServer.h"

#include "Core/JSONValue.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Writes one line to standard output and flushes at once, so a process reading the pipe sees each
// line as soon as it is written rather than when the buffer fills.
void say(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stdout);
    std::fflush(stdout);
}

// Reports a startup error on standard error with the program's name in front and returns 1, so
// main can end with a failing exit code by writing "return failWith(...)".
int failWith(const QString &text)
{
    std::fputs(qPrintable(QStringLiteral("mivora-standin: ") + text + u'\n'), stderr);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The stand-in never shows a window; it only needs fonts to paint the artwork.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set before this object is constructed, because the
    // application chooses its platform plugin during construction.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("mivora-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local HTTPS stand-in of the Mivora web service."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Data folder (certificate, secrets, artwork, clip)."),
                                        QStringLiteral("dir"),
                                        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("8443"));
    const QCommandLineOption keyOption(QStringLiteral("api-key"), QStringLiteral("API key to accept instead of the data folder's."),
                                       QStringLiteral("key"));
    const QCommandLineOption sampleOption(QStringLiteral("sample"), QStringLiteral("Sample data file instead of the built-in one."),
                                          QStringLiteral("file"));
    const QCommandLineOption infoOption(QStringLiteral("info-file"),
                                        QStringLiteral("Write base URL, API key, CA file and demo login as JSON here once listening."),
                                        QStringLiteral("file"));
    const QCommandLineOption setupOption(QStringLiteral("setup-only"), QStringLiteral("Prepare the data folder and exit."));
    const QCommandLineOption loginOption(QStringLiteral("print-login"), QStringLiteral("Print the demo login and password and exit."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Print one line per request on stderr."));
    const QCommandLineOption hostileOption(QStringLiteral("hostile"),
                                           QStringLiteral("Answer as a hostile service: markup everywhere, bad numbers and addresses, huge replies."));
    const QCommandLineOption trapOption(QStringLiteral("trap-url"),
                                        QStringLiteral("With --hostile: the plain-http address named in the data, that nobody may contact."),
                                        QStringLiteral("url"), QStringLiteral("http://127.0.0.1:9/"));
    const QCommandLineOption trapFileOption(QStringLiteral("trap-file"),
                                            QStringLiteral("With --hostile: the local file its SVG pictures name, that the app may never open."),
                                            QStringLiteral("path"), QStringLiteral("/dev/stdin"));
    parser.addOptions({dataOption, portOption, keyOption, sampleOption, infoOption, setupOption, loginOption, verboseOption,
                       hostileOption, trapOption, trapFileOption});
    // process() handles --help itself and exits on unknown or malformed options, so the code below
    // sees only parsed, known options.
    parser.process(app);

    bool portOK = false;
    // toUInt rejects text that is not an unsigned number, such as "-1" or "abc", by clearing
    // portOK. The range check then catches values like 70000, which fit in a uint but not in a
    // 16-bit port.
    const uint port = parser.value(portOption).toUInt(&portOK);
    if (!portOK || port > 65535)
        return failWith(QStringLiteral("--port takes a number from 0 to 65535"));

    // Without --sample, the catalogue is read from the Qt resource path rather than from the disk.
    QFile sampleFile(parser.isSet(sampleOption) ? parser.value(sampleOption) : QStringLiteral(":/standin/sample-data.json"));
    if (!sampleFile.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("cannot read %1").arg(sampleFile.fileName()));
    Catalog catalog;
    // load reports failure as a non-empty message and success as an empty string; prepare below
    // follows the same convention.
    if (const QString error = catalog.load(sampleFile.readAll()); !error.isEmpty())
        return failWith(sampleFile.fileName() + QStringLiteral(": ") + error);

    DataFolder folder(parser.value(dataOption));
    // The folder is prepared before the key is chosen, because the default key, the demo password,
    // the token secret and the certificate file are all read from it.
    if (const QString error = folder.prepare(catalog); !error.isEmpty())
        return failWith(QStringLiteral("preparing %1: %2").arg(folder.path(), error));

    // A key given with --api-key takes precedence over the folder's. An explicitly empty --api-key
    // still counts as set, so it is not replaced and is caught by the empty check below.
    const QString apiKey = parser.isSet(keyOption) ? parser.value(keyOption) : folder.apiKey();
    if (apiKey.isEmpty())
        return failWith(QStringLiteral("the API key is empty"));

    // --print-login is checked before --setup-only, so when both are given only the login line is
    // printed. In either case the folder has already been prepared and no server is started.
    if (parser.isSet(loginOption)) {
        say(QStringLiteral("demo ") + folder.demoPassword());
        return 0;
    }
    if (parser.isSet(setupOption)) {
        say(QStringLiteral("Mivora stand-in data ready in %1").arg(folder.path()));
        say(QStringLiteral("  CA file:  %1").arg(folder.certificateFile()));
        return 0;
    }

    // The accounts get the folder's token secret and are seeded with the demo password before the
    // server is built around them.
    Accounts accounts(catalog, folder.tokenSecret());
    accounts.seed(folder.demoPassword());
    StandinServer server(folder, catalog, accounts, apiKey);
    server.setVerbose(parser.isSet(verboseOption));
    QString error;
    // A zero result means listening failed, with the reason left in error.
    if (server.listen(quint16(port), &error) == 0)
        return failWith(error);
    if (parser.isSet(hostileOption)) {
        QString trap = parser.value(trapOption);
        if (!trap.endsWith(u'/'))
            trap += u'/';
        server.setHostile(trap);
        server.setHostileTrapFile(parser.value(trapFileOption));
    }

    // The demo accounts (those with the demo password), in the data's order: the first signs in
    // by default, the second is for a watch party or a call between two windows.
    QStringList demoLogins;
    for (const JSONValue &user : catalog.seed()["users"].items()) {
        if (user["demo"].boolean())
            demoLogins.append(user["username"].string());
    }
    // value(1) yields an empty string when fewer than two demo accounts exist. The info file then
    // carries an empty partner_login, and the console skips the "second" line.
    const QString partnerLogin = demoLogins.value(1);

    if (parser.isSet(infoOption)) {
        const JSONValue info = JSONValue::object({{QStringLiteral("base_url"), server.baseURL()},
                                                  {QStringLiteral("api_key"), apiKey},
                                                  {QStringLiteral("ca_file"), folder.certificateFile()},
                                                  {QStringLiteral("login"), QStringLiteral("demo")},
                                                  {QStringLiteral("password"), folder.demoPassword()},
                                                  {QStringLiteral("partner_login"), partnerLogin}});
        // The info file is written only after listen has succeeded, so base_url holds the address
        // that is actually listening. If encoding yields nothing, value_or leaves a file
        // containing only the newline.
        if (!writePrivateFile(parser.value(infoOption), info.encode().value_or(QByteArray()) + '\n'))
            return failWith(QStringLiteral("cannot write %1").arg(parser.value(infoOption)));
    }
    say(QStringLiteral("Mivora stand-in listening"));
    say(QStringLiteral("  base URL:   %1").arg(server.baseURL()));
    say(QStringLiteral("  API key:    %1").arg(apiKey));
    say(QStringLiteral("  CA file:    %1").arg(folder.certificateFile()));
    say(QStringLiteral("  demo login: demo / %1").arg(folder.demoPassword()));
    // Only a second demo account gets its own line. Both lines show the same demo password, since
    // every demo account shares it.
    if (!partnerLogin.isEmpty())
        say(QStringLiteral("  second:     %1 / %2").arg(partnerLogin, folder.demoPassword()));
    say(QStringLiteral("  data:       %1").arg(folder.path()));
    // Hands control to the event loop, which serves requests until the application quits; the
    // loop's result becomes the exit code.
    return app.exec();
}
