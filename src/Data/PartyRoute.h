#pragma once

// PartyRoute: asks the root view to open a watch party (AppStore::partyRoute).

#include <QMetaType>
#include <QtGlobal>

struct PartyRoute
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)

public:
    qint64 id = 0; // the party id

    friend bool operator==(const PartyRoute &, const PartyRoute &) = default;
};

Q_DECLARE_METATYPE(PartyRoute)
