// The bytes a debugger sends, told apart as they come: packets ("$data#xx",
// checked against their sums), acknowledgements ('+', '-') and interrupts
// (0x03). Each byte is looked at once, and a packet's data is kept only up to the
// size the server announces, so a sender that never ends a packet costs neither
// time nor memory beyond that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace emu {

class GdbPacketReader {
 public:
  enum class Kind : uint8_t {
    kPacket,       // data holds the packet's data; its sum was right
    kBadChecksum,  // a whole packet whose sum was wrong
    kTooLong,      // a packet with more data than maxData (the rest of it is skipped)
    kAck,          // '+'
    kNak,          // '-': send the last packet again
    kInterrupt,    // 0x03 between packets: the debugger wants the target stopped
  };
  struct Item {
    Kind kind;
    std::string data;
  };

  explicit GdbPacketReader(size_t maxData) : maxData_(maxData) {}

  void feed(const char* bytes, size_t count);

  // What has been told apart so far, oldest first. Interrupts that come one after
  // another are one item: a debugger asks once, however often the user presses.
  std::deque<Item>& items() { return items_; }

 private:
  enum class State : uint8_t { kBetween, kData, kSum1, kSum2, kSkipping, kSkipSum1, kSkipSum2 };

  void take(char c);

  size_t maxData_;
  State state_ = State::kBetween;
  std::string data_;
  uint8_t sum_ = 0;  // of the data so far
  int given_ = 0;    // the sum's first digit, or -1 when it was no hex digit
  std::deque<Item> items_;
};

}  // namespace emu
