// One scenario under gdb.
//
// The server listens on the loopback, the run waits halted at the reset
// vector for a client, and the session goes on until the client kills,
// detaches or leaves. `monitor reset` runs the scenario again from power-up.
#include "tw/sim/gdb_run.h"

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tw/gdb/emu_target.h"
#include "tw/gdb/session.h"
#include "tw/gdb/socket.h"
#include "tw/sim/checks.h"
#include "tw/sim/output_file.h"
#include "tw/sim/run_outputs.h"
#include "tw/sim/timeline_tail.h"
#include "tw/sim/vcd.h"

namespace tw::sim {

int runUnderGdb(const RunArgs& args, std::uint16_t port, const CoreAndOverrides& chosen, std::ostream& out,
                std::ostream& err, const CliEnvironment& env) {
  std::ostream& human = humanStream(args, out, err);
  const std::string path = args.scenarios.empty() ? std::string() : args.scenarios.front();
  const std::optional<Scenario> scenario = loadScenario(path, err);
  if (!scenario) {
    return kExitBadInput;
  }
  std::unique_ptr<gdb::Listener> listener;
  try {
    listener = std::make_unique<gdb::Listener>(port);
  } catch (const std::runtime_error& e) {
    err << kProgram << ": error: --gdb: " << e.what() << '\n';
    return kExitBadInput;
  }
  human << kProgram << ": gdb server listening on 127.0.0.1:" << listener->port()
        << "; the run waits halted at the reset vector for a debugger" << std::endl;
  // Ctrl-C of whichever client is connected; the core watches this one flag.
  std::atomic<bool> interrupt{false};
  std::unique_ptr<gdb::SocketChannel> channel;
  try {
    channel = listener->accept(&interrupt);
  } catch (const std::runtime_error& e) {
    err << kProgram << ": error: --gdb: " << e.what() << '\n';
    return kExitBadInput;
  }
  const std::uint16_t listening = listener->port();
  listener.reset();  // one client at a time
  TimelineTail tail;
  gdb::EmuTarget target([&tail](std::size_t n) { return tail.last(n); });
  // A run that counts coverage cannot go back: it would count twice.
  target.keepHistory(chosen.emuOptions.coverage == nullptr);
  // While the core is halted, and so while nothing else prints.
  const auto notice = [&human](const std::string& text) {
    human << kProgram << ": gdb: " << text << std::endl;
  };
  std::thread served([&] {
    gdb::Stop initial;
    for (;;) {
      gdb::Session session(target, *channel, initial);
      session.onNotice(notice);
      const gdb::Session::End end = session.serve();
      // A client of the extended protocol that goes away leaves the core
      // halted for the next one, as a probe's server does.
      if (end != gdb::Session::End::Disconnected || !session.extended() || target.runsAreOver()) {
        target.sessionEnded(end);
        return;
      }
      initial = target.currentStop();
      channel.reset();
      try {
        gdb::Listener again(listening);
        notice("the client left; the run waits halted for the next one on 127.0.0.1:" +
               std::to_string(listening));
        channel = again.accept(&interrupt);
      } catch (const std::runtime_error& e) {
        notice(std::string("cannot wait for another client: ") + e.what() + "; the run ends");
        target.sessionEnded(end);
        return;
      }
    }
  });
  CoreAndOverrides debugged = chosen;
  debugged.makeCore = debuggedImageCore(chosen.image, chosen.emuOptions, target, interrupt);
  const unsigned ticks = *parseTimescale(args.vcdTimescale);
  const std::string stem = stemOf(path);
  OneRun r;
  do {
    target.beginRun();
    r = runWithOutputs(*scenario, stem, false, args, ticks, debugged, human, out, err, env, &tail);
  } while (target.takePowerUp());
  target.runsOver(r.code);
  served.join();
  if (!args.junit.empty() && !writeJunitFile(args.junit, {r.suite}, err)) {
    return kExitBadInput;
  }
  return r.code;
}

}  // namespace tw::sim
