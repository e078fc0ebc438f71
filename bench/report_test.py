#!/usr/bin/env python3
"""Tests of bench/report.py on small raw files in the tools' own formats."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

BENCH = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
import report  # noqa: E402

TIME_REPORT = """\tCommand being timed: "muxferry in.mp4 out.mkv"
\tUser time (seconds): 0.41
\tSystem time (seconds): 0.03
\tPercent of CPU this job got: 99%
\tElapsed (wall clock) time (h:mm:ss or m:ss): 1:02.50
\tMaximum resident set size (kbytes): 41592
\tExit status: 0
"""

# Compressed names as callgrind writes them: "(id) name" defines, "(id)"
# refers back; a "calls=" line is followed by the call's inclusive cost,
# which is not self cost.
CALLGRIND = """positions: line
events: Ir
ob=(1) /usr/bin/muxferry
fl=(1) main.cpp
fn=(1) main
10 100
cob=(2) /usr/lib/libavformat.so.59
cfn=(2) av_read_frame
calls=1 0
11 5000
fn=(3) ffmpeg::FormatContext::ReadPacket(ffmpeg::Packet&)
12 30
ob=(2)
fn=(2)
20 900
"""


def write_one_round(results, case, walls):
    """Writes a case's results of one round in which each tool took `walls`
    seconds: hyperfine's CSV, the output sizes and a time report each."""
    (results / f"{case}.round-000.csv").write_text(
        "command,mean,stddev,median,user,system,min,max\n" + "".join(
            f"{tool},{w},0,{w},{w},0,{w},{w}\n" for tool, w in walls.items()))
    (results / f"{case}.sizes.tsv").write_text("".join(f"{tool}\t1\n" for tool in walls))
    for tool in walls:
        (results / f"{case}.{tool}.time-0").write_text(TIME_REPORT)


class ParsersTest(unittest.TestCase):
    def test_time_report(self):
        self.assertEqual(report.time_report(TIME_REPORT), (62.5, 0.41, 0.03, 41592))

    def test_callgrind_split_counts_self_cost_by_object_and_namespace(self):
        total, tool, layer, libs = report.callgrind_split(CALLGRIND, {"/usr/bin/muxferry"})
        self.assertEqual((total, tool, layer, libs), (1030, 100, 30, 900))

    def test_annotate_phases(self):
        text = ("1,000 (100.0%)  PROGRAM TOTALS\n"
                "  900 (90.0%)  main.cpp:main [/usr/bin/muxferry]\n"
                "  300 (30.0%)  ffmpeg.cpp:ffmpeg::FormatContext::ReadPacket(ffmpeg::Packet&) [x]\n"
                "  400 (40.0%)  ffmpeg.cpp:ffmpeg::FormatContext::WritePacket(ffmpeg::Packet&) [x]\n")
        self.assertEqual(report.annotate_phases(text), (1000, 900, 300, 400))
        # Inlined by link-time optimisation: the library calls stand for them.
        inlined = ("1,000 (100.0%)  PROGRAM TOTALS\n"
                   "  900 (90.0%)  main.cpp:main [/usr/bin/muxferry]\n"
                   "  280 (28.0%)  ???:av_read_frame [/lib/libavformat.so.59]\n"
                   "  390 (39.0%)  ???:av_interleaved_write_frame [/lib/libavformat.so.59]\n")
        self.assertEqual(report.annotate_phases(inlined), (1000, 900, 280, 390))

    def test_copied_packets_needs_the_completion_line(self):
        self.assertEqual(report.copied_packets("x\nRemuxing complete! Processed 73 packets.\n"), 73)
        with self.assertRaises(ValueError):
            report.copied_packets("Remuxing...\n")


