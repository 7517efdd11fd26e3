// What the debugger's bytes cost the GDB server to tell apart, as they come from
// the socket in 4 KiB reads: maximal packets one after another, and one packet
// that never ends. Both must cost the same per byte, however long the stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "emu/gdb_packet_reader.h"
#include "emu/gdb_server.h"

namespace {

constexpr size_t kRead = 4096;

// The stream fed in socket-sized reads; the items are taken as the server takes them.
void feed(benchmark::State& state, const std::string& stream) {
  for (auto _ : state) {
    emu::GdbPacketReader reader(emu::GdbServer::kPacketSize);
    size_t items = 0;
    for (size_t at = 0; at < stream.size(); at += kRead) {
      reader.feed(stream.data() + at, std::min(kRead, stream.size() - at));
      items += reader.items().size();
      reader.items().clear();
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_MaximalPackets(benchmark::State& state) {
  const std::string data(emu::GdbServer::kPacketSize, 'a');
  const std::string packet = emu::GdbServer::frame(data);
  std::string stream;
  while (stream.size() < static_cast<size_t>(state.range(0)) << 20) stream += packet;
  feed(state, stream);
}

void BM_UnterminatedPacket(benchmark::State& state) {
  std::string stream(static_cast<size_t>(state.range(0)) << 20, 'a');
  stream[0] = '$';
  feed(state, stream);
}

}  // namespace

BENCHMARK(BM_MaximalPackets)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnterminatedPacket)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
