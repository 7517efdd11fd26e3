/*
 * Splits a byte stream into queued items with a state machine that advances one byte at a time.
 * The state lives in the object, so a packet may be spread over several feeds.
 */
#include "emu/gdb_packet_reader.h"

namespace emu {

namespace {

constexpr char kInterruptByte = 0x03;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void GdbPacketReader::feed(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) take(bytes[i]);
}

void GdbPacketReader::take(char c) {
  switch (state_) {
    case State::kBetween:
      if (c == '$') {
        data_.clear();
        sum_ = 0;
        state_ = State::kData;
      } else if (c == '+') {
        items_.push_back({Kind::kAck, {}});
      } else if (c == '-') {
        items_.push_back({Kind::kNak, {}});
      } else if (c == kInterruptByte) {
        // Merges only with an interrupt still at the queue's end; one already taken out, or
        // followed by another item, lets a new one in.
        if (items_.empty() || items_.back().kind != Kind::kInterrupt)
          items_.push_back({Kind::kInterrupt, {}});
      }
      return;  // anything else between packets is noise
    case State::kData:
      if (c == '#') {
        // Tested before the size, so a packet of exactly maxData_ bytes still passes.
        state_ = State::kSum1;
      } else if (data_.size() == maxData_) {
        data_.clear();
        data_.shrink_to_fit();
        items_.push_back({Kind::kTooLong, {}});
        state_ = State::kSkipping;
      } else {
        data_ += c;
        sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
      }
      return;
    case State::kSum1:
      given_ = hex_digit(c);
      state_ = State::kSum2;
      return;
    case State::kSum2: {
      const int low = hex_digit(c);
      // "$OK#9a" is good: 0x4f + 0x4b = 0x9a. A bad digit is -1 and fails before the shift, with
      // both digits consumed either way.
      const bool good = given_ >= 0 && low >= 0 && (given_ << 4 | low) == sum_;
      items_.push_back({good ? Kind::kPacket : Kind::kBadChecksum, good ? std::move(data_) : std::string()});
      data_.clear();
      state_ = State::kBetween;
      return;
    }
    case State::kSkipping:
      if (c == '#') state_ = State::kSkipSum1;
      return;
    case State::kSkipSum1:
      state_ = State::kSkipSum2;
      return;
    case State::kSkipSum2:
      state_ = State::kBetween;
      return;
  }
}

}  // namespace emu
