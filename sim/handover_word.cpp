/*
 * Turns a write into a recorded violation, leaving value_ untouched.
 */
#include "sim/handover_word.h"

#include "sim/text_format.h"

namespace sim {

void HandoverWord::write(uint32_t value) {
  recorder_.protocol_violation("hand-over word written " + hex32(value));
}

}  // namespace sim
