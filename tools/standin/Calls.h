#pragma once

// CallRelay: the call signalling of the stand-in. Two signed-in clients set up a call through it:
// the caller starts it with its offer, the callee reads the offer from the call's state and
// accepts with its answer, and both post ICE candidates that the other side reads by cursor.
// Only the call's two users may touch it; each reads only what the other one sent.
//
//   CallRelay relay(accounts);
//   CallRelay::Answer a = relay.start(caller, body);     // {"call_id": n} or an error
//
// The ringing itself (the incoming-call poll, the end request) stays with Accounts.

#include "Core/JSONValue.h"

#include <QHash>
#include <QList>
#include <QString>

class Accounts;
struct Call;
struct User;

class CallRelay
{
public:
    struct Answer
    {
        int status = 200; // not 200: `error` is the service's text
        JSONValue data;
        QString error;
    };

    explicit CallRelay(Accounts &accounts) : m_accounts(accounts) {}

    Answer start(const User &caller, const JSONValue &body);
    Answer state(const User &user, int callID);
    Answer accept(const User &user, int callID, const JSONValue &body);
    Answer signalsAfter(const User &user, int callID, const QString &after);
    Answer signal(const User &user, int callID, const JSONValue &body);

    // An answered call no longer rings.
    bool accepted(int callID) const;

    // What one signal, offer or answer may hold.
    static constexpr qsizetype kMaxSDP = 64 * 1024;
    static constexpr qsizetype kMaxCandidate = 1024;
    static constexpr int kMaxSignalsPerCall = 500;

private:
    struct Signal
    {
        qint64 id = 0;
        int senderID = 0;
        JSONValue payload;
    };
    struct Exchange
    {
        QString offer;
        QString answer;
        bool accepted = false;
        QList<Signal> signalList;
    };

    // The call when `user` is one of its two sides.
    Call *callOf(const User &user, int callID);
    JSONValue stateJSON(const Call &call) const;

    Accounts &m_accounts;
    QHash<int, Exchange> m_exchanges;
    qint64 m_nextSignalID = 1;
};
