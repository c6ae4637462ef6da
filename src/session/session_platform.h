#pragma once

#include <memory>

#include "media/capture_streamer.h"
#include "placement/display_awake.h"
#include "placement/virtual_stage.h"
#include "platform/capture_source.h"
#include "platform/input_sink.h"
#include "platform/window_system.h"
#include "platform/workspace.h"

namespace corvalin {

// The platform objects one session streams with, handed to it once by its
// environment. Any of them may be null where this computer lacks the
// service; the session then answers requests that need it with a clear
// reason instead of streaming.
struct SessionPlatform {
  std::shared_ptr<Workspace> workspace;    // launching and activating applications
  std::shared_ptr<WindowSystem> windows;   // finding, placing and raising windows
  std::shared_ptr<CaptureSource> capture;  // pixels of windows and displays
  std::shared_ptr<VirtualStage> stage;     // sharper windows; shared by the process
  std::shared_ptr<DisplayAwake> awake;     // this session's own keep-awake assertion
  std::shared_ptr<InputSink> input;        // this session's own pointer and keys
  EncoderFactory encoders;                 // empty: the libavcodec encoder
};

}  // namespace corvalin
