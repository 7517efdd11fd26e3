#include "cli/sweep_table.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "base/json_out.h"
#include "cli/run_command.h"
#include "sim/text_format.h"

namespace flashupd {

namespace {

// The share is a fraction of one, so 0.0375 prints as "3.75 %".
std::string percent(double share) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2f %%", share * 100);
  return t;
}

void window_row(std::ostream& out, const char* what, const Window& w) {
  char row[160];
  std::snprintf(row, sizeof row, "  %-22s %12s %9s   %10llu %9s\n", what, sim::seconds(w.timeNs, 3).c_str(),
                percent(w.timeShare).c_str(), static_cast<unsigned long long>(w.writes),
                percent(w.writeShare).c_str());
  out << row;
}

}  // namespace

void print_sweep_table(const SweepCampaign& c, std::ostream& out) {
  // A shard's names and commands come from a file: control bytes reach the terminal escaped.
  out << "image:      " << escaped_text(c.image) << "\n";
  out << "flash:      " << (c.flash.empty() ? "erased" : escaped_text(c.flash)) << "\n";
  out << "engine:     " << engine_text(c.engine, c.cpu, c.cpuMhz) << "\n";
  out << "clean run:  " << c.clean.outcome << ", " << sim::seconds(c.clean.timeNs, 3) << ", "
      << c.clean.writes << " flash writes\n";
  for (const PhaseSpan& s : c.clean.phases) {
    char row[160];
    std::snprintf(row, sizeof row, "  %-16s writes %9llu to %9llu   %12s to %12s\n", phase_title(s.phase),
                  static_cast<unsigned long long>(s.firstWrite), static_cast<unsigned long long>(s.lastWrite),
                  sim::seconds(s.startNs, 3).c_str(), sim::seconds(s.endNs, 3).c_str());
    out << row;
  }
  out << "points:     " << escaped_text(c.pointsSpec);
  if (c.shards > 1) out << ", shard " << c.shard << "/" << c.shards;
  out << "\n";
  const SweepFigures& f = c.figures;
  out << "tried:      " << f.tried << "\nconverged:  " << f.converged << "\nfailed:     " << f.failed << "\n";
  if (f.notExercised) out << "not exercised: " << f.notExercised << " (the cut never came)\n";
  out << "\nwindows                         time     share       writes     share\n";
  window_row(out, "boot region bricked", f.bootBricked);
  window_row(out, "FPGA sector bricked", f.fpgaBricked);
  window_row(out, "any region mixed", f.anyMixed);

  bool header = false;
  for (const PointResult& p : c.points) {
    if (p.converged) continue;
    if (!header) out << "\nnot converged:\n";
    header = true;
    out << "  after write " << p.cut.afterWrites;
    if (p.cut.atTime) out << " (cut at " << p.cut.timeNs << " ns)";
    out << ", " << phase_title(p.phase) << ", sector " << p.sector << ": ";
    if (p.exercised())
      out << "rerun " << p.rerunOutcome << "\n";
    else
      out << "not exercised: the cut never came, the run ended " << p.cutOutcome << "\n";
    for (const std::string& command : p.replay) out << "    " << escaped_text(command) << "\n";
  }
}

}  // namespace flashupd
