#pragma once

// The call stack as a module loaded on the first call, so that starting the program does not
// load GStreamer and its libraries.
//
//   auto stack = loadWebRTCModule();     // the module's stack, or one that can make no call
//
// The module (libmivora-webrtc.so, src/Calls/Gst) lies in lib/mivora beside the program's bin
// folder. It uses the program's own copy of this folder's types, so the program exports them.

#include "Calls/WebRTCStack.h"

#include <memory>

std::shared_ptr<WebRTCStack> loadWebRTCModule();

// The module's entry point.
using MakeWebRTCStack = WebRTCStack *(*)();
inline constexpr char kMakeWebRTCStack[] = "mivora_make_webrtc_stack";
