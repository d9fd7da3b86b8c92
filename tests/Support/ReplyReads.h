#pragma once

// ReplyReads: where the store's replies are read while it lives (one at a time), and whether
// the caller was handed the whole decoded data rather than what its reader made of it.
//
//   ReplyReads reads;
//   ... a screen loads a large reply ...
//   QVERIFY(reads.count() > 0);
//   QVERIFY(!reads.anyWholeData());       // the screen read what it needed where it was decoded
//   QVERIFY(!reads.anyOnGUIThread());

#include "Core/OffThread.h"
#include "Data/AppStore.h"
#include "Support/LargeTreeFrees.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QThread>

#include <algorithm>

class ReplyReads
{
public:
    ReplyReads()
    {
        {
            QMutexLocker locker(&mutex());
            reads().clear();
        }
        AppStore::observeReplyReads(&record);
    }
    ~ReplyReads() { AppStore::observeReplyReads(nullptr); }
    ReplyReads(const ReplyReads &) = delete;
    ReplyReads &operator=(const ReplyReads &) = delete;

    qsizetype count() const
    {
        QMutexLocker locker(&mutex());
        return reads().size();
    }

    bool anyWholeData() const
    {
        QMutexLocker locker(&mutex());
        return std::any_of(reads().cbegin(), reads().cend(), [](const Read &read) { return read.wholeData; });
    }

    bool anyOnGUIThread() const
    {
        QMutexLocker locker(&mutex());
        QThread *gui = QCoreApplication::instance()->thread();
        return std::any_of(reads().cbegin(), reads().cend(), [gui](const Read &read) { return read.thread == gui; });
    }

private:
    struct Read
    {
        QThread *thread;
        bool wholeData;
    };
    static void record(bool wholeData)
    {
        QMutexLocker locker(&mutex());
        reads().append(Read{QThread::currentThread(), wholeData});
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QList<Read> &reads()
    {
        static QList<Read> seen;
        return seen;
    }
};

// The checks of a screen reading a large reply: every read off the GUI thread and none handing
// the whole data over, every large tree freed there, all before the screen showed what it read.
//
//   LargeReplyReading reading;
//   connect(&model, &Model::rowsChanged, &context, [&] { reading.shown(); });
//   ... load ...
//   reading.verify();
class LargeReplyReading
{
public:
    void shown() { m_freedWhenShown = m_frees.count(); }

    // Waits for what was handed to the workers, then checks.
    void verify() const
    {
        workerPool().waitForDone();
        QVERIFY(m_reads.count() > 0);
        QVERIFY(!m_reads.anyWholeData());
        QVERIFY(!m_reads.anyOnGUIThread());
        QVERIFY(m_frees.count() > 0);
        QCOMPARE(m_freedWhenShown, m_frees.count());
        QVERIFY(!m_frees.anyOnGUIThread());
    }

    // `count` objects {"id", "title_ru", "content", "note"} with ids from `first`, comma-separated:
    // one large tree. 3000 of them pass APIClient::kOneAtATimeUnwrapBytes, so they take the road
    // of a reply of megabytes (decoded on one worker, read on another).
    static QByteArray items(int count, qint64 first = 1)
    {
        QByteArrayList list;
        list.reserve(count);
        for (qint64 id = first; id < first + count; ++id)
            list.append(R"({"id":)" + QByteArray::number(id) + R"(,"title_ru":"Хроники ветра","content":"текст )"
                        + QByteArray::number(id) + R"(","note":")" + note() + R"("})");
        return list.join(',');
    }

    // A title {"id", "title_ru", "related"} whose related titles make it one large tree.
    static QByteArray title(qint64 id)
    {
        return R"({"id":)" + QByteArray::number(id) + R"(,"title_ru":"Хроники ветра","related":[)" + items(3000)
            + "]}";
    }

    // Text that no screen reads, making an item as large as a long one.
    static QByteArray note() { return QByteArray(300, 'n'); }

private:
    ReplyReads m_reads;
    LargeTreeFrees m_frees;
    qsizetype m_freedWhenShown = -1;
};
