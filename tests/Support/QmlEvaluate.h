#pragma once

// evaluate(engine, "store.alert"): a QML expression in the engine's root context, for tests
// that check what QML reads. Header-only: only tests that link Qt6::Qml include it.

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QtDebug>

inline QVariant evaluate(QQmlEngine &engine, const QString &expression)
{
    QQmlExpression qml(engine.rootContext(), nullptr, expression);
    const QVariant value = qml.evaluate();
    if (qml.hasError())
        qWarning() << qml.error().toString();
    return value;
}
