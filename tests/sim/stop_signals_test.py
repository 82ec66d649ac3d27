#!/usr/bin/env python3
"""Sends SIGINT and SIGTERM to long runs and a long sweep, once their handlers
are in place, and reads what they leave: the program ends by the signal, and
the timeline, the event log, the waveforms, the report and the JUnit file are
complete up to where the run was stopped and say it was interrupted.

Usage: stop_signals_test.py TARNWICK_SIM SCENARIO_DIR SCHEMA
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from junitparser import Error, JUnitXml, Skipped

SIM, SCENARIOS, SCHEMA = sys.argv[1:4]
LIMIT = 120  # seconds for the program to end after the signal


def catches(pid, signals):
    """Whether the process has handlers of its own for all `signals`."""
    try:
        with open(f"/proc/{pid}/status") as f:
            caught = int(re.search(r"^SigCgt:\s*([0-9a-f]+)$", f.read(), re.M).group(1), 16)
    except (OSError, AttributeError):
        return False
    return all(caught & (1 << (s - 1)) for s in signals)


class StoppedRuns(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tarnwick-signals-")
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def stop(self, args, sig, ready):
        """Starts the program, waits for its handlers and for `ready()`, sends `sig`."""
        with open(self.path("out.txt"), "w") as out, open(self.path("err.txt"), "w") as err:
            child = subprocess.Popen([SIM, *args], cwd=self.dir, stdout=out, stderr=err)
        try:
            deadline = time.monotonic() + LIMIT
            while not (catches(child.pid, (signal.SIGINT, signal.SIGTERM)) and ready()):
                self.assertIsNone(child.poll(), "the program ended before the signal")
                self.assertLess(time.monotonic(), deadline, "the run did not start")
                time.sleep(0.01)
            child.send_signal(sig)
            status = child.wait(timeout=LIMIT)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        with open(self.path("out.txt")) as f:
            return status, f.read()

    def read(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read()

    def test_a_run_leaves_every_output_complete_to_where_it_stopped(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                name = sig.name
                self.dir = os.path.join(self.scratch.name, name)
                os.mkdir(self.dir)
                # A day of greetings: far longer than the test waits.
                args = ["--duration", "24h", "--events", "run.jsonl", "--vcd", "run.vcd", "--report", "run.html",
                        "--junit", "run.xml", os.path.join(SCENARIOS, "long_run.yaml")]
                status, out = self.stop(args, sig, lambda: os.path.exists(self.path("run.jsonl"))
                                        and os.path.getsize(self.path("run.jsonl")) > 0)
                self.assertEqual(status, -sig, out[-2000:])

                # The timeline up to the stop, then the summary and why it has no verdict.
                stopped = re.search(r"^INTERRUPTED: " + name + r" stopped the run at ([0-9.]+) s of 86400 s; "
                                    r"its expectations were not checked$", out, re.M)
                self.assertTrue(stopped, out[-2000:])
                at = float(stopped.group(1))
                self.assertGreater(at, 0)
                self.assertIn(f"simulated time  {stopped.group(1)} s of 86400 s", out)
                times = [float(t) for t in re.findall(r"^ *([0-9]+\.[0-9]{6}) s  ", out, re.M)]
                self.assertTrue(times)
                self.assertLessEqual(max(times), at)

                # Every event up to the stop, each line whole, and no verdicts.
                events = [json.loads(line) for line in self.read("run.jsonl").splitlines()]
                self.assertTrue(events)
                self.assertAlmostEqual(events[-1]["t"], at, delta=1e-3)
                self.assertFalse([e for e in events if e["type"] == "expect"])

                # The dump ends at the stop, with its save file beside it.
                last = re.findall(r"^#(\d+)$", self.read("run.vcd"), re.M)[-1]
                self.assertAlmostEqual(int(last) * 1e-9, at, delta=1e-3)
                self.assertTrue(os.path.getsize(self.path("run.gtkw")) > 0)

                # The report says so in place of a verdict.
                page = self.read("run.html")
                data = json.loads(re.search(r'<script id="data" type="application/json">(.*?)</script>', page,
                                            re.S).group(1))
                self.assertIn(name + " stopped the run", data["interrupted"])
                self.assertEqual(data["expectations"], [])
                self.assertAlmostEqual(data["end"] / data["hz"], at, delta=1e-3)

                # JUnit: an error case that says so, the expectations skipped.
                lint = subprocess.run(["xmllint", "--noout", "--schema", SCHEMA, self.path("run.xml")],
                                      capture_output=True, text=True, timeout=LIMIT)
                self.assertEqual(lint.returncode, 0, lint.stderr)
                suites = list(JUnitXml.fromfile(self.path("run.xml")))
                self.assertEqual(len(suites), 1)
                cases = list(suites[0])
                errors = [r for c in cases for r in c.result if isinstance(r, Error)]
                self.assertEqual(len(errors), 1)
                self.assertIn(name + " stopped the run at " + stopped.group(1), errors[0].message)
                skipped = [c.name for c in cases if any(isinstance(r, Skipped) for r in c.result)]
                self.assertEqual(skipped, ["configured_by", "led_pulses", "packets", "refusals",
                                           "led_pulse_length", "no_halt"])

    def test_the_runs_after_the_stopped_one_do_not_start(self):
        scenario = os.path.join(SCENARIOS, "long_run.yaml")
        status, out = self.stop(["--quiet", "--duration", "24h", "--junit", "two.xml", "--events", "two.jsonl",
                                 scenario, scenario], signal.SIGTERM,
                                lambda: os.path.exists(self.path("two.long_run.jsonl")))
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual(out.count("INTERRUPTED: SIGTERM"), 1, out)
        self.assertFalse(os.path.exists(self.path("two.long_run-2.jsonl")))
        self.assertEqual(len(list(JUnitXml.fromfile(self.path("two.xml")))), 1)

    def test_a_sweep_keeps_the_seeds_that_ran(self):
        # Far more seeds than run in the time the test waits; each fails, as
        # 30 s are too few for the greetings the scenario wants.
        args = ["sweep", os.path.join(SCENARIOS, "long_run.yaml"), "--seeds", "1-20000", "--duration", "30s",
                "--jobs", "2", "--junit", "sweep.xml"]
        started = time.monotonic()
        status, out = self.stop(args, signal.SIGINT, lambda: time.monotonic() - started > 2)
        self.assertEqual(status, -signal.SIGINT, out[-2000:])
        stopped = re.search(r"INTERRUPTED: SIGINT stopped the sweep after (\d+) of 20000 seeds; "
                            r"the others did not run\n  (\d+) of (\d+) seeds that ran passed", out)
        self.assertTrue(stopped, out[-2000:])
        ran = int(stopped.group(1))
        self.assertGreater(ran, 0)
        self.assertLess(ran, 20000)
        self.assertEqual(out.count("      replay: "), ran)
        self.assertEqual(int(stopped.group(3)), ran)
        suites = list(JUnitXml.fromfile(self.path("sweep.xml")))
        # One suite a seed that ran, and one for those that did not.
        self.assertEqual(len(suites), ran + 1)
        rest = suites[-1]
        self.assertEqual(rest.errors, 1)
        self.assertIn(f"after {ran} of 20000 seeds", [r for c in rest for r in c.result][0].message)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
