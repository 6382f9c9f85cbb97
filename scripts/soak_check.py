#!/usr/bin/env python3
"""Checks what a soak run followed and saved, and prints its figures.

    soak_check.py SOAK_DIR

SOAK_DIR holds follow-*.jsonl (what each follower printed), follow-*.err
(their warnings), saves/*.xml, sleesim.out, sanitizer/ (sanitizer logs),
peaks.txt ("name kB" lines) and leftovers.txt (objects left in /dev/shm).
Exits 1 when a record was repeated, out of order, empty or torn, when a
file does not parse, or when a sanitizer report or a leftover exists.
"""
import glob
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

FILLER = re.compile(r"Media buffer (\d+) queued on stream, (\d+) ms")
SOAK = re.compile(r"soak (\d+) (\d+) (\d+)")
LOST = re.compile(r"line (\d+): (\d+) records were overwritten before they could be read")
SS = "{urn:schemas-microsoft-com:office:spreadsheet}"


def check(n):
    return (n * 2654435761) % 1000003


def torn(row):
    """True when the record's fields disagree with each other."""
    m = FILLER.fullmatch(row.get("message", ""))
    if m:
        return int(m.group(2)) != int(m.group(1)) % 160
    m = SOAK.fullmatch(row.get("message", ""))
    if m:
        line, n, k = (int(g) for g in m.groups())
        return line != row.get("line") or k != check(n) or row.get("appId") != n % 1000000
    return False


def tag(row):
    """A key that names one written record, for records that carry a number."""
    msg = row.get("message", "")
    if FILLER.fullmatch(msg) or SOAK.fullmatch(msg):
        return (row.get("line"), msg)
    return None


def main():
    d = sys.argv[1]
    fig = {"followed": 0, "overwritten before read": 0, "repeated": 0, "out of order": 0,
           "empty": 0, "torn": 0, "unparsable lines": 0, "saved files": 0, "saved rows": 0,
           "saved empty rows": 0, "unparsable saves": 0}
    problems = []
    for path in sorted(glob.glob(os.path.join(d, "follow-*.jsonl"))):
        seen = set()
        last_time = {}
        with open(path, encoding="utf-8", errors="replace") as f:
            for text in f:
                try:
                    row = json.loads(text)
                except ValueError:
                    fig["unparsable lines"] += 1
                    continue
                fig["followed"] += 1
                line = row.get("line")
                time = row.get("time", "")
                if time.startswith("1970-01-01"):
                    fig["empty"] += 1
                    problems.append(f"{os.path.basename(path)}: empty record on line {line}")
                    continue
                if torn(row):
                    fig["torn"] += 1
                    problems.append(f"{os.path.basename(path)}: torn record {row}")
                key = tag(row)
                if key is not None:
                    if key in seen:
                        fig["repeated"] += 1
                        if fig["repeated"] <= 5:
                            problems.append(f"{os.path.basename(path)}: repeated {key}")
                    seen.add(key)
                # Line 0 has several writers by design; each other line one.
                if line and line in last_time and time < last_time[line]:
                    fig["out of order"] += 1
                    if fig["out of order"] <= 5:
                        problems.append(f"{os.path.basename(path)}: line {line} went back to {time}")
                if line:
                    last_time[line] = max(time, last_time.get(line, ""))
        err = path[:-len(".jsonl")] + ".err"
        if os.path.exists(err):
            for text in open(err, encoding="utf-8", errors="replace"):
                m = LOST.search(text)
                if m:
                    fig["overwritten before read"] += int(m.group(2))
    for path in sorted(glob.glob(os.path.join(d, "saves", "*.xml"))):
        fig["saved files"] += 1
        try:
            rows = ET.parse(path).getroot().iter(SS + "Row")
            for i, row in enumerate(rows):
                if i == 0:
                    continue  # headings
                fig["saved rows"] += 1
                cells = [c.findtext(SS + "Data") or "" for c in row.iter(SS + "Cell")]
                if len(cells) > 1 and cells[1].startswith("01/01/1970"):
                    fig["saved empty rows"] += 1
        except ET.ParseError as e:
            fig["unparsable saves"] += 1
            problems.append(f"{os.path.basename(path)}: {e}")
    written = 0
    out = os.path.join(d, "sleesim.out")
    if os.path.exists(out):
        for text in open(out, encoding="utf-8", errors="replace"):
            m = re.search(r"after \d+ calls, (\d+) records", text)
            if m:
                written += int(m.group(1))
    fig["written by the SLEE"] = written
    reports = [p for p in glob.glob(os.path.join(d, "sanitizer", "*")) if os.path.getsize(p) > 0]
    fig["sanitizer reports"] = len(reports)
    problems += [f"sanitizer report: {p}" for p in reports]
    leftovers = []
    if os.path.exists(os.path.join(d, "leftovers.txt")):
        leftovers = [l.strip() for l in open(os.path.join(d, "leftovers.txt")) if l.strip()]
    fig["left in /dev/shm"] = len(leftovers)
    problems += [f"left behind: {l}" for l in leftovers]
    if os.path.exists(os.path.join(d, "peaks.txt")):
        for text in open(os.path.join(d, "peaks.txt")):
            name, kb = text.split()
            fig[f"peak memory of {name} (kB)"] = int(kb)

    width = max(len(k) for k in fig)
    for k, v in fig.items():
        print(f"  {k:<{width}}  {v}")
    for p in problems[:40]:
        print("  problem: " + p)
    bad = ("repeated", "out of order", "empty", "torn", "unparsable lines", "unparsable saves",
           "saved empty rows", "sanitizer reports", "left in /dev/shm")
    failed = [k for k in bad if fig[k]]
    if failed or fig["followed"] == 0:
        print("soak: FAILED (" + (", ".join(failed) or "nothing was followed") + ")")
        return 1
    print("soak: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
