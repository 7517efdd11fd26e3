/*
 * Turns register writes into cycles on the lights, the display and the key rows. Strobe, enable
 * and data writes mainly store their value; a control write is compared with the value before it,
 * and a falling cycle line then acts on what was stored. So the panel has to be started, the
 * strobe pulsed and the data byte written before the line goes low. A missing start or pulse is
 * reported to the recorder, and the cycle still runs.
 */
#include "sim/panel.h"

#include "sim/text_format.h"

namespace sim {

uint16_t Panel::read(uint32_t offset) {
  switch (offset) {
    case kStrobe:
      return strobe_;
    case kEnable:
      return enable_;
    case kDirection:
      return direction_;
    case kControl:
      return control_;
    case kInput:
      return input_;
    case kDivider:
      return divider_;
    case kData:
      return data_;
    default:
      return 0;
  }
}

void Panel::write(uint32_t offset, uint16_t value) {
  switch (offset) {
    case kStrobe:
      // A pulse on the strobe arms the logic for the next cycle.
      if ((strobe_ & 0x0002) && !(value & 0x0002)) strobed_ = true;
      strobe_ = value;
      break;
    case kEnable:
      enable_ = value;
      if (value == 0x0001 && onStart) onStart();
      break;
    case kDirection:
      direction_ = value;
      break;
    case kControl: {
      uint16_t old = control_;
      // Stored before control_changed() runs, so that alert_high() already agrees with what
      // onAlert is told.
      control_ = value;
      recorder_.signal(PanelControl{value});
      control_changed(old, value);
      break;
    }
    case kInput:
      recorder_.protocol_violation("panel input register written");
      break;
    case kDivider:
      divider_ = value;
      break;
    case kData:
      if (value > 0xFF) recorder_.protocol_violation("panel data register written " + hex_width(value, 4));
      data_ = value;
      break;
    default:
      break;
  }
}

// Uses up the strobe pulse, so each cycle needs one of its own.
bool Panel::check_started(const char* what) {
  bool ok = true;
  if (enable_ != 0x0001) {
    recorder_.protocol_violation(text_format("panel %s before the panel was started", what));
    ok = false;
  }
  if (!strobed_) recorder_.protocol_violation(text_format("panel %s without a strobe pulse before it", what));
  strobed_ = false;
  return ok;
}

// A cycle step lowers exactly one strobe line with the select lines steady: bit 8
// for a unit's write, bit 12 (bit 8 high) for a key row. The other steps only set
// up or release the select lines.
void Panel::control_changed(uint16_t old, uint16_t now) {
  if ((old ^ now) & kAlertLine) {
    bool high = (now & kAlertLine) != 0;
    recorder_.emit(AlertLevel{high});
    if (onAlert) onAlert(high);
  }
  uint16_t changed = (old ^ now) & (kWriteLine | kSelectLines);
  uint16_t select = now & kSelectLines;
  // From 0x1B80 to 0x1A80 only bit 8 falls and the select lines read 0x1800, so the lights take
  // the byte. From 0x1F80 straight to 0x1A80 bit 10 falls as well: no unit is written and the
  // strobe pulse stays unused.
  if ((old & kWriteLine) && !(now & kWriteLine)) {
    if (changed != kWriteLine) {
      recorder_.protocol_violation("panel write line lowered together with select lines (" +
                                   hex_width(old, 4) + " to " + hex_width(now, 4) + ")");
      return;
    }
    check_started("write cycle");
    uint8_t byte = static_cast<uint8_t>(data_);
    switch (select) {
      case kSelectLights:
        ++unitWrites_[0];
        lights_.latch(byte);
        break;
      case kSelectInstruction:
        ++unitWrites_[1];
        display_.instruction(byte);
        break;
      case kSelectCharacter:
        ++unitWrites_[2];
        display_.data(byte);
        break;
      default:
        recorder_.protocol_violation("panel write cycle with select lines " + hex_width(select, 4));
        break;
    }
  } else if (changed == kKeyLine && !(now & kKeyLine) && (now & kWriteLine)) {
    // From 0x1780 to 0x0780 bit 12 falls alone and leaves 0x0400, which is row 0.
    check_started("key cycle");
    if (select == kSelectRow0)
      ++keySamples_[0];
    else if (select == kSelectRow1)
      ++keySamples_[1];
    else
      recorder_.protocol_violation("panel key cycle with select lines " + hex_width(select, 4));
    input_ = kNoKeys;
  }
}

}  // namespace sim
