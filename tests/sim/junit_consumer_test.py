#!/usr/bin/env python3
"""Reads tarnwick-sim's JUnit files as a CI system does, with Debian's
junitparser, and checks them against the JUnit schema of tests/sim: every
suite has its time stamp and host, every case its time and a class without
spaces, every failure its seed and a replay command that does fail again, and
a scenario that does not load carries its file:line:col reason in the file.

Usage: junit_consumer_test.py TARNWICK_SIM SCHEMA
"""
import datetime
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from junitparser import Error, Failure, JUnitXml

SIM, SCHEMA = sys.argv[1:3]
LIMIT = 300

PASS = "duration: 300ms\nexpect:\n  frames: 1\n  no_halt: true\n"
FAIL = "duration: 300ms\nexpect:\n  frames: 1\n  led_pulses: 3\n"
BROKEN = "duration: 300ms\nexpect:\n  pakets: 3\n"
# Some seeds keep the refusals under the bound, others do not.
SEEDED = "duration: 1s\nfaults:\n  refusals:\n    - {reg: any, rate: 0.3}\nexpect:\n  refusals: {max: 1}\n"


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=LIMIT)


class JunitAsConsumersReadIt(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tarnwick-junit-")
        self.dir = self.scratch.name
        for name, text in (("pass.yaml", PASS), ("fail.yaml", FAIL), ("broken file.yaml", BROKEN),
                           ("seeded.yaml", SEEDED)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)

    def tearDown(self):
        self.scratch.cleanup()

    def check_layout(self, path):
        lint = run(["xmllint", "--noout", "--schema", SCHEMA, path], self.dir)
        self.assertEqual(lint.returncode, 0, lint.stderr)
        xml = JUnitXml.fromfile(path)
        suites = list(xml)
        self.assertTrue(suites)
        for suite in suites:
            with self.subTest(suite=suite.name):
                datetime.datetime.fromisoformat(suite.timestamp)
                self.assertTrue(suite.hostname)
                self.assertEqual(suite.tests, len(list(suite)))
                for case in suite:
                    self.assertIsNotNone(case._elem.get("time"), case.name)
                    self.assertGreaterEqual(case.time, 0)
                    self.assertRegex(case.classname, r"^\S+$")
        return suites

    def replay_fails_again(self, text):
        seed = re.search(r"^seed (\d+)$", text, re.M)
        replay = re.search(r"^replay: (.+)$", text, re.M)
        self.assertTrue(seed and replay, text)
        words = shlex.split(replay.group(1))
        self.assertEqual(os.path.basename(words[0]), "tarnwick-sim")
        self.assertIn("--seed " + seed.group(1), replay.group(1))
        again = run([SIM, *words[1:], "--quiet"], self.dir)
        self.assertEqual(again.returncode, 1, again.stdout + again.stderr)
        self.assertIn(f"(seed {seed.group(1)})", again.stdout)
        return again.stdout

    def test_the_run_commands_file(self):
        done = run([SIM, "--quiet", "--junit", "run.xml", "pass.yaml", "fail.yaml", "broken file.yaml"], self.dir)
        self.assertEqual(done.returncode, 2, done.stderr)
        suites = self.check_layout(os.path.join(self.dir, "run.xml"))
        self.assertEqual(len(suites), 3)
        passed, failed, broken = suites

        self.assertEqual({c.classname for c in passed}, {"pass"})
        self.assertTrue(all(c.is_passed for c in passed))

        self.assertEqual({c.classname for c in failed}, {"fail"})
        failures = [r for c in failed for r in c.result if isinstance(r, Failure)]
        self.assertEqual(len(failures), 1)
        self.assertEqual(failures[0].message, "expected 3, got 0")
        self.assertIn("led_pulses: expected 3, got 0", self.replay_fails_again(failures[0].text))
        # The cases took the run's time.
        self.assertTrue(all(c.time == failed.time for c in failed))

        # The loader's own message, with its place, as on standard error.
        errors = [r for c in broken for r in c.result if isinstance(r, Error)]
        self.assertEqual(len(errors), 1)
        self.assertRegex(errors[0].message, r"^broken file\.yaml:3:3: error: ")
        self.assertIn(errors[0].message, done.stderr)
        self.assertEqual([c.classname for c in broken], ["broken_file"])

    def test_the_sweeps_file(self):
        done = run([SIM, "sweep", "seeded.yaml", "--seeds", "1-8", "--jobs", "2", "--junit", "sweep.xml"], self.dir)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        suites = self.check_layout(os.path.join(self.dir, "sweep.xml"))
        self.assertEqual(len(suites), 8)
        self.assertEqual({c.classname for s in suites for c in s}, {"seeded"})
        failing = [(s, r) for s in suites for c in s for r in c.result if isinstance(r, Failure)]
        self.assertTrue(failing)
        self.assertLess(len(failing), 8)
        for suite, failure in failing[:2]:
            with self.subTest(suite=suite.name):
                self.assertIn("refusals: expected at most 1, got", self.replay_fails_again(failure.text))


if __name__ == "__main__":
    if shutil.which("xmllint") is None:
        print("xmllint is needed (the test command installs libxml2-utils)")
        sys.exit(1)
    unittest.main(argv=sys.argv[:1], verbosity=2)
