#include "campaign/sweep_campaign.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "campaign/parallel_for.h"
#include "campaign/sweep_cuts.h"
#include "campaign/sweep_points.h"
#include "campaign/sweep_regions.h"
#include "campaign/sweep_write_map.h"
#include "runs/execute_run.h"
#include "sim/board_layout.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

SweepBase clean_run(PreparedRun run, std::vector<sim::Event>* events) {
  SweepBase base;
  run.sim.faults.clear();
  run.sim.powerCutAfterWrites.reset();
  run.sim.powerCutAtNs.reset();
  run.sim.onEvent = nullptr;
  base.oldFlash = run.sim.flash ? *run.sim.flash : std::vector<uint8_t>(sim::layout::kFlashSize, 0xFF);

  WriteMapper mapper;
  PreparedRun mapped = run;
  mapped.sim.onFlashWrite = [&mapper](const sim::FlashWrite& w) { mapper.on_write(w); };
  if (events)
    mapped.sim.onEvent = [events](const sim::Event& e) {
      if (!e.is<sim::FlashProgram>()) events->push_back(e);
    };
  sim::RunResult result = execute_run(mapped);
  base.clean.outcome = sim::outcome_name(result.outcome);
  base.clean.timeNs = result.simTimeNs;
  base.clean.writeMap = mapper.finish();
  base.clean.writes = base.clean.writeMap.size();
  base.clean.phases = phase_spans(base.clean.writeMap);
  if (!base.clean.writeMap.empty()) base.clean.lastWriteNs = base.clean.writeMap.back().timeNs;
  base.erasedSectors = std::move(result.erasedSectors);
  base.zeroWords = mapper.take_zero_words();
  base.newFlash = std::move(result.flash);
  base.cleanConsole = std::move(result.console);
  base.run = std::move(run);
  return base;
}

namespace {

PointResult point_at(const SweepBase& base, const CutPoint& cut, uint64_t seed) {
  PointResult p;
  p.cut = cut;
  p.seed = seed;
  if (cut.afterWrites > 0) {
    const WriteInfo& w = base.clean.writeMap[cut.afterWrites - 1];
    p.phase = w.phase;
    p.sector = w.sector;
  }
  return p;
}

// The board starts again on what the cut left, and the update runs once more.
void run_again(const SweepBase& base, std::vector<uint8_t> cutFlash, PointResult& p) {
  p.regions = region_states(cutFlash, base.oldFlash, base.newFlash);
  PreparedRun rerun = base.run;
  rerun.sim.flash = std::move(cutFlash);
  sim::RunResult again = execute_run(rerun);
  p.rerunOutcome = sim::outcome_name(again.outcome);
  p.converged = p.exercised() && p.rerunOutcome == base.clean.outcome && again.flash == base.newFlash;
}

// Cut flashes on their way from the one run that makes them to the workers that
// run again on them; the run waits while the workers are behind.
class CutQueue {
 public:
  explicit CutQueue(size_t capacity) : capacity_(capacity) {}

  // False once the queue is closed: nobody wants more.
  bool push(size_t slot, std::vector<uint8_t> flash) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back({slot, std::move(flash)});
    ready_.notify_one();
    return true;
  }
  // False once the queue is closed or ended and empty.
  bool pop(size_t& slot, std::vector<uint8_t>& flash) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || ended_ || !items_.empty(); });
    if (closed_ || items_.empty()) return false;
    slot = items_.front().slot;
    flash = std::move(items_.front().flash);
    items_.pop_front();
    room_.notify_one();
    return true;
  }
  // No more will come.
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    ready_.notify_all();
  }
  // Nothing more is taken: the maker and the workers stop.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    items_.clear();
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  struct Item {
    size_t slot;
    std::vector<uint8_t> flash;
  };
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_, ready_;
  std::deque<Item> items_;
  bool ended_ = false, closed_ = false;
};

}  // namespace

