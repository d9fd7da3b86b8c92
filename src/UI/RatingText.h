#pragma once

// RatingText: the text of an anime card's rating badge.
//   RatingText::text(8.66, QLocale(QLocale::Russian))   // "8,7"
//   RatingText.format(anime.rating)                       // QML, in the current locale; "" = no badge
// One fractional digit in the locale's own notation; no badge for 0, negative or non-finite ratings.

#include <QLocale>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class RatingText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    static std::optional<QString> text(double rating, const QLocale &locale = QLocale());
    Q_INVOKABLE QString format(double rating) const { return text(rating).value_or(QString()); }
};
