#!/usr/bin/env python3
"""Installs the build into a fresh prefix, and as the Debian package, and runs
tarnwick-sim from each with the build folder out of reach: no file installed
names it, no program or library carries a search path but one relative to
itself, TARNWICK_FIRMWARE is unset, and the prefix is moved before it runs.
Each run's event log must equal the build folder's own program's, so the
installed tool loads the same firmware library and cycle table.

The package is inspected with dpkg-deb and run from the tree it unpacks to:
dpkg -i into a scratch root would need a package database of its own there,
every dependency forced, and the package's ldconfig call run inside it.

Usage: install_test.py BUILD_DIR SOURCE_DIR VERSION IMAGE
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD, SOURCE, VERSION, IMAGE = sys.argv[1:5]
LIMIT = 600  # seconds for any one command

# A scenario whose verdict depends on the seed: some seeds fail.
SEEDED = "duration: 1s\nfaults:\n  refusals:\n    - {reg: any, rate: 0.3}\nexpect:\n  refusals: {max: 1}\n"


def clean_env(path="/usr/bin:/bin"):
    env = {k: v for k, v in os.environ.items() if k not in ("TARNWICK_FIRMWARE", "LD_LIBRARY_PATH")}
    env["PATH"] = path
    return env


def run(args, **kw):
    kw.setdefault("env", clean_env())
    return subprocess.run(args, capture_output=True, text=True, timeout=LIMIT, **kw)


def event_log(program, folder, name, extra=()):
    log = os.path.join(folder, name)
    done = run([program, "--quiet", "--events", log, *extra], cwd=folder)
    if done.returncode != 0:
        raise AssertionError(f"{program} exited {done.returncode}: {done.stdout}{done.stderr}")
    with open(log, "rb") as f:
        return f.read()


def files_under(root):
    for folder, _, names in os.walk(root):
        for name in names:
            yield os.path.join(folder, name)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="tarnwick-install-")
        cls.dir = cls.scratch.name
        # The build folder's own program, as the reference of every run.
        cls.reference = event_log(os.path.join(BUILD, "tools", "tarnwick-sim"), cls.dir, "reference.jsonl")
        cls.has_image = os.path.exists(IMAGE)
        cls.has_table = os.path.exists(os.path.join(BUILD, "libtarnwick_fw.cycles"))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def assert_build_folder_not_named(self, root):
        names = {os.path.abspath(BUILD).encode(), os.path.realpath(BUILD).encode()}
        for path in files_under(root):
            with open(path, "rb") as f:
                data = f.read()
            for name in names:
                # Not assertNotIn: its message would hold the whole file.
                self.assertFalse(name in data, f"{path} names the build folder {name.decode()}")

    def assert_no_absolute_search_path(self, elf):
        dynamic = run(["readelf", "-d", elf])
        self.assertEqual(dynamic.returncode, 0, dynamic.stderr)
        for line in dynamic.stdout.splitlines():
            found = re.search(r"\((RPATH|RUNPATH)\).*\[(.*)\]", line)
            if found:
                for entry in found.group(2).split(":"):
                    self.assertTrue(entry.startswith("$ORIGIN"), f"{elf}: {line.strip()}")

    def assert_runs_as_the_build_does(self, root, tag):
        program = os.path.join(root, "bin", "tarnwick-sim")
        self.assertEqual(event_log(program, self.dir, tag + ".jsonl"), self.reference)
        # The installed scenarios and image run with it.
        example = os.path.join(root, "share", "tarnwick", "scenarios", "example.yaml")
        self.assertEqual(run([program, "--quiet", example], cwd=self.dir).returncode, 0)
        if self.has_image:
            image = os.path.join(root, "share", "tarnwick", os.path.basename(IMAGE))
            done = run([program, "--quiet", "--image", image, "--duration", "3s"], cwd=self.dir)
            # Three seconds of the built-in scenario: configured, short of its counts.
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertIn("configuration   done at", done.stdout)

    def expected_files(self, root):
        files = ["bin/tarnwick-sim", "lib/tarnwick/libtarnwick_fw.so", "share/tarnwick/events.schema.json",
                 "share/tarnwick/scenario.schema.json", "share/tarnwick/scenarios/example.yaml",
                 "share/doc/tarnwick/README.md", "share/doc/tarnwick/docs/tarnwick-sim.md",
                 "share/doc/tarnwick/docs/events.schema.json"]
        if self.has_table:
            files.append("lib/tarnwick/libtarnwick_fw.cycles")
        if self.has_image:
            files.append("share/tarnwick/" + os.path.basename(IMAGE))
        return [os.path.join(root, f) for f in files]

    def test_a_prefix_runs_from_where_it_was_moved(self):
        # A space in the path: the printed commands have to quote it.
        prefix = os.path.join(self.dir, "a prefix")
        done = run(["cmake", "--install", BUILD, "--prefix", prefix, "--strip"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for path in self.expected_files(prefix):
            self.assertTrue(os.path.isfile(path), f"{path} not installed")
        self.assert_build_folder_not_named(prefix)
        for elf in ("bin/tarnwick-sim", "lib/tarnwick/libtarnwick_fw.so"):
            self.assert_no_absolute_search_path(os.path.join(prefix, elf))

        moved = os.path.join(self.dir, "moved prefix")
        os.rename(prefix, moved)
        self.assert_runs_as_the_build_does(moved, "moved")
        program = os.path.join(moved, "bin", "tarnwick-sim")
        version = run([program, "--version"])
        self.assertRegex(version.stdout, r"^tarnwick-sim " + re.escape(VERSION) + r" \(commit ")
        head = run(["git", "-C", SOURCE, "rev-parse", "--short=12", "HEAD"])
        if head.returncode == 0:
            self.assertIn("(commit " + head.stdout.strip(), version.stdout)

    def test_replay_lines_run_where_they_are_printed(self):
        prefix = os.path.join(self.dir, "replay prefix")
        done = run(["cmake", "--install", BUILD, "--prefix", prefix, "--strip"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        bindir = os.path.join(prefix, "bin")
        work = os.path.join(self.dir, "work")
        os.makedirs(work)
        with open(os.path.join(work, "seeded.yaml"), "w") as f:
            f.write(SEEDED)
        # Installed on PATH, the lines name it; otherwise by its own path.
        for path, head in ((bindir + ":/usr/bin:/bin", "tarnwick-sim"),
                           ("/usr/bin:/bin", shlex.quote(os.path.join(bindir, "tarnwick-sim")))):
            with self.subTest(path=path):
                sweep = run([os.path.join(bindir, "tarnwick-sim"), "sweep", "seeded.yaml", "--seeds", "1-8"],
                            cwd=work, env=clean_env(path))
                self.assertEqual(sweep.returncode, 1, sweep.stdout + sweep.stderr)
                failures = re.findall(r"^    seed (\d+): .*got (.*)\n      replay: (.*)$", sweep.stdout, re.M)
                self.assertTrue(failures, sweep.stdout)
                seed, got, replay = failures[0]
                self.assertTrue(replay.startswith(head + " "), replay)
                again = run(["sh", "-c", replay + " --quiet"], cwd=work, env=clean_env(path))
                self.assertEqual(again.returncode, 1, replay + "\n" + again.stdout + again.stderr)
                self.assertIn(f"(seed {seed})", again.stdout)
                self.assertIn("got " + got, again.stdout)

    def test_the_debian_package_declares_what_it_needs_and_runs_unpacked(self):
        out = os.path.join(self.dir, "package")
        done = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                   cwd=BUILD)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        debs = glob.glob(os.path.join(out, "*.deb"))
        self.assertEqual(len(debs), 1, debs)
        deb = debs[0]
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(os.path.basename(deb), f"tarnwick_{VERSION}_{arch}.deb")

        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Description"):
            fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
        self.assertEqual(fields["Package"], "tarnwick")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], arch)
        self.assertTrue(fields["Description"])
        depends = {re.split(r"[\s(]", d.strip())[0] for d in fields["Depends"].split(",") if d.strip()}
        listing = run(["dpkg-deb", "-c", deb]).stdout
        for path in ("./usr/bin/tarnwick-sim", "./usr/lib/tarnwick/libtarnwick_fw.so",
                     "./usr/share/tarnwick/scenario.schema.json", "./usr/share/doc/tarnwick/README.md"):
            self.assertIn(path, listing)

        root = os.path.join(self.dir, "unpacked")
        done = run(["dpkg-deb", "-x", deb, root])
        self.assertEqual(done.returncode, 0, done.stderr)
        usr = os.path.join(root, "usr")
        for path in self.expected_files(usr):
            self.assertTrue(os.path.isfile(path), f"{path} not in the package")
        self.assert_build_folder_not_named(root)
        # Every shared library the program and the firmware library load
        # comes with a package the package depends on.
        for elf in ("bin/tarnwick-sim", "lib/tarnwick/libtarnwick_fw.so"):
            dynamic = run(["readelf", "-d", os.path.join(usr, elf)]).stdout
            for soname in re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic):
                owners = run(["dpkg", "-S", "*/" + soname])
                self.assertEqual(owners.returncode, 0, f"{soname}: {owners.stderr}")
                packages = {line.split(":")[0] for line in owners.stdout.splitlines()
                            if not line.startswith("diversion")}
                self.assertTrue(packages & depends, f"{elf} needs {soname} of {packages}; Depends: {depends}")
        self.assert_runs_as_the_build_does(usr, "package")


if __name__ == "__main__":
    if shutil.which("cpack") is None or shutil.which("dpkg-deb") is None:
        print("cpack and dpkg-deb are needed (the test command installs them)")
        sys.exit(1)
    unittest.main(argv=sys.argv[:1], verbosity=2)
