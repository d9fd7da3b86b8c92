// The entry point of the call module (see src/Calls/WebRTCModule.h).

#include "Calls/Gst/GstWebRTCStack.h"
#include "Calls/WebRTCModule.h"

extern "C" Q_DECL_EXPORT WebRTCStack *mivora_make_webrtc_stack()
{
    return new GstWebRTCStack();
}
