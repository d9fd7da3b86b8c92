/*
 * Gives each QML engine one palette object that mirrors three colours of its Ora singleton. of()
 * looks for a palette stored on the engine as a dynamic property and otherwise makes one parented
 * to the engine. The constructor wires Ora's change signals and the gradient's updated() to
 * reload(), which rereads all three colours and emits changed() only when something differs.
 */
#include "UI/Artwork/ArtworkPalette.h"

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>

#include <algorithm>
#include <memory>

namespace {

constexpr const char *kEngineProperty = "_mivora_artworkPalette";

// The design vocabulary's colour properties an artwork reads.
constexpr const char *kGradient = "surfaceGradient";
constexpr const char *kAccent = "mint";
constexpr const char *kSymbol = "tertiaryLabel";

// Reads the gradient's stops list into position and colour pairs sorted by position; stable_sort
// keeps stops that share a position in their declared order, and an invalid list gives no stops.
QGradientStops stopsOf(QObject *gradient)
{
    QGradientStops stops;
    QQmlListReference list(gradient, "stops");
    for (qsizetype i = 0; list.isValid() && i < list.count(); ++i) {
        const QObject *stop = list.at(i);
        stops.append({stop->property("position").toReal(), stop->property("color").value<QColor>()});
    }
    std::stable_sort(stops.begin(), stops.end(), [](const QGradientStop &a, const QGradientStop &b) { return a.first < b.first; });
    return stops;
}

} // namespace

ArtworkPalette *ArtworkPalette::of(QQmlEngine &engine)
{
    // Later calls return the palette stored by the first call, so each engine has at most one.
    if (auto *palette = engine.property(kEngineProperty).value<QObject *>())
        return static_cast<ArtworkPalette *>(palette);
    // The module's QML singletons are found through an import, as QML finds them.
    QQmlComponent finder(&engine);
    finder.setData("import QtQml\nimport Mivora.UI\nQtObject { readonly property QtObject ora: Ora }",
                   QUrl(QStringLiteral("qrc:/Mivora/UI/ArtworkPalette.qml")));
    const std::unique_ptr<QObject> found(finder.create());
    // The wrapper object is deleted on return; only the Ora pointer it read is kept.
    QObject *ora = found ? found->property("ora").value<QObject *>() : nullptr;
    if (!ora)
        return nullptr;
    auto *palette = new ArtworkPalette(ora, &engine);
    // The palette is parented to the engine, and the stored property lets the first branch find it
    // on later calls.
    engine.setProperty(kEngineProperty, QVariant::fromValue<QObject *>(palette));
    return palette;
}

ArtworkPalette::ArtworkPalette(QObject *ora, QObject *parent) : QObject(parent), m_ora(ora)
{
    const QMetaObject *meta = ora->metaObject();
    const QMetaMethod reloadSlot = metaObject()->method(metaObject()->indexOfSlot("reload()"));
    for (const char *name : {kGradient, kAccent, kSymbol}) {
        // A name Ora lacks gives an invalid property with no notify signal, so it is skipped.
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        if (property.hasNotifySignal())
            connect(ora, property.notifySignal(), this, reloadSlot);
    }
    // The gradient object stays; its stops change colour with the mode.
    if (QObject *gradient = ora->property(kGradient).value<QObject *>())
        connect(gradient, SIGNAL(updated()), this, SLOT(reload()));
    reload();
}

void ArtworkPalette::reload()
{
    if (!m_ora)
        return;
    auto *gradient = m_ora->property(kGradient).value<QObject *>();
    const QGradientStops stops = gradient ? stopsOf(gradient) : QGradientStops();
    const QColor accent = m_ora->property(kAccent).value<QColor>();
    const QColor symbol = m_ora->property(kSymbol).value<QColor>();
    // A notify that leaves all three values as they were returns here, so changed() fires only on
    // a real difference.
    if (stops == m_gradient && accent == m_accent && symbol == m_symbol)
        return;
    m_gradient = stops;
    m_accent = accent;
    m_symbol = symbol;
    emit changed();
}
