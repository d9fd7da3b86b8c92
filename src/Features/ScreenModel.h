#pragma once

// ScreenModel: what the models of screens that load on appearance share: the store they work
// with and whether their screen shows. A subclass starts its work in appear(), which runs each
// time the screen shows with a store and when the store changes while it shows; disappear()
// runs when the screen goes.
//
//   class ScheduleModel : public ScreenModel { ... void appear() override; void disappear() override; };
//   ScheduleModel { store: page.store; active: page.shown }      // in QML
//   model.setStore(&store); model.setActive(true);              // in C++ tests

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppStore;

class ScreenModel : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject *store READ storeObject WRITE setStoreObject NOTIFY storeChanged)
    // The screen is on screen: its task runs.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    using QObject::QObject;

    AppStore *store() const { return m_store; }
    void setStore(AppStore *store);
    bool active() const { return m_active; }
    void setActive(bool active);

signals:
    void storeChanged();
    void activeChanged();

protected:
    // The store was replaced; runs before appear() sees the new one.
    virtual void storeReplaced(AppStore *previous) { Q_UNUSED(previous) }
    virtual void appear() = 0;
    virtual void disappear() = 0;

    QPointer<AppStore> m_store;

private:
    QObject *storeObject() const;
    void setStoreObject(QObject *store);

    bool m_active = false;
};
