#pragma once

// SymbolImageProvider: the app's icons by their symbol names, tinted, for QML images:
//   engine.addImageProvider("symbol", new SymbolImageProvider);
//   Image { source: "image://symbol/house.fill/06c7ba" }   // name, then the colour as hex
// OraSymbol.qml builds these addresses; C++ items draw the same pictures with draw(). Unknown
// names give an empty image. A drawing is two-tone: its black parts take the colour, the white
// mark drawn over them (the "×" of a filled circle, the "!" of a badge) is left clear.

#include <QColor>
#include <QQuickImageProvider>

class SymbolImageProvider : public QQuickImageProvider
{
public:
    SymbolImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The SVG resource drawn for a symbol name, empty when there is none.
    static QString resourceFor(const QString &symbol);
    // The symbol `name` in `color` at `size` pixels, as requestImage() answers for it.
    static QImage draw(const QString &name, const QColor &color, QSize size);
};
