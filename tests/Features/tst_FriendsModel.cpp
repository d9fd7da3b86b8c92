/*
 * Runs an empty test class, with no test slots, without a GUI.
 */
#include <QTest>
class tst_FriendsModel : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(tst_FriendsModel)
#include "tst_FriendsModel.moc"
