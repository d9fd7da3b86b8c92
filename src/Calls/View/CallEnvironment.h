#pragma once

// CallEnvironment: what every call screen takes from the app: the store and the call stack,
// made on the first call (so GStreamer starts then, not with the app). Tests give a stack of
// their own.
//
//   CallEnvironment calls(&store, [] { return std::make_shared<GstWebRTCStack>(); });
//   appEnvironment.setCalls(&calls);                 // each CallView makes its controller there

#include "Core/Async.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

#include "Calls/CallController.h"

class AppStore;
class WebRTCStack;

// The controller as QML sees it: read its fields, call its switches.
struct CallControllerForeign
{
    Q_GADGET
    QML_FOREIGN(CallController)
    QML_NAMED_ELEMENT(CallController)
    QML_UNCREATABLE("made by CallEnvironment")
};

class CallEnvironment : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")

public:
    using StackFactory = std::function<std::shared_ptr<WebRTCStack>()>;

    CallEnvironment(AppStore *store, StackFactory makeStack, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~CallEnvironment() override;

    // A controller owned by `owner` (the screen), deleted with it.
    Q_INVOKABLE CallController *makeController(QObject *owner);
    // Starts the call of a route (a CallRoute) on that controller.
    Q_INVOKABLE void start(CallController *controller, const QVariant &route);

    std::shared_ptr<WebRTCStack> stack();

private:
    AppStore *m_store;
    StackFactory m_makeStack;
    Clock &m_clock;
    std::shared_ptr<WebRTCStack> m_stack;
};
