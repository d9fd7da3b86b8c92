/*
 * Handles CallRelay's requests. Each handler checks its input, looks the call up through Accounts,
 * and makes sure the requesting user is one of the call's two sides. It then reads or updates that
 * call's Exchange in m_exchanges, which holds the offer, the answer, the accepted flag and the ICE
 * signals. Accounts owns the call record itself (the two sides, the type, the start time and the
 * ended flag), and start creates it through ring. The status that state reports combines that
 * record's ended flag and age with the exchange's accepted flag. Signal ids come from one counter
 * shared by all calls, so they keep increasing and serve as read cursors.
 */
#include "Calls.h"

#include "Accounts.h"

#include "Core/Text.h"

namespace {

CallRelay::Answer failed(int status, const QString &error)
{
    return {status, JSONValue(), error};
}

CallRelay::Answer notFound()
{
    return failed(404, QStringLiteral("Звонок не найден."));
}

} // namespace

// Gives nullptr both for an unknown id and for a call the user is not part of, so an outsider gets
// the same 404 as for a missing call.
Call *CallRelay::callOf(const User &user, int callID)
{
    Call *call = m_accounts.call(callID);
    if (!call || (call->callerID != user.id && call->calleeID != user.id))
        return nullptr;
    return call;
}

// constFind reads without inserting an empty Exchange, which operator[] would do.
bool CallRelay::accepted(int callID) const
{
    const auto it = m_exchanges.constFind(callID);
    return it != m_exchanges.constEnd() && it->accepted;
}

// Status precedence is ended, then active, then missed, then ringing. For example, an unaccepted
// call started 61 s ago is "missed", while one accepted after 30 s stays "active" whatever its
// age. value() yields an empty Exchange for a call without one.
JSONValue CallRelay::stateJSON(const Call &call) const
{
    const Exchange exchange = m_exchanges.value(call.id);
    QString status = QStringLiteral("ringing");
    if (call.ended)
        status = QStringLiteral("ended");
    else if (exchange.accepted)
        status = QStringLiteral("active");
    else if (call.startedAt.secsTo(m_accounts.now()) >= Accounts::kRingSeconds)
        status = QStringLiteral("missed");
    JSONValue::Members members = m_accounts.callJSON(call).members();
    members.append({QStringLiteral("status"), status});
    // An empty offer or answer is sent as JSON null rather than "".
    members.append({QStringLiteral("offer_sdp"), exchange.offer.isEmpty() ? JSONValue() : JSONValue(exchange.offer)});
    members.append({QStringLiteral("answer_sdp"), exchange.answer.isEmpty() ? JSONValue() : JSONValue(exchange.answer)});
    return JSONValue(members);
}

// The checks run in order: the callee must exist and differ from the caller (404), the type must
// be audio or video (422), and the offer must pass nonempty and be at most kMaxSDP characters
// (422). Only after all of them does Accounts ring, so a rejected start creates no call.
CallRelay::Answer CallRelay::start(const User &caller, const JSONValue &body)
{
    const int calleeID = int(body["callee_id"].integer());
    const QString offer = body["offer"].string();
    const QString type = body["call_type"].string();
    if (calleeID == caller.id || !m_accounts.user(calleeID))
        return failed(404, QStringLiteral("Пользователь не найден."));
    if (type != QLatin1String("audio") && type != QLatin1String("video"))
        return failed(422, QStringLiteral("Неизвестный тип звонка."));
    if (!nonempty(offer) || offer.size() > kMaxSDP)
        return failed(422, QStringLiteral("Некорректное описание звонка."));
    Call &call = m_accounts.ring(caller.id, calleeID, type);
    // operator[] creates the call's Exchange here, holding the offer that the callee later reads
    // from state.
    m_exchanges[call.id].offer = offer;
    return {200, JSONValue::object({{QStringLiteral("call_id"), call.id}}), {}};
}

