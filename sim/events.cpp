#include "sim/events.h"

namespace sim {

const char* event_kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::kConsole:
      return "console";
    case EventKind::kDisplay:
      return "display";
    case EventKind::kDisplayPower:
      return "display-power";
    case EventKind::kLights:
      return "lights";
    case EventKind::kAlert:
      return "alert";
    case EventKind::kGpio:
      return "gpio";
    case EventKind::kFlashErase:
      return "flash-erase";
    case EventKind::kFlashEraseDone:
      return "flash-erase-done";
    case EventKind::kFlashWrite:
      return "flash-write";
    case EventKind::kFlashProgram:
      return "flash-program";
    case EventKind::kFlashFault:
      return "flash-fault";
    case EventKind::kViolation:
      return "violation";
    case EventKind::kEnd:
      return "end";
    case EventKind::kPanelControl:
      return "panel-control";
    case EventKind::kFlashBusy:
      return "flash-busy";
  }
  return "?";
}

}  // namespace sim
