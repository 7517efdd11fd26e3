#include "sim/handover_word.h"

#include "sim/text_format.h"

namespace sim {

void HandoverWord::write(uint32_t value) {
  recorder_.protocol_violation(text_format("hand-over word written 0x%08X", value));
}

}  // namespace sim
