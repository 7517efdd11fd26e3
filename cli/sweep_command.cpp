#include "cli/sweep_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>

#include "base/cli_error.h"
#include "base/file_io.h"
#include "base/json_out.h"
#include "base/numbers.h"
#include "cli/board_options.h"
#include "cli/fault_matrix.h"
#include "cli/output_set.h"
#include "cli/run_request_reading.h"
#include "cli/stop_signals.h"
#include "cli/sweep_campaign.h"
#include "cli/sweep_figures.h"
#include "cli/sweep_json.h"
#include "cli/sweep_points.h"
#include "cli/sweep_progress.h"
#include "cli/sweep_replay.h"
#include "cli/sweep_report.h"
#include "cli/sweep_shard.h"
#include "cli/sweep_table.h"
#include "runs/run_coverage.h"
#include "sim/flash_timing.h"

namespace flashupd {

namespace {

// The result file and the coverage tracefile, checked and opened before any run
// so that a long campaign does not end with nowhere to write, and put in place
// only when all went well.
class ResultFile {
 public:
  // Without any path nothing is prepared, and commit() then only looks for a stop signal. The
  // inputs are made known to the set before prepare() is called.
  ResultFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& inputs,
             const std::string& report = {}, const std::string& coveragePath = {}) {
    if (path.empty() && report.empty() && coveragePath.empty()) return;
    for (const auto& [label, input] : inputs) outputs_.add_input(label, input);
    if (!path.empty()) output_ = &outputs_.add("--out", path);
    if (!report.empty()) report_ = &outputs_.add("--report", report);
    if (!coveragePath.empty()) coverageOutput_ = &outputs_.add("--coverage", coveragePath);
    outputs_.prepare();
  }
  // The blocks of every run of the campaign, written as the tracefile at the end.
  void set_coverage(std::shared_ptr<CoverageUnion> coverage) { coverage_ = std::move(coverage); }
  // Returns the exit status when the work was stopped by a signal, else 0.
  int commit(const std::string& text, const std::string& page = {}) {
    // Held before the number is read, so that a signal reaching this thread later waits until the
    // outputs are in place. Unlike commit_unless_stopped(), a stop is returned as a status, not
    // thrown.
    HeldStopSignals held;
    if (int signal = stop_signal()) {
      outputs_.discard();
      std::cerr << "flashupd: interrupted by " << signal_name(signal) << "; no file was changed\n";
      return 128 + signal;
    }
    if (output_) output_->write(text);
    if (report_) report_->write(page);
    if (coverageOutput_ && coverage_) coverageOutput_->write(coverage_->tracefile());
    if (output_ || report_ || coverageOutput_) outputs_.commit();
    return 0;
  }

 private:
  OutputSet outputs_;
  // These three point into outputs_, which owns the outputs; null means that the option was not
  // given.
  Output* output_ = nullptr;
  Output* report_ = nullptr;
  Output* coverageOutput_ = nullptr;
  std::shared_ptr<CoverageUnion> coverage_;
};

int report(const SweepCampaign& c, bool json, ResultFile& file, std::ostream& out,
           const std::string& page = {}) {
  const Json j = campaign_json(c);
  if (int stopped = file.commit(json_text(j, true), page)) return stopped;
  if (json)
    out << json_text(j, true);
  else
    print_sweep_table(c, out);
  return c.figures.failed == 0 && c.figures.notExercised == 0 ? 0 : kExitStopped;
}

// The page: the cuts on the clean run's time line, told from its events.
std::string campaign_page(const SweepCampaign& c, const std::vector<sim::Event>& cleanEvents) {
  sim::RunResult told;  // the clean run as the story needs it: its time and outcome
  told.simTimeNs = c.clean.timeNs;
  return sweep_report_html(c, tell_run(told, cleanEvents));
}

// A shard file keeps no events: the clean run is made again from the campaign's
// image, flash and run options, and must be the one the shards were cut from.
std::vector<sim::Event> clean_events_again(const SweepCampaign& c) {
  RunCommandOptions o = board_options_from_words(c.runOptions, "the shards' run options");
  o.image = c.image;
  o.flash = c.flash;
  o.seed = std::to_string(c.seed);
  PreparedRun run = prepare_run(run_request(o));
  // The shards' clean run ended by its time: one that runs longer is another run, which need not go on.
  if (c.clean.timeNs < UINT64_MAX) run.sim.budgetNs = std::min(run.sim.budgetNs, c.clean.timeNs + 1);
  run.sim.stop = stop_flag();
  run.sim.keepEvents = false;
  std::vector<sim::Event> events;
  const CleanRun again = clean_run(std::move(run), &events).clean;
  if (stop_signal()) return events;
  if (again.outcome != c.clean.outcome || again.writes != c.clean.writes || again.timeNs != c.clean.timeNs ||
      again.lastWriteNs != c.clean.lastWriteNs || again.phases != c.clean.phases)
    throw CliError(c.image + ": the clean run now takes " + std::to_string(again.writes) +
                   " flash writes and " + std::to_string(again.timeNs) +
                   " ns in its phases, the shards' took " + std::to_string(c.clean.writes) + " and " +
                   std::to_string(c.clean.timeNs) +
                   ": the image, the flash or the updater has changed since the sweep");
  return events;
}

int fault_campaign(const SweepBase& base, unsigned jobs, bool json, ResultFile& file, std::ostream& out) {
  FaultMatrix matrix = fault_cases(base);
  run_fault_cases(base, matrix.cases, jobs);
  const Json j = fault_matrix_json(matrix, base.run);
  if (int stopped = file.commit(json_text(j, true))) return stopped;
  if (json)
    out << json_text(j, true);
  else
    print_fault_matrix(matrix, out);
  return matrix.exit_status();
}

}  // namespace

