#!/usr/bin/env python3
"""Turns the raw measurements that bench/run.sh leaves in a results directory
into its Markdown table.

    report.py RESULTS_DIR

The directory holds what the tools wrote, untouched:

    cases.tsv                  case, input, tool... (one line a case, in order)
    CASE.round-N.csv           hyperfine's CSV of round N (every tool once)
    CASE.TOOL.time-N           /usr/bin/time -v's report of RSS round N
    CASE.sizes.tsv             tool, bytes of the file it wrote (cat: a copy)
    callgrind.TOOL.out         callgrind's output of the instruction count run
    callgrind.annotate         callgrind_annotate --inclusive=yes of muxferry's
    callgrind.muxferry.stdout  muxferry's report of that run
    callgrind-raw.*            the same for muxferry on the raw input, if run
    header.md                  the lines about the machine and the run
    settings.tsv               key, value: high and huge (the high-bitrate
                               inputs the cat target applies to), lossless
                               (lossless 360p, the 0.65 target), long and
                               longts (the packet-heavy inputs, MP4 and
                               MPEG-TS), tiny, mid (the
                               callgrind input), raw (the raw H.264 input),
                               ours (the muxferry binary's path),
                               baseline (the ref and commit of the
                               baseline, or its path, when one ran as
                               the tool muxferry-baseline)

and the report goes to standard output.
"""

import csv
import pathlib
import re
import statistics
import sys

# Targets: muxferry's number divided by the other tool's must not exceed them.
FFMPEG_TIME_TARGET = 0.80
FFMPEG_TIME_TARGET_PACKET_HEAVY = 0.55  # the long inputs: the per-packet cost
FFMPEG_TIME_TARGET_TINY = 0.50          # the tiny input: start-up
FFMPEG_TIME_TARGET_LOSSLESS = 0.65      # lossless 360p: large packets, few of them
FFMPEG_RSS_TARGET = 0.80
MKVMERGE_TIME_TARGET = 0.75
CAT_WALL_TARGET_HIGH = 1.3              # the high-bitrate inputs: the bytes
OURS_SHARE_TARGET = 0.01
# Today's build against the baseline build (--baseline): a case where it
# takes longer than this is marked slower.
BASELINE_SLOWER_LIMIT = 1.05


def median(values):
    return statistics.median(values)


def hyperfine_round(path):
    """Returns {tool: (wall, cpu)} seconds from one hyperfine CSV."""
    times = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            times[row["command"]] = (float(row["median"]), float(row["user"]) + float(row["system"]))
    return times


def time_report(text):
    """Returns (wall, user, sys, max_rss_kb) from a /usr/bin/time -v report."""
    fields = {}
    for line in text.splitlines():
        key, sep, value = line.strip().rpartition(": ")
        if sep:
            fields[key] = value
    wall = 0.0
    for part in fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":"):
        wall = wall * 60 + float(part)
    return (wall, float(fields["User time (seconds)"]), float(fields["System time (seconds)"]),
            int(fields["Maximum resident set size (kbytes)"]))


def callgrind_split(text, ours):
    """Returns (total, tool, layer, libraries) self cost (the first event) from
    a callgrind output file. Code in the objects named in `ours`, or in the
    layer's library, is ours: functions of namespace ffmpeg as the layer, the
    rest as the tool."""
    names = {}

    def name(entry, table):
        # Compressed names: "(id) name" defines an id, "(id)" refers back.
        match = re.match(r"\((\d+)\)\s?(.*)", entry)
        if not match:
            return entry
        if match.group(2):
            names[table, match.group(1)] = match.group(2)
        return names.get((table, match.group(1)), "")

    total = tool = layer = libs = 0
    positions = 1
    ob = fn = ""
    skip = False
    for line in text.splitlines():
        if line.startswith("positions:"):
            positions = len(line.split()) - 1
        elif line.startswith("ob="):
            ob = name(line[3:], "ob")
        elif line.startswith("cob="):
            name(line[4:], "ob")
        elif line.startswith("fn="):
            fn = name(line[3:], "fn")
        elif line.startswith("cfn="):
            name(line[4:], "fn")
        elif line.startswith("calls="):
            skip = True  # the next cost line is the call's inclusive cost
        elif line[:1].isdigit() or line[:1] in "+-*":
            if skip:
                skip = False
                continue
            # A cost left out of a line is zero.
            fields = line.split()
            cost = int(fields[positions]) if len(fields) > positions else 0
            total += cost
            base = ob.rsplit("/", 1)[-1]
            if ob in ours or base.startswith("libmuxferry_ffmpeg"):
                if fn.startswith("ffmpeg::"):
                    layer += cost
                else:
                    tool += cost
            else:
                libs += cost
    return total, tool, layer, libs


