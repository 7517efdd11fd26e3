/*
 * Carries out one simulated run and turns its result into output files, a summary or JSON object,
 * and an exit status. run_command() drives it: the request becomes a prepared run, the outputs are
 * declared and opened, and one callback then hands the run's events to the live view, trace,
 * waveforms, profile and report as each needs them. After the run the verdict is settled first,
 * because the notes, files, summary and status all draw on it. The files are then committed
 * together, and the summary or JSON follows. The other functions format parts of the result and
 * keep no state between calls.
 */
#include "cli/run_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <set>

#include "base/cli_error.h"
#include "base/hex.h"
#include "cli/html_report.h"
#include "cli/live_view.h"
#include "cli/output_set.h"
#include "cli/run_request_reading.h"
#include "cli/stop_signals.h"
#include "cli/waveform.h"
#include "image_file/image_view.h"
#include "runs/run_coverage.h"
#include "runs/run_notes.h"
#include "sim/board.h"
#include "sim/board_layout.h"
#include "sim/nor_flash.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace flashupd {

namespace {

// Sector operations the update is expected to show as flash events, for the
// progress bar: an erase command for each code sector that is not blank, and the
// code sectors written. The FPGA and boot steps add theirs when they run.
int expected_sector_operations(const Bytes& image, const std::optional<Bytes>& flash) {
  ImageAnalysis a = analyse_image(image);
  // Incomplete code, or code that runs past the flash, gives no sector range to count from, so the
  // total is 1.
  if (!a.code_complete || a.code_end > sim::layout::kFlashSize) return 1;
  // One write for each sector from the first code sector to the last, both included: a last sector
  // three above the first gives 4. Two sectors found not blank below would make it 6.
  int operations = a.last_code_sector - kFirstCodeSector + 1;
  // The blank check goes on to the end of the flash, past the last code sector. Its last round
  // asks for sector_start(sector_count()), which has to be the end of the flash, and the contents
  // have to reach that far.
  for (int s = kFirstCodeSector; s < sim::layout::sector_count(); ++s) {
    // Without flash contents no erase is counted and the total is the writes alone.
    if (!flash) break;
    auto begin = flash->begin() + sim::layout::sector_start(s),
         end = flash->begin() + sim::layout::sector_start(s + 1);
    if (std::any_of(begin, end, [](uint8_t b) { return b != 0xFF; })) ++operations;
  }
  return operations;
}

}  // namespace

namespace {

// What a run under the debugger tells the user goes to standard error, at once; the
// debugger is told the status flashupd exits with, also after a stop signal.
DebuggerSide debugger_side() {
  DebuggerSide side;
  side.tell = [](const std::string& line) { std::cerr << "flashupd: " << line << std::endl; };
  side.exit_status = [](sim::Outcome outcome) {
    // A stop by SIGINT, signal 2, gives 130. An interrupted outcome with no signal recorded, and
    // every other outcome, takes the ordinary status.
    const int signal = stop_signal();
    return outcome == sim::Outcome::kInterrupted && signal != 0 ? 128 + signal : exit_status(outcome);
  };
  return side;
}

}  // namespace

// The clock is shown only inside the CPU's parentheses: without a CPU name it is left out even
// when cpuMhz is set, and a cpuMhz of 0 leaves the name alone there.
std::string engine_text(sim::Engine engine, const std::string& cpu, uint64_t cpuMhz) {
  std::string text = sim::engine_name(engine);
  if (!cpu.empty()) text += " (" + cpu + (cpuMhz ? ", " + std::to_string(cpuMhz) + " MHz" : "") + ")";
  return text;
}

// Lists all protocol violations before all timing ones, so the order is by kind and not by time.
// The JSON, the summary and the HTML report all take their list from here and so agree on wording
// and count.
static Json violations_json(const sim::RunResult& r) {
  Json v = Json::array();
  for (const sim::Violation& x : r.protocolViolations) v.push_back("protocol: " + x.text);
  for (const sim::Violation& x : r.timingViolations) v.push_back("timing: " + x.text);
  return v;
}

