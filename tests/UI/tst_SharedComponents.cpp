// The shared components as QML builds them: the error card's retry button and the rating badge.

#include "UI/ItemSearch.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)

class TestSharedComponents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_engine.addImportPath(QStringLiteral("qrc:/")); } // the modules' QML
    void errorCardRetry_data();
    void errorCardRetry();
    void ratingBadge_data();
    void ratingBadge();
    void emptyShelfTakesNoSpace();

private:
    std::unique_ptr<QQuickItem> make(const QByteArray &qml);
    QQmlEngine m_engine;
};

std::unique_ptr<QQuickItem> TestSharedComponents::make(const QByteArray &qml)
{
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nimport Mivora.UI\n" + qml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning("%s", qPrintable(component.errorString()));
    return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(object.release()));
}

void TestSharedComponents::errorCardRetry_data()
{
    QTest::addColumn<QByteArray>("retry");
    QTest::addColumn<bool>("button");
    QTest::newRow("with retry") << QByteArray("retry: function() { tries++ }") << true;
    QTest::newRow("without retry") << QByteArray() << false;
}

void TestSharedComponents::errorCardRetry()
{
    QFETCH(QByteArray, retry);
    QFETCH(bool, button);
    auto card = make("ErrorCard { property int tries: 0; message: \"Нет сети\"; " + retry + " }");
    QVERIFY(card);
    QQuickItem *retryButton = findItem(card.get(), "retry");
    QVERIFY(retryButton);
    QCOMPARE(retryButton->isVisible(), button);
    QCOMPARE(retryButton->property("text").toString(), QString("Повторить"));
    if (button) {
        QMetaObject::invokeMethod(retryButton, "clicked");
        QCOMPARE(card->property("tries").toInt(), 1);
    }
}

void TestSharedComponents::ratingBadge_data()
{
    QTest::addColumn<double>("rating");
    QTest::addColumn<QString>("text");
    QTest::newRow("rated") << 8.66 << "8,7";
    QTest::newRow("unrated") << 0.0 << "";
}

void TestSharedComponents::ratingBadge()
{
    QFETCH(double, rating);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto card = make(QByteArray("AnimeCard { width: 150; anime: ({ id: 1, title: \"Тест\", poster: \"\", metadata: \"2024\", rating: ")
                     + QByteArray::number(rating) + " }) }");
    QVERIFY(card);
    QCOMPARE(card->property("ratingText").toString(), text);
    QQuickItem *badge = findItem(card.get(), "rating-badge");
    QVERIFY(badge);
    QCOMPARE(badge->isVisible(), !text.isEmpty());
}

void TestSharedComponents::emptyShelfTakesNoSpace()
{
    auto shelf = make("AnimeShelf { title: \"Пусто\"; items: [] }");
    QVERIFY(shelf);
    QVERIFY(!shelf->isVisible());
}

QTEST_MAIN(TestSharedComponents)
#include "tst_SharedComponents.moc"
