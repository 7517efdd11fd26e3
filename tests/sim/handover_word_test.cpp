// The hand-over word, driven directly: read-only, with the loader's value.
#include "sim/handover_word.h"

#include <gtest/gtest.h>

namespace {

// The clock is declared before the recorder because members are initialised in declaration order
// and the recorder is built from the clock.
struct Recorded {
  sim::SimClock clock;
  sim::Recorder recorder{clock};
};

TEST(HandoverWord, KeepsTheLoadersValueAndAWriteIsAViolation) {
  Recorded rec;
  sim::HandoverWord word(0x1234ABCD, rec.recorder);
  int reads = 0;
  // Counts calls of read(), so that value() can be shown to leave the hook alone.
  word.onRead = [&] { ++reads; };
  EXPECT_EQ(word.value(), 0x1234ABCDu);
  EXPECT_EQ(reads, 0) << "the value a debugger sees is no read";
  word.write(0x00000001);
  EXPECT_EQ(word.read(), 0x1234ABCDu);
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(rec.recorder.protocol_violations().size(), 1u);
  EXPECT_EQ(rec.recorder.protocol_violations()[0].text, "hand-over word written 0x00000001");
}

}  // namespace