int sweep_command(const SweepCommandOptions& o, std::ostream& out, std::ostream& err) {
  if (!o.report.empty() && !o.faults.empty())
    throw CliError("--report draws a power-cut campaign on its clean run: not with --faults");
  if (o.merge) return sweep_merge_command(o.inputs, o.json, o.out, o.report, out);
  if (o.inputs.size() != 1) throw CliError("sweep: one update image, or shard files with --merge");
  if (!o.faults.empty() && o.faults != "matrix") throw CliError("--faults: only 'matrix' is known");
  const auto [shard, shards] = o.shard.empty() ? std::pair{1u, 1u} : parse_shard(o.shard, "--shard");
  const unsigned jobs = o.jobs.empty() ? 0 : static_cast<unsigned>(parse_number("--jobs", o.jobs, 4096));

  RunCommandOptions runOptions = o.run;
  runOptions.image = o.inputs[0];
  runOptions.flash_out.clear();
  PreparedRun prepared = prepare_run(run_request(runOptions));
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"the image", runOptions.image}, {"--flash", runOptions.flash}, {"--updater", runOptions.updater}};
  if (!runOptions.flash_timing.empty() && !sim::flash_timing_named(runOptions.flash_timing))
    inputs.push_back({"--flash-timing", runOptions.flash_timing});
  ResultFile file(o.out, inputs, o.report, runOptions.coverage);
  if (prepared.count_lines) {
    auto lines = std::make_shared<CoverageUnion>(prepared.line_table_elf());
    prepared.coverage = lines;
    file.set_coverage(lines);
  }

  install_stop_signals();
  prepared.sim.stop = stop_flag();
  prepared.sim.keepEvents = false;
  const sim::Engine engine = prepared.engine;
  std::vector<sim::Event> cleanEvents;
  SweepBase base = clean_run(std::move(prepared), o.report.empty() ? nullptr : &cleanEvents);
  if (stop_signal()) return file.commit({});
  if (!o.faults.empty()) return fault_campaign(base, jobs, o.json, file, out);

  SweepCampaign c;
  c.image = runOptions.image;
  c.flash = runOptions.flash;
  c.engine = engine;
  if (base.run.cpu) c.cpu = emu::cpu_name(*base.run.cpu);
  c.cpuMhz = base.run.cpu_mhz;
  c.pointsSpec = o.points;
  c.seed = base.run.sim.seed;
  c.runOptions = board_replay_words(runOptions, base.run.engine);
  c.shard = shard;
  c.shards = shards;
  const std::vector<CutPoint> points = choose_points(o.points, base.clean, c.seed);
  c.totalPoints = points.size();
  // A shard without points would be refused by the merge: none is made.
  if (shards > points.size())
    throw CliError("--shard " + o.shard + ": the campaign has " + std::to_string(points.size()) +
                   " points, enough for at most that many shards");
  const std::vector<uint64_t> indices = shard_indices(points.size(), shard, shards);

  SweepProgress progress;
  ProgressBar bar(err, ::isatty(STDERR_FILENO) != 0, indices.size());
  c.points = run_points(base, points, indices, c.seed, jobs, &progress, [&] { bar.draw(progress); });
  bar.finish();
  for (PointResult& p : c.points)
    if (!p.converged) p.replay = replay_commands(c, p);
  c.clean = std::move(base.clean);
  c.clean.writeMap.clear();
  c.figures = compute_figures(c.clean, c.points);
  return report(c, o.json, file, out, o.report.empty() ? std::string() : campaign_page(c, cleanEvents));
}

int sweep_merge_command(const std::vector<std::string>& files, bool json, const std::string& outFile,
                        const std::string& report, std::ostream& out) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const std::string& f : files) inputs.push_back({"a shard file", f});
  // With a page, the files are checked once the shards have named the image and the flash.
  std::optional<ResultFile> file;
  if (report.empty()) file.emplace(outFile, inputs);
  std::vector<SweepCampaign> parts;
  for (const std::string& f : files) parts.push_back(read_shard_file(f));
  SweepCampaign merged = merge_shards(std::move(parts), files);
  if (report.empty()) return flashupd::report(merged, json, *file, out);
  inputs.insert(inputs.end(), {{"the image", merged.image}, {"--flash", merged.flash}});
  file.emplace(outFile, inputs, report);
  const std::vector<sim::Event> cleanEvents = clean_events_again(merged);
  if (stop_signal()) return file->commit({});
  return flashupd::report(merged, json, *file, out, campaign_page(merged, cleanEvents));
}

}  // namespace flashupd
