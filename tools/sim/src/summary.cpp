// The closing summary of a run and its verdict line.
#include "tw/sim/summary.h"

#include <cstdio>
#include <sstream>

#include "tw/sim/duration.h"
#include "tw/sim/stop_signals.h"
#include "tw/sim/text.h"

namespace tw::sim {

namespace {

// Both arguments are in seconds. Ten simulated seconds in four of wall time give "2.50x real
// time", in half a second "20x real time"; a wall time of zero gives no text instead of a division
// by zero.
std::string speedText(double sim, double wall) {
  if (wall <= 0) {
    return "";
  }
  char buf[64];
  const double x = sim / wall;
  std::snprintf(buf, sizeof buf, x < 10 ? "%.2fx real time" : "%.0fx real time", x);
  return buf;
}

// On a Cortex-M, exception numbers from 16 up are the external interrupts, so 21 becomes "irq 5"
// while 15 stays "exception 15".
std::string handlerLabel(unsigned exception) {
  return exception >= 16 ? "irq " + std::to_string(exception - 16) : "exception " + std::to_string(exception);
}

void printImageFigures(std::ostream& out, const ImageFigures& f) {
  out << "  instructions    " << f.instructions << " executed, " << f.emulated << " emulated, "
      << f.exceptions << " exceptions\n";
  out << "  CPU time        " << formatSeconds(f.cycles) << " s running (delay loops included), "
      << formatSeconds(f.idleCycles) << " s idle, jumped over\n";
  out << "  deepest stack   ";
  if (f.stackDepth) {
    out << *f.stackDepth << " bytes\n";
  } else {
    out << "unknown (the image names no end of static storage)\n";
  }
  if (f.handlers.empty()) {
    out << "  handlers        none ran\n";
    return;
  }
  out << "  handlers        runs and instructions per run (min / median / max)\n";
  for (const board::HandlerFigures& h : f.handlers) {
    char line[160];
    // snprintf holds the line to the buffer's size however long the handler's name is. The casts
    // make the arguments match %llu whatever integer types the figures have.
    std::snprintf(line, sizeof line, "    %-20s %-12s %10llu   %llu / %llu / %llu\n", h.name.c_str(),
                  handlerLabel(h.exception).c_str(), static_cast<unsigned long long>(h.runs),
                  static_cast<unsigned long long>(h.minInstructions),
                  static_cast<unsigned long long>(h.medianInstructions),
                  static_cast<unsigned long long>(h.maxInstructions));
    out << line;
  }
}

// One pass sorts the results into stated expectations and implicit checks, then come the list and
// the closing verdict. With quiet set, passing lines are left out, and the list with its heading
// appears only if something failed.
void writeVerdict(std::ostream& out, const std::vector<ExpectResult>& results, bool quiet) {
  // The counts are of the lines listed, the checks made without asking
  // included.
  std::size_t stated = 0;
  std::size_t failed = 0;
  std::string failedNames;
  // The pointers refer into results, which outlives them; the failures wait here because they are
  // worded after the names of the stated ones.
  std::vector<const ExpectResult*> implicitFailures;
  for (const ExpectResult& e : results) {
    failed += e.ok ? 0U : 1U;
    if (e.implicit) {
      if (!e.ok) {
        implicitFailures.push_back(&e);
      }
      continue;
    }
    ++stated;
    if (!e.ok) {
      failedNames += " " + e.name;
    }
  }
  const bool anyFailed = failed > 0;
  // Implicit checks that all passed do not bring up the list on their own: it takes a stated
  // expectation or a failure.
  if (!results.empty() && (!quiet || anyFailed) && (stated > 0 || anyFailed)) {
    out << "expectations\n";
    for (const ExpectResult& e : results) {
      if (quiet && e.ok) {
        continue;
      }
      out << (e.ok ? "  ok    " : "  FAIL  ") << e.name << (e.implicit ? " (always checked)" : "")
          << ": expected " << e.wanted << ", got " << e.got << '\n';
    }
  }
  if (!anyFailed) {
    // Nothing was asked for and no implicit check failed, so the line says that instead of
    // claiming a PASS.
    if (stated == 0) {
      out << "no expectations; the run ended with no halt and no violation\n";
      return;
    }
    // The total takes in the implicit checks: two stated expectations and three implicit ones that
    // hold read "all 5".
    out << (results.size() == 1 ? std::string("PASS: the one expectation holds")
                                : "PASS: all " + std::to_string(results.size()) + " expectations hold");
    // A halt is news even when it was wanted.
    for (const ExpectResult& e : results) {
      if (e.name == "halt" && !e.implicit) {
        out << "; the run halted as its scenario expects: " << e.got;
      }
    }
    out << '\n';
    return;
  }
  out << "FAIL: " << failed << " of " << results.size()
      << (results.size() == 1 ? " expectation failed:" : " expectations failed:") << failedNames;
  // Each failed name brings its own leading space, so the first implicit failure needs a semicolon
  // only when names precede it. A stated "led" and an implicit "no_halt" failing out of five read
  // "FAIL: 2 of 5 expectations failed: led; the run halted (...)".
  const char* sep = failedNames.empty() ? " " : "; ";
  for (const ExpectResult* e : implicitFailures) {
    // The wording hangs on the exact names of the implicit checks; a name not matched here is
    // reported as a breached contract.
    const char* what = e->name == "no_halt"           ? "the run halted ("
                       : e->name == "no_stray_access" ? "the firmware made stray accesses ("
                       : e->name == "exit_status"     ? "the image ended the run ("
                                                      : "a contract was breached (";
    out << sep << what << e->got << ")";
    sep = "; ";
  }
  out << '\n';
}

// Prints the figures in a fixed order and leaves out several lines that would only report zero or
// nothing. The verdict comes last and is skipped for an interrupted run.
void writeSummary(std::ostream& out, const Scenario& s, const DurationAndSeed& run, const RunOutcome& r,
                  bool quiet) {
  const RunStats& st = r.stats;
  const double sim = board::toSeconds(r.result.endTime);
  char wall[64];
  if (r.wallSeconds < 1.0) {
    std::snprintf(wall, sizeof wall, "%.1f ms", r.wallSeconds * 1000.0);
  } else {
    std::snprintf(wall, sizeof wall, "%.3f s", r.wallSeconds);
  }

  out << "\nsummary: " << displayName(s) << "  (seed " << run.seed << ")\n";
  out << "  core            " << coreText(r) << '\n';
  out << "  simulated time  " << formatSeconds(r.result.endTime) << " s";
  // The planned duration is added only when the run ended before it.
  if (r.result.endTime < run.duration) {
    out << " of " << formatDuration(run.duration);
  }
  out << '\n';
  out << "  wall time       " << wall << "  (" << speedText(sim, r.wallSeconds) << ")\n";
  out << "  frames          " << st.frames << "  (" << st.refusals << " refused";
  if (st.malformed > 0) {
    out << ", " << st.malformed << " malformed";
  }
  out << ")\n";
  out << "  configuration   ";
  if (st.configuredAt) {
    out << "done at " << formatTime(*st.configuredAt);
  } else {
    out << "not done (" << st.configWritesDone << " of 8 writes acknowledged)";
  }
  // The count of pairs done follows what the firmware concluded from the answers, while this list
  // comes from the module itself, so a configuration can be "done" and still have writes that took
  // no effect.
  if (!st.configNotCarriedOut.empty()) {
    out << " as the firmware sees it; " << notCarriedOutText(st.configNotCarriedOut);
  }
  out << '\n';
  out << "  packets         " << st.packets << " delivered\n";
  out << "  LED pulses      " << st.ledPulses << '\n';
  out << "  edges           " << st.edges << '\n';
  out << "  host PC bytes   " << st.hostBytes.size() << '\n';
  if (st.lineErrors > 0 || st.unsolicitedBytes > 0) {
    out << "  line errors     " << st.lineErrors << ", bytes sent unasked " << st.unsolicitedBytes << '\n';
  }
  out << "  halts           " << st.halts.size();
  for (const board::HaltRecord& h : st.halts) {
    out << "\n    " << describeHalt(h);
  }
  out << '\n';
  if (!st.violations.empty()) {
    out << "  violations      " << st.violations.size();
    for (const RunStats::Violation& v : st.violations) {
      out << "\n    at " << formatTime(v.t) << ": " << v.what;
    }
    out << '\n';
  }
  if (!st.strays.empty()) {
    // The number is of places, not accesses: repeats at one place share a record and show in its
    // own text. Accesses beyond the recorded places are added as one total below.
    out << "  stray accesses  " << st.strays.size() << (st.strays.size() == 1 ? " place" : " places");
    for (const board::StrayRecord& rec : st.strays) {
      out << "\n    " << describeStray(rec);
    }
    if (st.straysElsewhere > 0) {
      out << "\n    and " << st.straysElsewhere << " accesses at further places";
    }
    out << '\n';
  }
  if (st.exitStatus) {
    out << "  exit status     " << *st.exitStatus << " at " << formatTime(st.exitAt)
        << ", the image ended the run (semihosting)\n";
  }
  if (r.image) {
    printImageFigures(out, *r.image);
  }
  // A run stopped by a signal has not had its expectations checked, so it must return before the
  // verdict, which would read an empty result list as a good run.
  if (r.interrupted != 0) {
    out << "INTERRUPTED: " << interruptedText(r, run) << "\n";
    return;
  }
  writeVerdict(out, r.expectations, quiet);
}

}  // namespace

// A scenario without a name goes by its source.
std::string displayName(const Scenario& s) { return s.name.empty() ? s.source : s.name; }

std::string interruptedText(const RunOutcome& r, const DurationAndSeed& run) {
  return signalName(r.interrupted) + " stopped the run at " + formatTime(r.result.endTime) + " of " +
         formatDuration(run.duration) + "; its expectations were not checked";
}

// Without an image the core's own name is shown, except that "host" is spelled out. With one, the
// remark appears when skip is off, meaning no stretch was fast-forwarded.
std::string coreText(const RunOutcome& r) {
  if (!r.image) {
    return r.coreName == "host" ? "host build" : r.coreName;
  }
  return "image " + r.image->path + (r.image->skip ? "" : " (every instruction run, no fast-forward)");
}

// The summary names the scenario, the image and the code a halt was in:
// text from outside, made fit to print.
void printSummary(std::ostream& out, const Scenario& s, const DurationAndSeed& run, const RunOutcome& r,
                  bool quiet) {
  // The whole summary is built in memory first, so every piece of it goes through writeClean on
  // the way out; text written straight to out would bypass that.
  std::ostringstream text;
  writeSummary(text, s, run, r, quiet);
  writeClean(out, text.str());
}

// Gives the verdict alone, without the figures, through the same cleaning step as printSummary.
void printVerdict(std::ostream& out, const std::vector<ExpectResult>& results, bool quiet) {
  std::ostringstream text;
  writeVerdict(text, results, quiet);
  writeClean(out, text.str());
}

}  // namespace tw::sim