class ReportTest(unittest.TestCase):
    def test_medians_ratios_and_misses(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp)
            (results / "settings.tsv").write_text("high\tbig\nmid\tmid\nours\t/bin/muxferry\n")
            (results / "cases.tsv").write_text("big-mkv\tbig\tmuxferry\tffmpeg\tcat\n")
            (results / "header.md").write_text("Measured now.\n")
            # Three rounds: muxferry's median wall is 0.9 s, ffmpeg's 1.0 s.
            for n, (ours, theirs) in enumerate([(0.9, 1.0), (0.8, 1.1), (1.2, 0.9)]):
                (results / f"big-mkv.round-{n:03d}.csv").write_text(
                    "command,mean,stddev,median,user,system,min,max\n"
                    f"muxferry,{ours},0,{ours},{ours / 2},{ours / 2},{ours},{ours}\n"
                    f"ffmpeg,{theirs},0,{theirs},{theirs / 2},{theirs / 2},{theirs},{theirs}\n"
                    "cat,0.25,0,0.25,0.1,0.1,0.25,0.25\n")
            (results / "big-mkv.sizes.tsv").write_text("muxferry\t2500000\nffmpeg\t2600000\ncat\t1\n")
            for tool, rss in [("muxferry", 700), ("ffmpeg", 1000), ("cat", 10)]:
                (results / f"big-mkv.{tool}.time-0").write_text(
                    TIME_REPORT.replace("41592", str(rss)))
            text = report.report(results)
        self.assertIn("| big-mkv | big | muxferry | 900.0 ms | 900.0 ms | 0.7 MiB | 2.5 MB |", text)
        # 0.9 / 1.0 misses the 0.80 target; 0.7 of the RSS meets its 0.80
        # one; 0.9 / 0.25 of cat's wall misses 1.3 on the high input; no
        # build with glibc's allocator ran.
        self.assertIn("| big-mkv | 0.90 **miss** | 0.90 **miss** | 0.70 | – | – | – "
                      "| 3.60 **miss** | 4.50 | – | – | – |", text)

    def test_the_library_levers_are_the_command_lines_time_with_each_over_without(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp)
            (results / "settings.tsv").write_text("long\tlong\n")
            (results / "cases.tsv").write_text(
                "long-mkv\tlong\tmuxferry\tffmpeg\tffmpeg-crc0\tffmpeg-noparse\n"
                "long-ts\tlong\tmuxferry\tffmpeg\tffmpeg-noparse\n")
            (results / "header.md").write_text("Measured now.\n")
            walls = {"muxferry": 0.5, "ffmpeg": 1.0, "ffmpeg-crc0": 0.8, "ffmpeg-noparse": 0.9}
            write_one_round(results, "long-mkv", walls)
            write_one_round(results, "long-ts",
                            {k: v for k, v in walls.items() if k != "ffmpeg-crc0"})
            text = report.report(results)
        # The levers are the command line's own ratios, not muxferry's.
        self.assertIn("| long-mkv | 0.50 | 0.50 | 1.00 **miss** | – | – | – | – | – | – "
                      "| 0.80 | 0.90 |", text)
        self.assertIn("| long-ts | 0.50 | 0.50 | 1.00 **miss** | – | – | – | – | – | – "
                      "| – | 0.90 |", text)

    def test_targets_of_the_packet_heavy_and_tiny_inputs_and_the_allocator_lever(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp)
            (results / "settings.tsv").write_text(
                "high\tbig\nlong\tlong\nlongts\tlong-ts\ntiny\ttiny\nlossless\tlossless\n")
            (results / "cases.tsv").write_text(
                "long-ts\tlong\tmuxferry\tmuxferry-glibc\tffmpeg\n"
                "longts-mkv\tlong-ts\tmuxferry\tffmpeg\n"
                "tiny-mp4\ttiny\tmuxferry\tffmpeg\n"
                "lossless-mp4\tlossless\tmuxferry\tffmpeg\n")
            (results / "header.md").write_text("Measured now.\n")
            for case, walls in [("long-ts", {"muxferry": 0.6, "muxferry-glibc": 0.75, "ffmpeg": 1.0}),
                                ("longts-mkv", {"muxferry": 0.58, "ffmpeg": 1.0}),
                                ("tiny-mp4", {"muxferry": 0.04, "ffmpeg": 0.1}),
                                ("lossless-mp4", {"muxferry": 0.66, "ffmpeg": 1.0})]:
                write_one_round(results, case, walls)
            text = report.report(results)
        # 0.60 misses the packet-heavy 0.55, and so does 0.58 on the MPEG-TS
        # input; 0.40 meets the tiny 0.50; the allocator lever is 0.6 / 0.75.
        self.assertIn("| long-ts | 0.60 **miss** | 0.60 **miss** | 1.00 **miss** | – | – | – | – "
                      "| – | 0.80 |", text)
        self.assertIn("| longts-mkv | 0.58 **miss** | 0.58 **miss** | 1.00 **miss** | – | – | – "
                      "| – | – | – |", text)
        self.assertIn("| tiny-mp4 | 0.40 | 0.40 | 1.00 **miss** | – | – | – | – | – | – |", text)
        # Lossless 360p has a target of its own, 0.65.
        self.assertIn("| lossless-mp4 | 0.66 **miss** | 0.66 **miss** | 1.00 **miss** |", text)
        self.assertNotIn("Instructions", text)

    def test_the_baseline_columns_mark_each_case_more_than_5_percent_slower(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp)
            (results / "settings.tsv").write_text("long\tlong\nbaseline\tmain 0123abcd\n")
            (results / "cases.tsv").write_text(
                "long-mkv\tlong\tmuxferry\tmuxferry-baseline\tffmpeg\n"
                "long-mp4\tlong\tmuxferry\tmuxferry-baseline\tffmpeg\n"
                "long-ts\tlong\tmuxferry\tmuxferry-baseline\tffmpeg\n")
            (results / "header.md").write_text("Measured now.\n")
            # 1.06 of the baseline is slower; 1.04 and a faster case are not.
            write_one_round(results, "long-mkv",
                            {"muxferry": 0.53, "muxferry-baseline": 0.5, "ffmpeg": 1.0})
            write_one_round(results, "long-mp4",
                            {"muxferry": 0.52, "muxferry-baseline": 0.5, "ffmpeg": 1.0})
            write_one_round(results, "long-ts",
                            {"muxferry": 0.4, "muxferry-baseline": 0.5, "ffmpeg": 1.0})
            text = report.report(results)
        self.assertIn("| long-mkv | long | muxferry-baseline | 500.0 ms |", text)
        self.assertIn("| no parser (ffmpeg) | wall /baseline | CPU /baseline |", text)
        self.assertIn("| long-mkv | 0.53 | 0.53 | 1.00 **miss** | – | – | – | – | – | – | – | – "
                      "| 1.06 **slower** | 1.06 **slower** |", text)
        self.assertIn("| long-mp4 | 0.52 | 0.52 | 1.00 **miss** | – | – | – | – | – | – | – | – "
                      "| 1.04 | 1.04 |", text)
        self.assertIn("| long-ts | 0.40 | 0.40 | 1.00 **miss** | – | – | – | – | – | – | – | – "
                      "| 0.80 | 0.80 |", text)
        self.assertIn("Against the baseline (main 0123abcd): more than 5% slower in wall time: "
                      "long-mkv (1.06).", text)

    def test_no_baseline_columns_without_a_baseline_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp)
            (results / "settings.tsv").write_text("long\tlong\n")
            (results / "cases.tsv").write_text("long-mkv\tlong\tmuxferry\tffmpeg\n")
            (results / "header.md").write_text("Measured now.\n")
            write_one_round(results, "long-mkv", {"muxferry": 0.5, "ffmpeg": 1.0})
            text = report.report(results)
        self.assertIn("| long-mkv | 0.50 | 0.50 | 1.00 **miss** | – | – | – | – | – | – | – "
                      "| – |\n", text)
        self.assertNotIn("baseline", text)

    def test_start_up_alone_is_the_library_programs_time_over_each_tools(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp)
            (results / "settings.tsv").write_text("tiny\ttiny\n")
            (results / "cases.tsv").write_text(
                "tiny-mkv\ttiny\tmuxferry\tffmpeg\tmkvmerge\tlibraries\n"
                "tiny-mp4\ttiny\tmuxferry\tffmpeg\tlibraries\n"
                "long-mkv\tlong\tmuxferry\tffmpeg\n")
            (results / "header.md").write_text("Measured now.\n")
            write_one_round(results, "tiny-mkv", {"muxferry": 0.025, "ffmpeg": 0.05,
                                                  "mkvmerge": 0.02, "libraries": 0.022})
            write_one_round(results, "tiny-mp4", {"muxferry": 0.02, "ffmpeg": 0.04,
                                                  "libraries": 0.01})
            write_one_round(results, "long-mkv", {"muxferry": 0.5, "ffmpeg": 1.0})
            text = report.report(results)
        self.assertIn("| tiny-mkv | tiny | libraries | 22.0 ms |", text)
        self.assertIn("| tiny-mkv | 22.0 ms | 0.88 | 1.10 | 0.44 |", text)
        self.assertIn("| tiny-mp4 | 10.0 ms | 0.50 | – | 0.25 |", text)
        self.assertNotIn("| long-mkv | – |", text)
        # The ratio table leaves the program out.
        self.assertIn("| tiny-mkv | 0.50 | 0.50 | 1.00 **miss** | 1.25 **miss** |", text)

    def test_instructions_on_each_input_run_under_callgrind(self):
        with tempfile.TemporaryDirectory() as tmp:
            results = pathlib.Path(tmp)
            (results / "settings.tsv").write_text(
                "high\tbig\nmid\tmid\nraw\tcamera\nours\t/usr/bin/muxferry\n")
            (results / "cases.tsv").write_text("")
            (results / "header.md").write_text("Measured now.\n")
            for prefix in ("callgrind", "callgrind-raw"):
                (results / f"{prefix}.muxferry.out").write_text(CALLGRIND)
                (results / f"{prefix}.muxferry.stdout").write_text(
                    "Remuxing complete! Processed 10 packets.\n")
            text = report.report(results)
        self.assertIn("on mid.mp4 -> .mkv, 10 packets copied", text)
        self.assertIn("on camera.h264 -> .mkv, 10 packets copied", text)
        # 130 of 1030 instructions are ours: 12.6%, over the 1% target.
        self.assertEqual(text.count("| muxferry | 1030 | 103 | 100 | 30 | 12.6214% **miss** | 90 |"),
                         2)


