/*
 * Redirects file descriptor 2 into a temporary file and installs a Qt message handler for the
 * object's lifetime. Messages of the chosen category are kept; all others go to the handler that
 * was installed before. The handler finds the live object through one static pointer, so only one
 * instance works at a time, and the destructor puts back both stderr and the previous handler.
 */
#pragma once

// LibraryOutput: what the process prints while it lives: everything written to its stderr (where
// C libraries print their own complaints) and the Qt messages of one logging category.
//
//   LibraryOutput output("mivora.media");
//   ... play, call ...
//   QVERIFY(!output.stderrText().contains("ALSA lib"));
//   QCOMPARE(output.messages(QtInfoMsg).size(), 1);

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class LibraryOutput
{
public:
    explicit LibraryOutput(const char *category) : m_category(category)
    {
        // Flushing first sends text buffered by stdio before the redirect to the real stderr
        // rather than into the file.
        std::fflush(stderr);
        if (m_file.open()) {
            // When the temporary file cannot be opened, stderr stays untouched and m_saved stays
            // -1, so restore later does nothing.
            m_saved = ::dup(STDERR_FILENO);
            ::dup2(m_file.handle(), STDERR_FILENO);
        }
        s_current = this;
        m_previous = qInstallMessageHandler(&LibraryOutput::handle);
    }
    ~LibraryOutput()
    {
        restore();
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LibraryOutput(const LibraryOutput &) = delete;
    LibraryOutput &operator=(const LibraryOutput &) = delete;

    QByteArray stderrText()
    {
        // Flushing pushes stdio-buffered stderr text into the file; reading goes through a second
        // QFile opened by name.
        std::fflush(stderr);
        QFile file(m_file.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    // The category's messages of `type` so far.
    QStringList messages(QtMsgType type) const
    {
        QStringList found;
        for (const auto &[kind, text] : m_messages)
            if (kind == type)
                found << text;
        return found;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        LibraryOutput *self = s_current;
        // Messages with no category or another one fall through to the previous handler, when
        // there is one.
        if (self && context.category && QByteArray(context.category) == self->m_category) {
            self->m_messages.append({type, text});
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, text);
    }

    QByteArray m_category;
    QTemporaryFile m_file;
    int m_saved = -1;
    QtMessageHandler m_previous = nullptr;
    QList<std::pair<QtMsgType, QString>> m_messages;
    static inline LibraryOutput *s_current = nullptr;
};
