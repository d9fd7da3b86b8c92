/*
 * Gives a test that needs a secret service a main() that starts the binary again under the wrapper
 * script, and a check that a test function runs before it uses the service. On the first run
 * MIVORA_SECRET_SERVICE is unset, so main() replaces its own process with /bin/sh, which runs the
 * wrapper followed by the original arguments. The wrapper sets that variable, so the second run
 * goes straight to QTest. The wait macro reads the variable. Any value but "private" skips the
 * test, or fails it when MIVORA_REQUIRE_SECRET_SERVICE is 1; otherwise it waits until
 * org.freedesktop.secrets is registered on the session bus.
 */
#pragma once
// MIVORA_SECRET_SERVICE_MAIN(TestClass): a test's main() that first starts itself again inside
// a private D-Bus session with a secret service of its own (the wrapper script named by
// MIVORA_SECRET_SERVICE_WRAPPER), which sets MIVORA_SECRET_SERVICE for the test to read.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <cstdio>
#include <unistd.h>
#include <vector>

// execv returns only when it fails, so perror and return 1 run only if /bin/sh could not be
// started. The argument array must end with nullptr. For example, "./test -v2" becomes "/bin/sh
// <wrapper> ./test -v2", so the wrapper receives the binary's own path.
#define MIVORA_SECRET_SERVICE_MAIN(TestClass)                                                                    \
    int main(int argc, char **argv)                                                                              \
    {                                                                                                            \
        if (!qEnvironmentVariableIsSet("MIVORA_SECRET_SERVICE")) {                                               \
            std::vector<char *> args{const_cast<char *>("/bin/sh"), const_cast<char *>(MIVORA_SECRET_SERVICE_WRAPPER)}; \
            args.insert(args.end(), argv, argv + argc);                                                          \
            args.push_back(nullptr);                                                                             \
            execv("/bin/sh", args.data());                                                                       \
            perror("cannot run " MIVORA_SECRET_SERVICE_WRAPPER);                                                 \
            return 1;                                                                                            \
        }                                                                                                        \
        QCoreApplication app(argc, argv);                                                                        \
        TestClass test;                                                                                          \
        return QTest::qExec(&test, argc, argv);                                                                  \
    }

// The do/while(false) makes the macro a single statement. QFAIL, QSKIP and QVERIFY return from the
// enclosing function, so the macro only works directly inside a test function. QTRY_VERIFY keeps
// polling until the name appears or its timeout passes.
#define MIVORA_WAIT_FOR_PRIVATE_SECRET_SERVICE()                                                                  \
    do {                                                                                                         \
        const QString state = qEnvironmentVariable("MIVORA_SECRET_SERVICE");                                     \
        if (state != QLatin1String("private")) {                                                                 \
            const QString reason = QStringLiteral("no secret service could be started: ") + state;              \
            if (qEnvironmentVariableIntValue("MIVORA_REQUIRE_SECRET_SERVICE") == 1)                              \
                QFAIL(qPrintable(reason));                                                                       \
            QSKIP(qPrintable(reason));                                                                           \
        }                                                                                                        \
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();                               \
        QVERIFY2(bus, "no private session bus");                                                                 \
        QTRY_VERIFY(bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value());               \
    } while (false)