class BaselineOptionTest(unittest.TestCase):
    """bench/run.sh --baseline needs the tree's git repository: without one,
    or with a ref that names no commit, it stops with a line that says so
    before it installs or builds anything."""

    def run_script(self, tree, *args):
        bench = tree / "bench"
        bench.mkdir()
        shutil.copy(BENCH / "run.sh", bench / "run.sh")
        env = dict(os.environ, MUXFERRY_BENCH_CACHE=str(tree / "cache"),
                   GIT_CEILING_DIRECTORIES=str(tree.parent))
        for name in ("GIT_DIR", "GIT_WORK_TREE"):
            env.pop(name, None)
        return subprocess.run(["bash", str(bench / "run.sh"), *args], env=env, cwd=tree,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)

    def test_a_tree_without_git_says_it_needs_git(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = pathlib.Path(tmp) / "muxferry"
            tree.mkdir()
            run = self.run_script(tree, "--smoke", "--baseline", "main")
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("--baseline main needs git", run.stderr)
            self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
            self.assertFalse((tree / "cache").exists())
            self.assertFalse((tree / "build-bench").exists())

    @unittest.skipUnless(shutil.which("git"), "git is not installed")
    def test_a_ref_that_names_no_commit_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = pathlib.Path(tmp) / "muxferry"
            tree.mkdir()
            subprocess.run(["git", "init", "-q", str(tree)], check=True)
            run = self.run_script(tree, "--smoke", "--baseline", "no-such-ref")
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("--baseline no-such-ref: the repository at", run.stderr)
            self.assertIn("has no commit of that name", run.stderr)
            self.assertFalse((tree / "cache").exists())

    def test_the_option_needs_a_ref(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = pathlib.Path(tmp) / "muxferry"
            tree.mkdir()
            run = self.run_script(tree, "--baseline")
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("--baseline needs a git ref", run.stderr)


if __name__ == "__main__":
    unittest.main()
