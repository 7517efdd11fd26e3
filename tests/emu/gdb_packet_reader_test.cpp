// The debugger's bytes told apart: packets and their sums, acknowledgements,
// interrupts, noise, and packets longer than the size announced.
#include "emu/gdb_packet_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using emu::GdbPacketReader;
using Kind = GdbPacketReader::Kind;

// What the reader made of the bytes, as text: "packet:DATA", "bad", "long", "+", "-", "^C".
std::vector<std::string> told(GdbPacketReader& reader) {
  std::vector<std::string> out;
  for (const GdbPacketReader::Item& i : reader.items()) {
    switch (i.kind) {
      case Kind::kPacket:
        out.push_back("packet:" + i.data);
        break;
      case Kind::kBadChecksum:
        out.push_back("bad");
        break;
      case Kind::kTooLong:
        out.push_back("long");
        break;
      case Kind::kAck:
        out.push_back("+");
        break;
      case Kind::kNak:
        out.push_back("-");
        break;
      case Kind::kInterrupt:
        out.push_back("^C");
        break;
    }
  }
  return out;
}

struct ReaderCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> items;
  friend void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }
};

class Reader : public testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, TellsTheBytesApartWholeAndOneByOne) {
  const ReaderCase& c = GetParam();
  GdbPacketReader whole(8);
  whole.feed(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(told(whole), c.items);
  // A packet may come in any number of parts.
  GdbPacketReader bytewise(8);
  for (char b : c.bytes) bytewise.feed(&b, 1);
  EXPECT_EQ(told(bytewise), c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reader,
    testing::Values(ReaderCase{"packet", "$OK#9a", {"packet:OK"}},
                    ReaderCase{"empty_packet", "$#00", {"packet:"}},
                    ReaderCase{"upper_case_sum", "$m0,4#FD", {"packet:m0,4"}},
                    ReaderCase{"bad_sum", "$OK#9b$OK#9a", {"bad", "packet:OK"}},
                    ReaderCase{"sum_not_hex", "$OK#zz", {"bad"}},
                    ReaderCase{"acks_and_noise_between", "+x-\n$OK#9a+", {"+", "-", "packet:OK", "+"}},
                    ReaderCase{"dollar_inside_is_data", "$a$b#e7", {"packet:a$b"}},
                    ReaderCase{
                        "interrupts_in_a_row_are_one", "\x03\x03\x03$OK#9a\x03", {"^C", "packet:OK", "^C"}},
                    ReaderCase{"interrupt_inside_a_packet_is_data", "$a\x03#64", {"packet:a\x03"}},
                    ReaderCase{"as_long_as_announced", "$12345678#a4", {"packet:12345678"}},
                    // One byte more: the packet is dropped to its end, and the next one read.
                    ReaderCase{"longer_than_announced", "$123456789#dd$OK#9a", {"long", "packet:OK"}},
                    ReaderCase{"unterminated", "$" + std::string(1000, 'a'), {"long"}},
                    ReaderCase{"unfinished_sum", "$OK#9", {}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

}  // namespace
