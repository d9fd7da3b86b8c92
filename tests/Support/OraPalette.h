#pragma once

// The design system's mode and colours as tests check them:
//
//   setDark(engine, false);                        // Ora.dark on that engine (the app's Appearance sets it)
//   QVERIFY(contrast(textColour, background) >= 4.5);

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <memory>

inline bool setDark(QQmlEngine *engine, bool dark)
{
    QQmlComponent component(engine);
    component.setData(QByteArray("import QtQml\nimport Mivora.UI\nQtObject { Component.onCompleted: Ora.dark = ")
                          + (dark ? "true" : "false") + " }",
                      QUrl(QStringLiteral("qrc:/SetDark.qml")));
    const std::unique_ptr<QObject> setter(component.create());
    return setter != nullptr;
}

// The contrast ratio of `text` (blended over `background` by its alpha) against `background`.
inline double contrast(const QColor &text, const QColor &background)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto luminance = [&linear](double r, double g, double b) {
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double a = text.alphaF();
    const double r = text.redF() * a + background.redF() * (1 - a);
    const double g = text.greenF() * a + background.greenF() * (1 - a);
    const double b = text.blueF() * a + background.blueF() * (1 - a);
    const double l1 = luminance(r, g, b);
    const double l2 = luminance(background.redF(), background.greenF(), background.blueF());
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}