// The keys details, return_value and notes are present only when there is something to tell, so a
// reader must test for them. run_command() adds the time consumers and the CPU to the object
// afterwards.
Json run_json(const PreparedRun& run, const sim::RunResult& r, const RunNotes& notes) {
  Json j;
  j["engine"] = sim::engine_name(run.engine);
  j["engine_reason"] = run.engine_reason;
  j["outcome"] = sim::outcome_name(r.outcome);
  if (!r.details.empty()) j["details"] = r.details;
  if (r.outcome == sim::Outcome::kReturned) j["return_value"] = r.returnValue;
  j["display"] = r.displayText;
  j["display_on"] = r.displayOn;
  Json history = Json::array();
  for (const sim::DisplaySnapshot& d : r.displayHistory) history.push_back(d.text);
  j["display_history"] = history;
  j["lights"] = r.lights;
  Json lights = Json::array();
  for (const sim::LightsChange& l : r.lightsHistory) lights.push_back(l.pattern);
  j["lights_history"] = lights;
  j["alert"] = r.alertLow;
  j["erased"] = r.erasedSectors;
  j["written"] = r.writtenSectors;
  j["violations"] = violations_json(r);
  if (!r.notes.empty()) j["notes"] = r.notes;
  j["sim_time_ns"] = r.simTimeNs;
  const sim::AccessCounts& a = r.accesses;
  j["bus"] = {{"flash", a.flash}, {"panel", a.panel},       {"serial", a.serial}, {"timer", a.timer},
              {"gpio", a.gpio},   {"handover", a.handover}, {"reset", a.reset},   {"ram", a.ram}};
  // These are the explanations worked out by explain_run(); the "notes" key above holds the run's
  // own notes.
  add_notes_json(notes, j);
  j["console_bytes"] = r.console;
  j["mirror_bytes"] = r.mirror;
  return j;
}

// Gives an empty string for a signal event. run_command() writes the result to the trace as it is,
// adding nothing between lines. std::visit needs a branch for every kind of event, which is why
// some are empty; a new kind needs its own branch here.
std::string trace_line(const sim::Event& e) {
  if (e.is_signal()) return {};  // waveform signals, not trace events
  Json j;
  j["t_ns"] = e.timeNs;
  j["event"] = e.name();
  std::visit(sim::Overloaded{
                 [&](const sim::SerialByte& b) {
                   j["port"] = b.line == sim::SerialLine::kConsole ? "console" : "mirror";
                   j["byte"] = b.byte;
                   j["char"] = std::string(1, static_cast<char>(b.byte));
                 },
                 [&](const sim::DisplayShown& d) { j["text"] = d.text; },
                 [&](const sim::DisplayPower& p) { j["on"] = p.on; },
                 [&](const sim::LightsLatched& l) { j["pattern"] = l.pattern; },
                 [&](const sim::AlertLevel& a) { j["level"] = a.high ? 1 : 0; },
                 [&](const sim::GpioWrite& g) {
                   j["register"] = g.address;
                   j["value"] = g.value;
                 },
                 [&](const sim::FlashEraseStart& f) { j["sector"] = f.sector; },
                 [&](const sim::FlashEraseDone& f) { j["sector"] = f.sector; },
                 [&](const sim::FlashWriteStart& f) { j["sector"] = f.sector; },
                 [&](const sim::FlashProgram& p) {
                   j["offset"] = p.offset;
                   j["word"] = p.word;
                 },
                 [&](const sim::FlashFailure& f) {
                   j["sector"] = f.sector;
                   j["offset"] = f.offset;
                   j["text"] = f.text;
                 },
                 [&](const sim::FlashNote& n) { j["text"] = n.text; },
                 [&](const sim::RuleBroken& v) {
                   j["class"] = v.rule == sim::RuleBroken::kProtocol ? "protocol" : "timing";
                   j["text"] = v.text;
                 },
                 [&](const sim::RunEnded& end) { j["text"] = end.text; },
                 [](const sim::PanelControl&) {},
                 [](const sim::FlashBusy&) {},
                 [](const sim::DisplayBusy&) {},
             },
             e.what);
  return json_text(j, false);
}

namespace {

// The notes in the summary: each fault and power cut asked for, the blank sectors
// skipped, and why the run ended so.
void print_notes(const RunNotes& notes, std::ostream& out) {
  for (const FaultNote& n : notes.faults)
    out << "fault:      " << n.fault << ": " << fault_note_text(n) << "\n";
  for (const CutNote& n : notes.cuts) out << "power cut:  " << n.cut << ": " << cut_note_text(n) << "\n";
  if (!notes.blank_skipped.empty()) {
    out << "skipped:    " << notes.blank_skipped.size() << " blank sectors, no erase command (";
    out << sector_ranges_text(notes.blank_skipped) << ")\n";
  }
  if (!notes.ending.empty()) out << "why:        " << notes.ending << "\n";
}

}  // namespace