PointResult run_point(const SweepBase& base, const CutPoint& cut, uint64_t seed) {
  PointResult p = point_at(base, cut, seed);
  PreparedRun cutRun = base.run;
  cutRun.sim.seed = seed;
  if (cut.atTime)
    cutRun.sim.powerCutAtNs = cut.timeNs;
  else
    cutRun.sim.powerCutAfterWrites = cut.afterWrites;
  sim::RunResult cutResult = execute_run(cutRun);
  p.cutOutcome = sim::outcome_name(cutResult.outcome);
  run_again(base, std::move(cutResult.flash), p);
  return p;
}

std::vector<PointResult> run_points(const SweepBase& base, const std::vector<CutPoint>& points,
                                    const std::vector<uint64_t>& indices, uint64_t campaignSeed,
                                    unsigned jobs, SweepProgress* progress,
                                    const std::function<void()>& tick) {
  std::vector<PointResult> results(indices.size());
  if (indices.empty()) return results;
  if (jobs == 0) jobs = default_jobs();
  const std::atomic<bool>* stop = base.run.sim.stop;
  auto stopped = [stop] { return stop && stop->load(); };

  // The points take their cuts from one shared run, but for every point when the
  // runs' coverage is counted: the shared run stands for parts of many runs, which
  // coverage counts one by one.
  std::vector<WantedCut> shared;
  std::vector<size_t> alone;
  for (size_t i = 0; i < indices.size(); ++i) {
    const CutPoint& cut = points[indices[i]];
    results[i] = point_at(base, cut, point_seed(campaignSeed, cut));
    results[i].index = indices[i];
    const bool reached = cut.atTime ? cut.timeNs < base.clean.timeNs
                                    : cut.afterWrites >= 1 && cut.afterWrites <= base.clean.writes;
    if (reached && !base.run.coverage)
      shared.push_back({cut, results[i].seed, i});
    else
      alone.push_back(i);
  }

  auto count = [&](const PointResult& p) {
    if (!progress) return;
    (p.converged ? progress->converged : progress->failed).fetch_add(1);
    progress->done.fetch_add(1);
  };

  CutQueue queue(jobs);
  std::vector<bool> delivered(indices.size(), false);
  std::exception_ptr makerFailure;
  std::thread maker;
  if (!shared.empty()) {
    maker = std::thread([&] {
      try {
        take_cuts(base.run, shared, [&](size_t slot, std::vector<uint8_t> flash) {
          delivered[slot] = true;
          return queue.push(slot, std::move(flash));
        });
      } catch (...) {
        makerFailure = std::current_exception();
      }
      queue.end();
    });
  } else {
    queue.end();
  }

  std::atomic<size_t> nextAlone{0};
  const unsigned workers = static_cast<unsigned>(std::min<size_t>(jobs, indices.size()));
  try {
    parallel_for(
        workers, workers,
        [&](size_t) {
          try {
            for (size_t k; (k = nextAlone.fetch_add(1)) < alone.size();) {
              if (stopped()) break;  // stopped: the rest is not started
              PointResult& p = results[alone[k]];
              const uint64_t index = p.index;
              p = run_point(base, p.cut, p.seed);
              p.index = index;
              count(p);
            }
            size_t slot;
            std::vector<uint8_t> flash;
            while (queue.pop(slot, flash)) {
              if (stopped()) {
                queue.close();
                break;
              }
              PointResult& p = results[slot];
              // The shared run went on past the cut: a run cut there ends with the cut.
              p.cutOutcome = sim::outcome_name(sim::Outcome::kPowerCut);
              run_again(base, std::move(flash), p);
              count(p);
            }
          } catch (...) {
            queue.close();
            throw;
          }
        },
        tick);
  } catch (...) {
    queue.close();
    if (maker.joinable()) maker.join();
    throw;
  }
  if (maker.joinable()) maker.join();
  if (makerFailure) std::rethrow_exception(makerFailure);

  // A cut the shared run did not hand over (one it reached only as it ended, or
  // all after a stop) runs on its own.
  for (const WantedCut& w : shared) {
    if (delivered[w.slot] || stopped()) continue;
    PointResult& p = results[w.slot];
    const uint64_t index = p.index;
    p = run_point(base, p.cut, p.seed);
    p.index = index;
    count(p);
  }
  return results;
}

}  // namespace flashupd
