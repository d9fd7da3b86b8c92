// Long Russian titles stay inside their room: never under a button laid over the header, and
// elided (or wrapped) rather than clipped.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Pulls in the statically linked QML modules, so that the inline "import Mivora.App" resolves
// without plugin files on disk.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// Long enough to overflow the 390-pixel header, so the title is forced to elide or wrap.
const QString kLongTitle = QStringLiteral("Совместный просмотр аниме «Невероятные приключения ДжоДжо: Золотой ветер»");

// Depth-first, pre-order search over visual children only. It returns the first item whose
// objectName matches, or null if there is none.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

class tst_Titles : public QObject
{
    Q_OBJECT

private slots:
    void coverTitleKeepsClearOfTheCloseButton();
};

void tst_Titles::coverTitleKeepsClearOfTheCloseButton()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Mivora.App\nCoverPlaceholder { width: 390; height: 844 }",
                      QUrl(QStringLiteral("qrc:/titles-test.qml")));
    // The title is given as an initial property, so the first layout already sees the long text.
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{QStringLiteral("title"), kLongTitle}}));
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *cover = qobject_cast<QQuickItem *>(object.get());
    QQuickWindow window;
    window.resize(390, 844);
    cover->setParentItem(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QQuickItem *title = findItem(cover, QStringLiteral("screen-title"));
    QQuickItem *close = findItem(cover, QStringLiteral("cover-close"));
    QVERIFY(title && close);
    // The right edge of the text area, inside rightPadding, in scene coordinates. It must not pass
    // the close button's left edge.
    const qreal textRight = title->mapToScene(QPointF(title->width() - title->property("rightPadding").toReal(), 0)).x();
    QVERIFY2(textRight <= close->mapToScene(QPointF(0, 0)).x(), qPrintable(QString::number(textRight)));
    QVERIFY(title->property("truncated").toBool());
    // The width left inside both paddings; the one-pixel allowance absorbs fractional rounding of
    // contentWidth.
    const qreal room = title->width() - title->property("leftPadding").toReal() - title->property("rightPadding").toReal();
    QVERIFY(title->property("contentWidth").toReal() <= room + 1);
    // Unparents the cover before the window, which is declared later and so is destroyed first.
    cover->setParentItem(nullptr);
}

QTEST_MAIN(tst_Titles)
#include "tst_Titles.moc"
