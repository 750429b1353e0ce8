/*
 * Fills ControlTasks by position, so the order of these functions must match the order of its
 * fields.
 */
#include "app/startup.h"
#include "vision/gesture_control.h"
#include "vision/owner_watch.h"
#include "voice/voice_control.h"

namespace tarvelo {

ControlTasks standardControlTasks() {
  return ControlTasks{vision::catch_video, voice::voiceControl, vision::gestureControl};
}

}  // namespace tarvelo
