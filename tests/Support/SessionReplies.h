#pragma once

// What a session's requests are doing, seen at once instead of after a wait: a request sent
// makes its reply at once, and the reply is deleted once the code that sent it has read it.
//
//   m_call->finish();
//   QTRY_COMPARE(SessionReplies::held(store->api().session()), 0);   // every answer read
//   QCOMPARE(fx.requestsTo("mobile/calls/41/end").size(), 1);        // and nothing more sent

#include <QtGlobal>

class ServiceSession;

namespace SessionReplies {

// Replies not yet deleted: sent and not yet read to the end by their sender.
qsizetype held(const ServiceSession &session);
// Replies whose transfer has not finished (a limit that rings aborts one at once).
qsizetype open(const ServiceSession &session);

} // namespace SessionReplies
