#include "UI/AnimeCardItem.h"

#include "Core/Anime.h"
#include "Core/JSONValue.h"
#include "UI/RatingText.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QtQml/qqml.h>

#include <utility>

AnimeCardItem::AnimeCardItem(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
}

void AnimeCardItem::setAnime(const QVariant &anime)
{
    // Anime values and plain maps compare by their fields; script objects are always new.
    if (anime == m_anime)
        return;
    m_anime = anime;
    m_fields = fieldsOf(anime);
    if (isComponentComplete())
        updateIdentity();
    emit animeChanged();
}

void AnimeCardItem::updateIdentity()
{
    setObjectName(m_anime.isNull() ? QString() : QStringLiteral("anime-%1").arg(m_fields.id));
    if (!m_accessible) {
        // Accessible is found through the card's QML context, where it is imported, the first
        // time; later cards make its attached object directly.
        static QQmlAttachedPropertiesFunc attach = nullptr;
        if (attach) {
            m_accessible = qmlAttachedPropertiesObject(this, attach, true);
        } else if (const QQmlProperty role(this, QStringLiteral("Accessible.role"), qmlContext(this)); role.isValid()) {
            m_accessible = role.object();
            attach = qmlAttachedPropertiesFunction(m_accessible, m_accessible->metaObject());
        }
        if (!m_accessible)
            return;
        m_accessible->setProperty("role", int(QAccessible::Button));
        connect(m_accessible, SIGNAL(pressAction()), this, SIGNAL(clicked()));
    }
    m_accessible->setProperty("name", m_fields.title);
}

void AnimeCardItem::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    event->accept();
}

void AnimeCardItem::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = std::exchange(m_pressed, false) && contains(event->position());
    event->accept();
    if (click)
        emit clicked();
}

void AnimeCardItem::mouseUngrabEvent()
{
    // A view scrolling took the press: no click.
    m_pressed = false;
}

void AnimeCardItem::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        m_pressed = true;
        event->accept();
        return;
    }
    QQuickItem::keyPressEvent(event);
}

void AnimeCardItem::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        event->accept();
        if (std::exchange(m_pressed, false))
            emit clicked();
        return;
    }
    QQuickItem::keyReleaseEvent(event);
}

void AnimeCardItem::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    if (byKeyboard != m_visualFocus) {
        m_visualFocus = byKeyboard;
        emit visualFocusChanged();
    }
}

void AnimeCardItem::focusOutEvent(QFocusEvent *event)
{
    QQuickItem::focusOutEvent(event);
    m_pressed = false;
    if (std::exchange(m_visualFocus, false))
        emit visualFocusChanged();
}

void AnimeCardItem::componentComplete()
{
    QQuickItem::componentComplete();
    updateIdentity();
    // The parts are complete before the card: their own heights are known now.
    layOut();
}

void AnimeCardItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Before the parts are complete their texts are not laid out yet: given their width now,
    // they lay out once.
    if (newGeometry.width() != oldGeometry.width())
        layOut();
}

void AnimeCardItem::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    // A part that grows or shrinks (a text in a larger font) moves the ones below it. Parts
    // made with the card are placed once it is complete.
    if (change == ItemChildAddedChange)
        connect(data.item, &QQuickItem::heightChanged, this, &AnimeCardItem::layOut);
    else if (change == ItemChildRemovedChange)
        disconnect(data.item, &QQuickItem::heightChanged, this, &AnimeCardItem::layOut);
    if ((change == ItemChildAddedChange || change == ItemChildRemovedChange) && isComponentComplete())
        layOut();
}

void AnimeCardItem::layOut()
{
    if (m_layingOut)
        return;
    m_layingOut = true;
    const qreal width = this->width();
    qreal y = 0;
    const QList<QQuickItem *> parts = childItems();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QQuickItem *part = parts.at(i);
        if (i > 0)
            y += kSpacing;
        part->setPosition({0, y});
        part->setWidth(width);
        if (i == 0)
            part->setHeight(width * 3 / 2);
        y += part->height();
    }
    setImplicitHeight(y);
    m_layingOut = false;
}

AnimeCardItem::Fields AnimeCardItem::fieldsOf(const QVariant &anime)
{
    Fields fields;
    double rating = 0;
    if (anime.metaType() == QMetaType::fromType<Anime>()) {
        const auto &value = *static_cast<const Anime *>(anime.constData());
        fields.id = value.id;
        fields.title = value.title;
        fields.metadata = value.metadata();
        fields.poster = value.poster;
        rating = value.rating;
    } else {
        // A plain object (scripts, tests): the same fields by name, read leniently (a missing
        // or odd field shows as empty); anything else shows nothing.
        const JSONValue object = JSONValue::fromVariant(anime);
        fields.id = object["id"].integer();
        fields.title = object["title"].string();
        fields.metadata = object["metadata"].string();
        fields.poster = object["poster"].string();
        rating = object["rating"].number();
    }
    fields.ratingText = RatingText::text(rating).value_or(QString());
    return fields;
}
