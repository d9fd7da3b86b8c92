/*
 * Counts the replies that a ServiceSession's network manager still owns, meaning its direct
 * QNetworkReply children: all of them, or only those whose transfer is still running.
 */
#include "Support/SessionReplies.h"

#include "Core/Service/ServiceSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace {

QList<QNetworkReply *> replies(const ServiceSession &session)
{
    return session.manager()->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
}

} // namespace

qsizetype SessionReplies::held(const ServiceSession &session)
{
    return replies(session).size();
}

qsizetype SessionReplies::open(const ServiceSession &session)
{
    const auto all = replies(session);
    // Uses the same list as held(), so open() is never more than held().
    return std::count_if(all.begin(), all.end(), [](QNetworkReply *reply) { return !reply->isFinished(); });
}