def annotate_phases(text):
    """Returns (total, main, reads, writes) inclusive instruction counts from
    callgrind_annotate --inclusive=yes output. Where link-time optimisation
    inlined the layer's ReadPacket or WritePacket into the copy loop, the
    library call it makes (av_read_frame, av_interleaved_write_frame) stands
    for it."""
    def count(line):
        return int(line.split()[0].replace(",", ""))

    found = {}
    for line in text.splitlines():
        if "PROGRAM TOTALS" in line:
            found["total"] = count(line)
        elif ":main [" in line:
            found["main"] = count(line)
        elif ":ffmpeg::FormatContext::ReadPacket(" in line:
            found["reads"] = count(line)
        elif ":ffmpeg::FormatContext::WritePacket(" in line:
            found["writes"] = count(line)
        elif ":av_read_frame [" in line:
            found["library reads"] = count(line)
        elif ":av_interleaved_write_frame [" in line:
            found["library writes"] = count(line)
    for key in ("reads", "writes"):
        found.setdefault(key, found.get("library " + key, 0))
    return tuple(found.get(key, 0) for key in ("total", "main", "reads", "writes"))


def copied_packets(stdout):
    match = re.search(r"^Remuxing complete! Processed (\d+) packets\.$", stdout, re.M)
    if not match:
        raise ValueError("muxferry under callgrind reported no packet count")
    return int(match.group(1))


def cell(ratio, limit=None, mark="miss"):
    if ratio is None:
        return "–"
    miss = limit is not None and ratio > limit + 1e-9
    return f"{ratio:.2f}{f' **{mark}**' if miss else ''}"


def case_results(results, case, tools):
    """Returns {tool: (wall, cpu, rss_kb, output_bytes)}: medians for one case,
    and the size of what the tool wrote."""
    rounds = [hyperfine_round(p) for p in sorted(results.glob(f"{case}.round-*.csv"))]
    sizes = dict(line.split("\t") for line in
                 (results / f"{case}.sizes.tsv").read_text().splitlines() if line)
    medians = {}
    for tool in tools:
        walls = [r[tool][0] for r in rounds]
        cpus = [r[tool][1] for r in rounds]
        rss = [time_report(p.read_text())[3] for p in results.glob(f"{case}.{tool}.time-*")]
        medians[tool] = (median(walls), median(cpus), median(rss), int(sizes[tool]))
    return medians