// Keeps the order it is given and does not cut the list; run_command() has already reduced it to
// three.
std::string time_consumers_text(const std::vector<ConsumedTime>& largest) {
  std::string text;
  for (const ConsumedTime& c : largest)
    text.append(text.empty() ? "" : ", ")
        .append(time_consumer_row(c.kind).name)
        .append(" ")
        .append(sim::seconds(c.ns, 1));
  return text.empty() ? "none" : text;
}

// Carries the time in whole nanoseconds, where the summary's text rounds it, and a key beside the
// readable name.
Json time_consumers_json(const std::vector<ConsumedTime>& largest) {
  Json j = Json::array();
  for (const ConsumedTime& c : largest)
    j.push_back(
        {{"kind", time_consumer_row(c.kind).key}, {"name", time_consumer_row(c.kind).name}, {"ns", c.ns}});
  return j;
}

void print_summary(const PreparedRun& run, const sim::RunResult& r, const RunNotes& notes,
                   const std::vector<ConsumedTime>& largest, std::ostream& out) {
  // The CPU is optional and is read only when set; an empty name makes engine_text() leave out the
  // parentheses.
  const std::string engine = engine_text(run.engine, run.cpu ? emu::cpu_name(*run.cpu) : "", run.cpu_mhz);
  // A set, so that a sector both erased and written counts once. With sectors 1 and 2 erased and 2
  // and 3 written, 1, 2 and 3 are touched, and the loop below lists the others, from sector 0 on.
  std::set<int> touched(r.erasedSectors.begin(), r.erasedSectors.end());
  touched.insert(r.writtenSectors.begin(), r.writtenSectors.end());
  out << "\nengine:     " << engine << " (" << run.engine_reason
      << ")\noutcome:    " << sim::outcome_name(r.outcome);
  if (r.outcome == sim::Outcome::kReturned) out << " (value " << r.returnValue << ")";
  if (!r.details.empty() && r.outcome != sim::Outcome::kReturned) out << " (" << r.details << ")";
  out << "\ndisplay:    \"" << escaped_text(r.displayText) << "\"" << (r.displayOn ? "" : " (off)") << "\n";
  out << "lights:     " << lights_text(r.lights) << " (" << hex_width(r.lights, 2, HexCase::kLower) << ")"
      << (r.alertLow ? ", alert" : "") << "\n";
  out << "erased:     " << sector_ranges_text(r.erasedSectors) << "\n";
  out << "written:    " << sector_ranges_text(r.writtenSectors) << "\n";
  std::vector<int> untouched;
  for (int sector = 0; sector < sim::layout::sector_count(); ++sector)
    if (!touched.count(sector)) untouched.push_back(sector);
  out << "untouched:  " << untouched.size() << " sectors (" << sector_ranges_text(untouched) << ")\n";
  out << "sim time:   " << sim::seconds(r.simTimeNs) << "\n";
  out << "time in:    " << time_consumers_text(largest) << "\n";
  Json v = violations_json(r);
  out << "violations: " << (v.empty() ? "none" : std::to_string(v.size())) << "\n";
  for (const Json& x : v) out << "  " << escaped_text(x.get<std::string>()) << "\n";
  if (!r.notes.empty()) out << "notes:      " << r.notes.size() << "\n";
  for (const std::string& note : r.notes) out << "  " << escaped_text(note) << "\n";
  print_notes(notes, out);
}

std::string report_html(const RunCommandOptions& o, const PreparedRun& run, const sim::RunResult& result,
                        const std::vector<sim::Event>& events, const RunNotes& notes) {
  ReportFacts facts;
  facts.image_name = base_name(o.image);
  facts.engine = run.engine;
  // Only a pointer is kept, so facts must not outlive result; it is used up before this function
  // returns.
  facts.result = &result;
  facts.story = tell_run(result, events);
  facts.faults = notes.faults;
  facts.directory = analyse_image(run.sim.image).directory;
  for (const Json& v : violations_json(result)) facts.violations.push_back(v.get<std::string>());
  return run_report_html(facts);
}

