#pragma once

// atRest(window): nothing in the window's scene is moving: no animation or transition runs (a
// stack's push, a list's added rows, a cover's slide), no popup is opening or closing, no stack
// view is busy, no list is flicking or scrolling and every behaviour has reached its value. A
// picture grabbed then is the scene's final state, and a click lands where the item rests.
//
//   click(QStringLiteral("profile-edit"));
//   QTRY_VERIFY(atRest(window));                 // the one event limit, as every QTRY_*
//   window->grabWindow().save(path, "PNG");
//
// Endless animations (a spinner) never end and do not count. With MIVORA_SCENE_REST_DEBUG set,
// each look names what still moves.

#include <QDebug>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace SceneRestDetail {

inline bool sameValue(const QVariant &now, const QVariant &target)
{
    bool numbers = false;
    const double a = now.toDouble(&numbers);
    bool targetNumber = false;
    const double b = target.toDouble(&targetNumber);
    if (numbers && targetNumber)
        return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b));
    return now == target;
}

// False when `object` itself is still on its way.
inline bool still(const QObject *object)
{
    if (object->inherits("QQuickAbstractAnimation"))
        return !object->property("running").toBool() || object->property("loops").toInt() < 0; // Animation.Infinite
    if (object->inherits("QQuickTransition")) {
        // A list's transition may count itself running after its delegate went away mid-way;
        // its end shows on the delegates instead (below).
        if (object->parent() && object->parent()->inherits("QQuickItemView"))
            return true;
        return !object->property("running").toBool();
    }
    if (object->inherits("QQuickItemView")) {
        // Rows that a transition brings in (faded or grown) have arrived at full size and opacity.
        auto *content = object->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *row : content ? content->childItems() : QList<QQuickItem *>()) {
            if (row->isVisible() && (row->opacity() < 1 || row->scale() != 1))
                return false;
        }
        return !object->property("moving").toBool();
    }
    if (object->inherits("QQuickPopup"))
        return !object->property("visible").toBool() || object->property("opened").toBool();
    if (object->inherits("QQuickStackView"))
        return !object->property("busy").toBool();
    if (object->inherits("QQuickFlickable"))
        return !object->property("moving").toBool();
    if (object->inherits("QQuickBehavior")) {
        if (!object->property("enabled").toBool())
            return true;
        const QVariant target = object->property("targetValue");
        const auto property = object->property("targetProperty").value<QQmlProperty>();
        return !target.isValid() || !property.isValid() || sameValue(property.read(), target);
    }
    return true;
}

// Items are reached through their children in the scene (a popup's content sits in the
// overlay, a screen may have no object parent); everything else through its object children.
inline bool stillBelow(QObject *object, QSet<QObject *> &seen)
{
    if (!object || seen.contains(object))
        return true;
    seen.insert(object);
    if (!still(object)) {
        if (qEnvironmentVariableIsSet("MIVORA_SCENE_REST_DEBUG"))
            qWarning() << "moving:" << object << object->parent();
        return false;
    }
    for (QObject *child : object->children()) {
        if (!stillBelow(child, seen))
            return false;
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems()) {
            if (!stillBelow(child, seen))
                return false;
        }
    }
    return true;
}

} // namespace SceneRestDetail

inline bool atRest(QQuickWindow *window)
{
    QSet<QObject *> seen;
    return SceneRestDetail::stillBelow(window->contentItem(), seen);
}