def report(results):
    settings = dict(line.split("\t", 1) for line in
                    (results / "settings.tsv").read_text().splitlines() if line)
    cases = [line.split("\t") for line in (results / "cases.tsv").read_text().splitlines() if line]
    out = [(results / "header.md").read_text().rstrip("\n"), ""]
    out += ["Medians over the rounds: wall and CPU (user + system) time as hyperfine measured them, "
            "peak RSS as /usr/bin/time -v reported it; the size of the file each tool wrote "
            "(cat: the input's).", "",
            "| case | input | tool | wall | CPU | peak RSS | output |",
            "| --- | --- | --- | ---: | ---: | ---: | ---: |"]
    all_results = []
    baseline_ran = any("muxferry-baseline" in tools for _, _, *tools in cases)
    for case, case_input, *tools in cases:
        medians = case_results(results, case, tools)
        all_results.append((case, case_input, medians))
        for tool in tools:
            wall, cpu, rss, size = medians[tool]
            out.append(f"| {case} | {case_input} | {tool} | {wall * 1000:.1f} ms | "
                       f"{cpu * 1000:.1f} ms | {rss / 1024:.1f} MiB | {size / 1e6:.1f} MB |")
    intro = ("Ratios muxferry / other tool (targets: ≤ 0.80 of ffmpeg in wall and CPU time, "
             "≤ 0.55 on the packet-heavy inputs, ≤ 0.65 on lossless 360p and ≤ 0.50 on the tiny "
             "one, ≤ 0.80 of its peak RSS, ≤ 0.75 of mkvmerge, ≤ 1.3 of cat's wall time on the "
             "high-bitrate inputs; a missed target is marked **miss**). The three columns after "
             "cat's are the levers' shares: the mimalloc lever is muxferry's wall time over that of the same build with "
             "glibc's allocator; the two library settings muxferry makes, Matroska clusters "
             "without CRC-32 and MP4 input without the parsers, are the ffmpeg command line's "
             "wall time with the setting (`-write_crc32 0`, `-fflags +noparse`) over its time "
             "without.")
    header = ("| case | wall /ffmpeg | CPU /ffmpeg | RSS /ffmpeg | wall /mkvmerge | CPU /mkvmerge "
              "| RSS /mkvmerge | wall /cat | CPU /cat | wall /glibc malloc | no CRC-32 (ffmpeg) "
              "| no parser (ffmpeg) |")
    rule = "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
    if baseline_ran:
        intro += (" The last two are muxferry's time over the baseline build's "
                  f"({settings.get('baseline', '?')}) in the same rounds; a case where muxferry "
                  f"takes more than {BASELINE_SLOWER_LIMIT:.2f} of the baseline's time is marked "
                  "**slower**.")
        header += " wall /baseline | CPU /baseline |"
        rule += " ---: | ---: |"
    out += ["", intro, "", header, rule]
    slower = []
    for case, case_input, medians in all_results:
        def ratio(tool, k, of="muxferry"):
            if of not in medians or tool not in medians:
                return None
            return medians[of][k] / medians[tool][k]

        high_inputs = {settings.get("high"), settings.get("huge")} - {None}
        cat_limit = CAT_WALL_TARGET_HIGH if case_input in high_inputs else None
        ffmpeg_limit = {settings.get("long"): FFMPEG_TIME_TARGET_PACKET_HEAVY,
                        settings.get("longts"): FFMPEG_TIME_TARGET_PACKET_HEAVY,
                        settings.get("tiny"): FFMPEG_TIME_TARGET_TINY,
                        settings.get("lossless"): FFMPEG_TIME_TARGET_LOSSLESS}.get(case_input,
                                                                           FFMPEG_TIME_TARGET)
        cells = [cell(ratio("ffmpeg", 0), ffmpeg_limit),
                 cell(ratio("ffmpeg", 1), ffmpeg_limit),
                 cell(ratio("ffmpeg", 2), FFMPEG_RSS_TARGET),
                 cell(ratio("mkvmerge", 0), MKVMERGE_TIME_TARGET),
                 cell(ratio("mkvmerge", 1), MKVMERGE_TIME_TARGET),
                 cell(ratio("mkvmerge", 2)),
                 cell(ratio("cat", 0), cat_limit), cell(ratio("cat", 1)),
                 cell(ratio("muxferry-glibc", 0)),
                 cell(ratio("ffmpeg", 0, of="ffmpeg-crc0")),
                 cell(ratio("ffmpeg", 0, of="ffmpeg-noparse"))]
        if baseline_ran:
            cells += [cell(ratio("muxferry-baseline", 0), BASELINE_SLOWER_LIMIT, "slower"),
                      cell(ratio("muxferry-baseline", 1), BASELINE_SLOWER_LIMIT, "slower")]
            wall = ratio("muxferry-baseline", 0)
            if wall is not None and wall > BASELINE_SLOWER_LIMIT + 1e-9:
                slower.append(f"{case} ({wall:.2f})")
        out.append(f"| {case} | " + " | ".join(cells) + " |")
    if baseline_ran:
        out += ["", f"Against the baseline ({settings.get('baseline', '?')}): "
                + (f"more than {100 * (BASELINE_SLOWER_LIMIT - 1):.0f}% slower in wall time: "
                   + ", ".join(slower) + "." if slower else
                   f"no case is more than {100 * (BASELINE_SLOWER_LIMIT - 1):.0f}% slower in "
                   "wall time.")]
    out += startup_lines(all_results)
    if (results / "callgrind.muxferry.out").exists():
        out += callgrind_lines(results, settings, "callgrind", f"{settings['mid']}.mp4")
    if (results / "callgrind-raw.muxferry.out").exists():
        out += callgrind_lines(results, settings, "callgrind-raw", f"{settings['raw']}.h264")
    return "\n".join(out) + "\n"