CallRelay::Answer CallRelay::state(const User &user, int callID)
{
    const Call *call = callOf(user, callID);
    if (!call)
        return notFound();
    return {200, JSONValue::object({{QStringLiteral("call"), stateJSON(*call)}}), {}};
}

// Only the callee may accept; the caller gets 404. The handler rejects an ended call (409), a bad
// answer (422) and a second accept (409) before storing the answer and setting the accepted flag.
CallRelay::Answer CallRelay::accept(const User &user, int callID, const JSONValue &body)
{
    Call *call = callOf(user, callID);
    if (!call || call->calleeID != user.id)
        return notFound();
    if (call->ended)
        return failed(409, QStringLiteral("Звонок уже завершён."));
    const QString answer = body["answer"].string();
    if (!nonempty(answer) || answer.size() > kMaxSDP)
        return failed(422, QStringLiteral("Некорректное описание звонка."));
    Exchange &exchange = m_exchanges[call->id];
    if (exchange.accepted)
        return failed(409, QStringLiteral("Звонок уже принят."));
    exchange.answer = answer;
    exchange.accepted = true;
    return {200, JSONValue::object({{QStringLiteral("call"), stateJSON(*call)}}), {}};
}

// Returns the signals whose id is above the cursor. For example, with signals 4 (caller), 7
// (callee) and 9 (caller), the callee asking after "4" gets only 9: 7 is its own, and 4 is not
// past the cursor.
CallRelay::Answer CallRelay::signalsAfter(const User &user, int callID, const QString &after)
{
    const Call *call = callOf(user, callID);
    if (!call)
        return notFound();
    const qint64 cursor = asInt(after);
    JSONValue::Array items;
    for (const Signal &signal : m_exchanges.value(call->id).signalList) {
        if (signal.id <= cursor || signal.senderID == user.id)
            continue;
        items.append(JSONValue::object({{QStringLiteral("id"), signal.id},
                                        {QStringLiteral("call_id"), call->id},
                                        {QStringLiteral("sender_id"), signal.senderID},
                                        {QStringLiteral("signal_type"), QStringLiteral("ice")},
                                        {QStringLiteral("payload"), signal.payload}}));
    }
    return {200, JSONValue::object({{QStringLiteral("items"), JSONValue(items)}}), {}};
}

// Stores one ICE candidate. The type must be "ice", the payload must be an object, and the
// candidate must be non-empty and at most kMaxCandidate characters. The cap of kMaxSignalsPerCall
// counts both sides' signals together.
CallRelay::Answer CallRelay::signal(const User &user, int callID, const JSONValue &body)
{
    Call *call = callOf(user, callID);
    if (!call)
        return notFound();
    if (call->ended)
        return failed(409, QStringLiteral("Звонок уже завершён."));
    const JSONValue &payload = body["payload"];
    const QString candidate = payload["candidate"].string();
    if (body["type"].string() != QLatin1String("ice") || !payload.isObject() || !nonempty(candidate)
        || candidate.size() > kMaxCandidate)
        return failed(422, QStringLiteral("Некорректный сигнал."));
    Exchange &exchange = m_exchanges[call->id];
    if (exchange.signalList.size() >= kMaxSignalsPerCall)
        return failed(429, QStringLiteral("Слишком много сигналов."));
    // Only the three known members are relayed, as written by the sender.
    const JSONValue &mid = payload["sdp_mid"];
    // An id is used up only by a signal that is stored. A non-string sdp_mid becomes null, and
    // sdp_mline_index is passed through integer().
    exchange.signalList.append({m_nextSignalID++, user.id,
                                JSONValue::object({{QStringLiteral("candidate"), candidate},
                                                   {QStringLiteral("sdp_mid"), mid.isString() ? mid : JSONValue()},
                                                   {QStringLiteral("sdp_mline_index"), payload["sdp_mline_index"].integer()}})});
    return {200, JSONValue::object({{QStringLiteral("saved"), true}}), {}};
}