// What a stop signal left as it was, and what tells the run up to the stop.
static std::string stopped_outputs_text(const std::vector<const Output*>& unchanged,
                                        const std::vector<const Output*>& kept) {
  // A null pointer stands for an output that was not asked for and is passed over. Each part
  // starts with "; " because the text is appended to "interrupted by ...". Three kept outputs read
  // "; --trace, --console and --vcd tell the run up to the stop", a single one "; --trace tells
  // the run up to the stop".
  std::string text;
  for (const Output* o : unchanged)
    if (o) text += "; " + o->label() + " " + o->path() + " was not changed";
  std::vector<std::string> labels;
  for (const Output* o : kept)
    if (o) labels.push_back(o->label());
  for (size_t i = 0; i < labels.size(); ++i)
    text += (i == 0 ? "; " : i + 1 == labels.size() ? " and " : ", ") + labels[i];
  if (!labels.empty())
    text += labels.size() == 1 ? " tells the run up to the stop" : " tell the run up to the stop";
  return text;
}

// These are the options that run_command() declares with stdout_allowed set; the two places have
// to be kept in step.
bool writes_to_stdout(const RunCommandOptions& o) {
  return o.console == "-" || o.mirror == "-" || o.trace == "-";
}

// Returns the exit status: that of the outcome, 128 plus the signal after a stop, or the commit's
// error status when only the commit failed. result_out may be null.
int run_command(const RunCommandOptions& o, std::ostream& out, sim::RunResult* result_out) {
  PreparedRun run = prepare_run(run_request(o));
  // Without --flash-out the file given as --flash is itself replaced; with neither, there is no
  // flash output.
  const std::string flash_target = !o.flash_out.empty() ? o.flash_out : o.flash;
  std::shared_ptr<CoverageUnion> lines;
  if (run.count_lines) run.coverage = lines = std::make_shared<CoverageUnion>(run.line_table_elf());
  std::cerr << "flashupd: engine " << sim::engine_name(run.engine) << ": " << run.engine_reason << "\n";

  // Every output is checked and opened before the run; none is put in place unless all are written.
  OutputSet outputs;
  outputs.add_input("the image", o.image);
  outputs.add_input("--updater", o.updater);
  // Only with --flash-out is --flash purely an input. When it is rewritten in place it is the
  // output too, and prepare() would refuse an output that names an input.
  if (!o.flash_out.empty()) outputs.add_input("--flash", o.flash);
  // The option holds either the name of a known timing or a path; only a path is a file to
  // protect.
  if (!o.flash_timing.empty() && !sim::flash_timing_named(o.flash_timing))
    outputs.add_input("--flash-timing", o.flash_timing);
  // An option not given yields null, which is why each later use tests the pointer. The pointers
  // stay good while more outputs are added, because the set holds each Output through a
  // unique_ptr.
  auto declare = [&](const std::string& label, const std::string& path, bool stdout_allowed) {
    return path.empty() ? nullptr : &outputs.add(label, path, stdout_allowed);
  };
  Output* flash = declare(o.flash_out.empty() ? "--flash" : "--flash-out", flash_target, false);
  Output* console = declare("--console", o.console, true);
  Output* mirror = declare("--mirror", o.mirror, true);
  Output* trace = declare("--trace", o.trace, true);
  Output* report = declare("--report", o.report, false);
  Output* vcd = declare("--vcd", o.vcd, false);
  Output* coverage = declare("--coverage", o.coverage, false);
  Output* profile_file = declare("--profile", o.profile, false);
  // Tested before prepare(), so that nothing has been opened when this refuses.
  if (o.json && outputs.uses_stdout())
    throw CliError("-: standard output carries the JSON object of --json; name a file instead");
  outputs.prepare();

  install_stop_signals();
  // The stream is recognised by its address: anything but std::cerr is taken to be standard
  // output.
  int tty = &out == &std::cerr ? STDERR_FILENO : STDOUT_FILENO;
  bool terminal = !o.json && ::isatty(tty);
  LiveView live(out, terminal, expected_sector_operations(run.sim.image, run.sim.flash));
  // The live view and the trace take the events as they come; the run keeps none.
  run.sim.keepEvents = false;
  run.sim.stop = stop_flag();
  std::optional<Waveform> wave;
  if (vcd) wave.emplace(run.sim.serialBaud, run.signals_from_ns, run.signals_to_ns);
  // The profile and the summary's time consumers follow the busy lines of the flash and the display.
  run.sim.traceSignals = true;
  // Made even without --profile, since the summary and the JSON name the largest time consumers.
  ProfileTrace profile(run.sim.serialBaud);
  std::vector<sim::Event> told;     // what the report draws on: all but the word and signal events
  std::optional<sim::Event> ended;  // the trace's last line, once the run's verdict is known
  // Called while execute_run() works. It captures by reference, so everything it feeds is declared
  // before the run and lives past it.
  run.sim.onEvent = [&](const sim::Event& e) {
    if (!o.json) live.on_event(e);
    if (e.is<sim::RunEnded>()) ended = e;
    // The closing event is held back in ended, because a stop signal can still change the verdict
    // that its line tells.
    if (trace && !e.is_signal() && !e.is<sim::RunEnded>()) trace->write(trace_line(e));
    if (wave) wave->on_event(e);
    profile.on_event(e);
    if (report && !e.is<sim::FlashProgram>() && !e.is_signal()) told.push_back(e);
  };
  sim::RunResult result = execute_run(run, debugger_side());
  if (!o.json) live.finish();
  // The waveforms do not depend on the verdict, and take the longest to write out.
  std::string waveforms = wave ? wave->vcd_text(result.simTimeNs) : "";

  int status = exit_status(result.outcome);
  std::string failure;
  RunNotes notes;
  {
    // From here a stop signal waits until the outputs are in place: the verdict
    // written into them is the one the program ends with.
    HeldStopSignals held;
    // Read once, so that the verdict, the files and the status all rest on the same answer. A
    // signal counts even when the run had already ended by itself: SIGTERM, 15, then gives status
    // 143.
    int signal = stop_signal();
    if (signal) {
      result.outcome = sim::Outcome::kInterrupted;
      result.details = signal_name(signal);
      status = 128 + signal;
    }
    // Has to follow the change of outcome above, so that the explanation fits the final verdict.
    notes = explain_run(run.sim, result);
    if (trace) {
      // A run that sent no closing event gets one at its last simulated time. The text is made
      // anew for that case and after a signal; otherwise the run's own event is written unchanged.
      sim::Event end = ended.value_or(sim::Event{result.simTimeNs, sim::RunEnded{}});
      if (signal || !ended) end.what = sim::RunEnded{sim::ended_text(result.outcome, result.details)};
      trace->write(trace_line(end));
    }
    // The state the board is left in, also after a fault or a power cut; after a
    // stop signal the diagnostic outputs tell the run up to the stop, and the
    // flash file, like the line counts of a run cut short, is left as it was.
    if (flash && !signal) flash->write(result.flash);
    if (console) console->write(result.console);
    if (mirror) mirror->write(result.mirror);
    if (report) report->write(report_html(o, run, result, told, notes));
    if (vcd) vcd->write(waveforms);
    // Needed without --profile as well: consumers() is asked further down, after the profile has
    // been closed here.
    profile.finish(result.simTimeNs, result.cpuNs);
    if (profile_file) profile_file->write(profile.json());
    // lines is null unless run.count_lines was set, so this relies on prepare_run() turning the
    // count on whenever --coverage is given.
    if (coverage && !signal) coverage->write(lines->tracefile());
    if (signal) {
      failure = "interrupted by " + signal_name(signal) +
                stopped_outputs_text({flash, coverage}, {trace, console, mirror, report, vcd, profile_file});
      // Nothing was written to these two after a signal. Left in the set, their empty temporaries
      // would replace the existing files at commit().
      if (flash) outputs.leave_unchanged(*flash);
      if (coverage) outputs.leave_unchanged(*coverage);
    }
    // Caught here so that the summary or JSON still comes out when the files cannot be put in
    // place. After a signal the status stays 128 plus the signal, and the error only joins the
    // message.
    try {
      outputs.commit();
    } catch (const CliError& e) {
      failure += (failure.empty() ? "" : "; ") + std::string(e.what());
      if (!signal) status = e.status();
    }
  }

  std::vector<ConsumedTime> largest = profile.consumers();
  // Keeps the first three, which are the largest only because consumers() is expected to list them
  // in falling order.
  if (largest.size() > 3) largest.resize(3);
  if (o.json) {
    Json j = run_json(run, result, notes);
    j["time_consumers"] = time_consumers_json(largest);
    if (run.cpu) j["cpu"] = emu::cpu_name(*run.cpu);
    if (run.cpu_mhz != 0) j["cpu_clock_mhz"] = run.cpu_mhz;
    out << json_text(j, true);
  } else {
    print_summary(run, result, notes, largest, out);
  }
  // Flushed first, so that the failure message comes after the report where both go to the same
  // place.
  out.flush();
  if (!failure.empty()) std::cerr << "flashupd: " << escaped_text(failure) << "\n";
  // The result is moved away, so this has to stay behind its last use.
  if (result_out) *result_out = std::move(result);
  return status;
}

}  // namespace flashupd
