/*
 * Makes call controllers for screens; all share one stack, made by the factory on the first
 * stack() call and kept after.
 */
#include "Calls/View/CallEnvironment.h"

#include "Calls/CallController.h"

#include <QQmlEngine>

CallEnvironment::CallEnvironment(AppStore *store, StackFactory makeStack, Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_makeStack(std::move(makeStack)), m_clock(clock)
{
}

CallEnvironment::~CallEnvironment() = default;

std::shared_ptr<WebRTCStack> CallEnvironment::stack()
{
    if (!m_stack)
        m_stack = m_makeStack();
    return m_stack;
}

CallController *CallEnvironment::makeController(QObject *owner)
{
    auto *controller = new CallController(stack(), m_clock, owner);
    // C++ ownership stops QML's garbage collector from deleting the controller; its QObject owner
    // deletes it instead.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

void CallEnvironment::start(CallController *controller, const QVariant &route)
{
    if (controller)
        controller->begin(route, m_store);
}
