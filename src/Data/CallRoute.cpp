/*
 * Builds the call route that answers an incoming call from the call record's fields.
 */
#include "Data/CallRoute.h"

CallRoute CallRoute::answering(const Record &incomingCall)
{
    return CallRoute(incomingCall["caller_id"].integer(), incomingCall["username"].string(),
                     incomingCall["call_type"].string() == QLatin1String("video"), incomingCall.id);
}
