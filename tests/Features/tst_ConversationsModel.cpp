/*
 * Runs an empty test class, with no test slots, without a GUI.
 */
#include <QTest>
class tst_ConversationsModel : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(tst_ConversationsModel)
#include "tst_ConversationsModel.moc"