def startup_lines(all_results):
    """The start-up table: the wall time of a program that only loads the
    libraries (the tool `libraries`), over each tool's whole run."""
    rows = []
    for case, _, medians in all_results:
        if "libraries" not in medians:
            continue
        alone = medians["libraries"][0]

        def share(tool):
            return cell(alone / medians[tool][0]) if tool in medians else "–"

        rows.append(f"| {case} | {alone * 1000:.1f} ms | {share('muxferry')} | "
                    f"{share('mkvmerge')} | {share('ffmpeg')} |")
    if not rows:
        return []
    return ["", "Start-up alone: `libraries`, a program that loads the FFmpeg libraries of the "
            "default build (libavformat, libavcodec, libavutil and all they pull in), runs their "
            "constructors and exits, timed in the same rounds; its wall time over each tool's "
            "whole run. Over mkvmerge's it is the least a tool on these libraries could take of "
            "mkvmerge's time before doing any work.", "",
            "| case | libraries alone | / muxferry | / mkvmerge | / ffmpeg |",
            "| --- | ---: | ---: | ---: | ---: |"] + rows


def callgrind_lines(results, settings, prefix, source):
    packets = copied_packets((results / f"{prefix}.muxferry.stdout").read_text())
    out = ["", f"Instructions (callgrind, Ir, self cost by object) on {source} -> .mkv, "
           f"{packets} packets copied; \"ours\" is the muxferry binary, the tool's code and the "
           "layer (libmuxferry_ffmpeg, linked in statically):", "",
           "| program | total | per packet | ours: tool | ours: layer | ours, share "
           "| libraries per packet |",
           "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for program in ("muxferry", "ffmpeg"):
        path = results / f"{prefix}.{program}.out"
        if not path.exists():
            continue
        ours = {settings["ours"]} if program == "muxferry" else {settings.get("ffmpeg", "")}
        total, tool, layer, libs = callgrind_split(path.read_text(), ours)
        share = (tool + layer) / total
        if program == "ffmpeg":
            tool_cell, layer_cell, miss = f"{tool} (ffmpeg binary)", "–", ""
        else:
            tool_cell, layer_cell = str(tool), str(layer)
            miss = " **miss**" if share >= OURS_SHARE_TARGET else ""
        out.append(f"| {program} | {total} | {total / packets:.0f} | {tool_cell} | {layer_cell} "
                   f"| {100 * share:.4f}%{miss} | {libs / packets:.0f} |")
    annotate = results / f"{prefix}.annotate"
    text = annotate.read_text() if annotate.exists() else ""
    total, main, reads, writes = annotate_phases(text)
    if total:
        out += ["", f"Of muxferry's {total} instructions, {total - main} "
                f"({100 * (total - main) / total:.1f}%) come before main (loading the shared "
                "libraries and running their constructors). Per packet, the copy loop's "
                f"ReadPacket costs {reads / packets:.0f} and WritePacket {writes / packets:.0f} "
                "instructions, library calls included."]
    return out


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    sys.stdout.write(report(pathlib.Path(argv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
