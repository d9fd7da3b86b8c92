#pragma once

// ArtworkPalette: the colours an artwork draws before its picture, read from the design
// vocabulary (the Ora singleton) of one QML engine and followed when it changes (dark and light):
// the placeholder's surface gradient, the spinner's mint and the symbol's tertiary label colour.
//   ArtworkPalette *palette = ArtworkPalette::of(*qmlEngine(item)); // one per engine, kept by it
//   connect(palette, &ArtworkPalette::changed, item, [item] { item->update(); });
// Read it on the GUI thread, or on the render thread while the GUI thread waits (sync).

#include <QColor>
#include <QGradientStops>
#include <QObject>
#include <QPointer>

class QQmlEngine;

class ArtworkPalette : public QObject
{
    Q_OBJECT

public:
    // The palette of `engine`, made on first use; null when the engine has no Ora.
    static ArtworkPalette *of(QQmlEngine &engine);

    // The placeholder's gradient, top (0) to bottom (1).
    const QGradientStops &surfaceGradient() const { return m_gradient; }
    QColor accent() const { return m_accent; }
    QColor symbolColor() const { return m_symbol; }

signals:
    // After a real change of any colour.
    void changed();

private:
    explicit ArtworkPalette(QObject *ora, QObject *parent);
    Q_SLOT void reload();

    QPointer<QObject> m_ora;
    QGradientStops m_gradient;
    QColor m_accent;
    QColor m_symbol;
};
