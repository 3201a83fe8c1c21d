#!/usr/bin/env python3
"""End-to-end benchmark of the report program against the two sandbox servers.

    python3 bench/run-bench.py [--quick] [--build-dir DIR] [--work-dir DIR] [--repeat N]

Without --build-dir it installs what is needed and builds the program, the
sandboxes and the replay tool in Release mode into build-bench/. It then, for
each size:

  1. writes a large restaurant (bench/make-restaurant.py), unless the same
     one is already in the work folder;
  2. starts both sandboxes on free loopback ports, recording every request;
  3. runs the program under /usr/bin/time -v for the ingredient-detail report
     (and, at the first size, the goods-group report and the demo report),
     each with fresh sandboxes, and checks the cube rows of every run;
  4. replays the recorded requests of the ingredient-detail run twice with
     bench/replay: the literal sequence, each request on a new connection
     (the run's requests with the order-type look-up asked once per order,
     as it was asked before identical look-ups were shared), and the run's
     own requests over one kept connection per server.

Sizes: 2,000 and 8,000 orders of 20 lines with a menu of 50,000 items in
2,000 categories, 20,000 modifiers and 5,000 goods groups, and 2,000 orders
with four times that menu. --quick uses small sizes (a few seconds).

It prints a table of the goals with the measured values, the limit, the
ratio measured/limit and pass or miss (from the best of the --repeat runs),
with --repeat above 1 also the median and range of each run's own figures,
and writes everything it measured to results.json in the work folder. The exit code is 1 when a run is broken (a
failed run, wrong rows, a failed replay) or, without --quick, when a goal is
missed; 0 otherwise.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARIES = ("tovrapluginMerkoDetail", "tovra7_sandbox", "merko5_sandbox", "replay")
GNU_TIME = "/usr/bin/time"

FULL = {
    "base": dict(orders=2000, lines=20, menu_items=50000, categories=2000, modifiers=20000,
                 goods_groups=5000),
}
QUICK = {
    "base": dict(orders=40, lines=10, menu_items=2000, categories=100, modifiers=500,
                 goods_groups=300),
}

# Limits of the goals.
MAX_CONNECTIONS = 3  # per server and run
LITERAL_SHARE = 0.6  # report wall against the literal sequence on new connections
REUSE_SHARE = 1.15  # report wall against the replay over kept connections
MEMORY_SLACK_MB = 30
CUBE_SHARE = 1.5
GROWTH = 4.4  # for four times the orders or the menu


class Broken(Exception):
    """A run that did not do its job: the figures of it mean nothing."""


def log(text):
    print(text, flush=True)


def sizes_of(quick):
    base = dict((QUICK if quick else FULL)["base"])
    orders4 = dict(base, orders=base["orders"] * 4)
    menu4 = dict(base, menu_items=base["menu_items"] * 4, categories=base["categories"] * 4,
                 modifiers=base["modifiers"] * 4)
    return {"base": base, "orders4": orders4, "menu4": menu4}


def build(build_dir):
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps.sh")], check=True)
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "build.sh"),
                    os.path.relpath(build_dir, ROOT), "-DCMAKE_BUILD_TYPE=Release",
                    "-DTOVRA_BENCH=ON", "-DTOVRA_TESTS=OFF", "--target"] + list(BINARIES),
                   check=True, cwd=ROOT)


def restaurant(work, name, size, seed=1):
    """Writes the restaurant of one size, unless the same generator wrote it already."""
    folder = os.path.join(work, "restaurant-" + name)
    stamp = os.path.join(folder, "sizes.json")
    generator = os.path.join(ROOT, "bench", "make-restaurant.py")
    with open(generator, "rb") as f:
        wanted = dict(size, seed=seed, generator=hashlib.sha1(f.read()).hexdigest())
    if os.path.exists(stamp) and os.path.exists(os.path.join(folder, "expected.json")):
        with open(stamp) as f:
            if json.load(f) == wanted:
                return folder
    log("writing the restaurant %s: %s" % (name, ", ".join("%s %d" % kv for kv in size.items())))
    args = [sys.executable, generator, "--out", folder, "--seed", str(seed)]
    for key, value in size.items():
        args += ["--" + key.replace("_", "-"), str(value)]
    subprocess.run(args, check=True)
    with open(stamp, "w") as f:
        json.dump(wanted, f)
    return folder


class Sandbox:
    """One sandbox process on a free loopback port, recording its requests."""

    def __init__(self, program, args, folder, name):
        self.record = os.path.join(folder, name + ".rec")
        self.err = open(os.path.join(folder, name + ".err"), "w")
        self.process = subprocess.Popen([program, "--port", "0"] + args, stdout=subprocess.PIPE,
                                        stderr=self.err, text=True)
        line = self.process.stdout.readline()
        m = re.match(r"listening on port (\d+)", line)
        if not m:
            self.stop()
            raise Broken("%s did not start (see %s)" % (name, self.err.name))
        self.port = int(m.group(1))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.err.close()


class Servers:
    """The inventory and point-of-sale sandboxes of one restaurant."""

    def __init__(self, binaries, rest, folder, expected):
        os.makedirs(folder, exist_ok=True)
        for name in ("merko5.rec", "tovra7.rec"):
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        self.merko5 = Sandbox(binaries["merko5_sandbox"],
                              ["--fixture", os.path.join(rest, "merko5"), "--record-all",
                               os.path.join(folder, "merko5.rec")], folder, "merko5")
        try:
            self.tovra7 = Sandbox(binaries["tovra7_sandbox"],
                                  ["--fixture", os.path.join(rest, "tovra7"), "--record",
                                   os.path.join(folder, "tovra7.rec"),
                                   "--var", "MERKO5_PORT=%d" % self.merko5.port,
                                   "--var", "MERKO5_USER=" + expected["merko5_user"],
                                   "--var", "MERKO5_PASSWORD=" + expected["merko5_password"]],
                                  folder, "tovra7")
        except Exception:
            self.merko5.stop()
            raise

    def stop(self):
        self.tovra7.stop()
        self.merko5.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def read_record(path):
    """The requests of a record file: (connection number, time, body)."""
    requests = []
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    head = re.compile(rb"=== request \d+ connection (\d+) at ([\d.]+)\n")
    while pos < len(data):
        m = head.match(data, pos)
        if not m:
            raise Broken("%s: unexpected text at byte %d" % (path, pos))
        body_at = data.index(b"\n=== body ", m.end() - 1)
        end = data.index(b"\n", body_at + 1)
        length = int(data[body_at + 10:end])
        body = data[end + 1:end + 1 + length]
        requests.append((int(m.group(1)), float(m.group(2)), body))
        pos = end + 1 + length + 1
    return requests


def wire(requests):
    """Requests and connections of one server in one run."""
    return {"requests": len(requests),
            "connections": max((c for c, _t, _b in requests), default=0)}


def run_program(binaries, folder, config_text, port):
    """Runs the program in folder with the configuration; wall time and peak memory."""
    config = os.path.join(folder, "config.xml")
    with open(config, "w", encoding="utf-8") as f:
        f.write(config_text.replace("${TOVRA7_PORT}", str(port)))
    timing = os.path.join(folder, "time.txt")
    with open(os.path.join(folder, "console.txt"), "w") as out:
        start = time.monotonic()
        # The clock of the sandboxes' request records, for the phases.
        started_at = time.time()
        # This script stands in for the host, which always names itself, so
        # the program watches a living parent as it does in real use.
        code = subprocess.call([GNU_TIME, "-v", "-o", timing, binaries["tovrapluginMerkoDetail"],
                                "parentProcID=%d" % os.getpid(), "configFile=" + config], cwd=folder, stdout=out,
                               stderr=subprocess.STDOUT)
        wall = time.monotonic() - start
        ended_at = time.time()
    with open(timing) as f:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    with open(os.path.join(folder, "console.txt"), encoding="utf-8", errors="replace") as f:
        console = f.read()
    if code != 0:
        raise Broken("%s: the program ended with exit code %d" % (folder, code))
    if "[ERRX]" in console:
        line = next(l for l in console.splitlines() if "[ERRX]" in l)
        raise Broken("%s: the run failed: %s" % (folder, line))
    return {"wall": wall, "peak_mb": int(m.group(1)) / 1024.0 if m else 0.0,
            "started_at": started_at, "ended_at": ended_at}


def cube_rows(path):
    """Rows, error rows and distinct orders of a cube file."""
    if not os.path.exists(path):
        raise Broken("no cube file " + path)
    rows = errors = 0
    orders = set()
    for _event, element in ET.iterparse(path):
        if element.tag == "ROW":
            rows += 1
            if element.get("ErrCode", "0") != "0":
                errors += 1
            if "OrderGUID" in element.attrib:
                orders.add(element.get("OrderGUID"))
            element.clear()
    return {"rows": rows, "error_rows": errors, "orders": len(orders),
            "cube_mb": os.path.getsize(path) / 1048576.0}


def check(what, measured, expected):
    if measured != expected:
        raise Broken("%s: %s, expected %s" % (what, measured, expected))


def record_blocks(path):
    """The raw requests of a record file, each from its "=== request" line to
    the line feed after its body."""
    with open(path, "rb") as f:
        data = f.read()
    blocks = []
    pos = 0
    while pos < len(data):
        body_at = data.index(b"\n=== body ", pos)
        end = data.index(b"\n", body_at + 1)
        length = int(data[body_at + 10:end])
        stop = end + 1 + length + 1
        blocks.append(data[pos:stop])
        pos = stop
    return blocks


ORDER_TYPES = re.compile(rb'RefName="UNCHANGEABLEORDERTYPES" RefItemIdent="([^"]*)"')
ORDER_GUID = re.compile(rb'<Order guid="([^"]*)"')
ORDER_CATEGORY = re.compile(r'<Order guid="([^"]*)"[^>]*><OrderCategory id="([^"]*)"')


def literal_record(folder, rest):
    """The point-of-sale record of the run as the program would send it with
    one order-type look-up per order (in the order of the orders asked for)
    instead of one per distinct category. Returns the file and the number of
    its requests."""
    blocks = record_blocks(os.path.join(folder, "tovra7-run.rec"))
    by_ident = {}
    first = None
    for index, block in enumerate(blocks):
        m = ORDER_TYPES.search(block)
        if m:
            by_ident.setdefault(m.group(1), block)
            first = index if first is None else first
    if first is None:
        raise Broken("%s: the run asked no order type" % folder)
    category = {}
    orders = os.path.join(rest, "tovra7", "orders")
    for name in sorted(os.listdir(orders)):
        with open(os.path.join(orders, name), encoding="utf-8") as f:
            for guid, ident in ORDER_CATEGORY.findall(f.read()):
                category[guid.encode()] = ident.encode()
    asked = [g for block in blocks if b'CMD="GetOrder"' in block for g in ORDER_GUID.findall(block)]
    per_order = [by_ident[category[g]] for g in asked if g in category]
    rest_blocks = [b for b in blocks if not ORDER_TYPES.search(b)]
    literal = rest_blocks[:first] + per_order + rest_blocks[first:]
    path = os.path.join(folder, "tovra7-literal.rec")
    with open(path, "wb") as f:
        f.write(b"".join(literal))
    return path, len(literal)


def replay(binaries, folder, mode, rest=None):
    """Replays the run's two records; the replay's own figures. With rest, the
    point-of-sale record is the literal sequence (see literal_record)."""
    records = []
    for name in ("tovra7", "merko5"):
        copy = os.path.join(folder, "%s-run.rec" % name)
        if not os.path.exists(copy):
            shutil.copyfile(os.path.join(folder, name + ".rec"), copy)
        records.append(copy)
    if rest:
        records[0], _count = literal_record(folder, rest)
    result = subprocess.run([binaries["replay"], "--mode", mode] + records, capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise Broken("replay --mode %s in %s failed: %s" % (mode, folder, result.stderr.strip()))
    lines = result.stdout.splitlines()
    total = [l for l in lines if l.startswith("total ")][-1]
    figures = {k: float(v) for k, v in (kv.split("=") for kv in total.split()[1:])}
    # Each record file's own time, point of sale first: the files are
    # replayed one after the other.
    figures["file_seconds"] = [float(dict(kv.split("=", 1) for kv in l.split()[1:])["seconds"])
                               for l in lines if l.startswith("file=")]
    return figures


ORDER_REQUEST = b'"procname": "ReplODocsPrepare"'


def order_times(inv):
    times = [t for _c, t, body in inv if ORDER_REQUEST in body]
    if not times:
        raise Broken("no order decomposition request in the records")
    return times


def program_phases(run, pos, inv):
    """Seconds of the program's phases, from its start and end and the
    sandboxes' request records: from the start to its first request, from
    there to the first order's decomposition request, the loop to the last
    order's request, and from there to its end."""
    first = min(t for _c, t, _b in pos + inv)
    orders = order_times(inv)
    return {"start": first - run["started_at"], "before_orders": orders[0] - first,
            "orders": orders[-1] - orders[0], "after_orders": run["ended_at"] - orders[-1]}


def replay_phases(folder, pos_count, inv_count, figures):
    """The same phases of the replay over kept connections, the last requests
    of the records: it replays the point-of-sale file, then the inventory
    file, whose end is its first request plus the file's time."""
    pos = read_record(os.path.join(folder, "tovra7.rec"))[-pos_count:]
    inv = read_record(os.path.join(folder, "merko5.rec"))[-inv_count:]
    first = pos[0][1]
    orders = order_times(inv)
    end = inv[0][1] + figures["file_seconds"][1]
    return {"before_orders": orders[0] - first, "orders": orders[-1] - orders[0],
            "after_orders": end - orders[-1]}


def groups_phases(run, pos, inv):
    """Seconds of the goods-group report's phases: from its start to its first
    request, from there to the goods-group request, and from that request to
    its end; beside them the replay's point-of-sale and inventory files."""
    if not pos or not inv:
        raise Broken("the goods-group run's requests are missing from the records")
    first = min(t for _c, t, _b in pos + inv)
    groups = inv[0][1]
    pos_seconds, inv_seconds = run["replay"]["file_seconds"]
    return {"start": first - run["started_at"], "before_groups": groups - first,
            "after_groups": run["ended_at"] - groups, "replay_before_groups": pos_seconds,
            "replay_after_groups": inv_seconds}


def best(runs, key):
    return min(r[key] for r in runs)


def detail_case(binaries, work, name, size, repeat, with_replays):
    rest = restaurant(work, name, size)
    with open(os.path.join(rest, "expected.json")) as f:
        expected = json.load(f)
    with open(os.path.join(rest, "config", "detail-live.xml"), encoding="utf-8") as f:
        config = f.read()
    runs = []
    for attempt in range(repeat):
        folder = os.path.join(work, "run-%s-detail-%d" % (name, attempt + 1))
        shutil.rmtree(folder, ignore_errors=True)
        log("ingredient-detail report, %s (%d orders), run %d"
            % (name, size["orders"], attempt + 1))
        with Servers(binaries, rest, folder, expected) as servers:
            run = run_program(binaries, folder, config, servers.tovra7.port)
            rows = cube_rows(os.path.join(folder, "detail-live.xml"))
            check("%s rows" % folder, rows["rows"], expected["rows"])
            check("%s error rows" % folder, rows["error_rows"], expected["error_rows"])
            check("%s orders with rows" % folder, rows["orders"], expected["orders_with_rows"])
            run.update(rows)
            pos = read_record(servers.tovra7.record)
            inv = read_record(servers.merko5.record)
            run["pos"] = wire(pos)
            run["inventory"] = wire(inv)
            run["menu_phase"] = menu_phase(pos, inv)
            run["phases"] = program_phases(run, pos, inv)
            if with_replays:
                run["replay_new"] = replay(binaries, folder, "new", rest)
                run["replay_reuse"] = replay(binaries, folder, "reuse")
                run["replay_reuse_phases"] = replay_phases(folder, len(pos), len(inv),
                                                           run["replay_reuse"])
            runs.append(run)
    summary = {
        "orders": size["orders"],
        "wall": best(runs, "wall"),
        "peak_mb": best(runs, "peak_mb"),
        "menu_phase": best(runs, "menu_phase"),
        "rows": runs[0]["rows"],
        "error_rows": runs[0]["error_rows"],
        "cube_mb": runs[0]["cube_mb"],
        "pos": runs[0]["pos"],
        "inventory": runs[0]["inventory"],
        "runs": runs,
    }
    if with_replays:
        summary["replay_new"] = min(r["replay_new"]["seconds"] for r in runs)
        summary["replay_new_requests"] = int(runs[0]["replay_new"]["requests"])
        summary["replay_reuse"] = min(r["replay_reuse"]["seconds"] for r in runs)
        summary["largest_answer_mb"] = runs[0]["replay_reuse"]["largest_answer"] / 1048576.0
    return summary


def menu_phase(pos, inv):
    """Seconds from the first menu request (modifiers, menu items) to the
    first order's decomposition request, which follows the menu and the dish
    list console lines (the goods-group request goes out before the menu)."""
    starts = [t for _c, t, body in pos
              if b'RefName="Modifiers"' in body or b'RefName="MenuItems"' in body]
    ends = [t for _c, t, body in inv if b'"procname": "ReplODocsPrepare"' in body]
    if not starts or not ends:
        raise Broken("the menu phase cannot be found in the records")
    return ends[0] - starts[0]


def groups_case(binaries, work, size, repeat):
    rest = restaurant(work, "base", size)
    with open(os.path.join(rest, "expected.json")) as f:
        expected = json.load(f)
    with open(os.path.join(rest, "config", "goods-groups.xml"), encoding="utf-8") as f:
        config = f.read()
    runs = []
    for attempt in range(repeat):
        folder = os.path.join(work, "run-base-groups-%d" % (attempt + 1))
        shutil.rmtree(folder, ignore_errors=True)
        log("goods-group report (%d groups), run %d" % (size["goods_groups"], attempt + 1))
        with Servers(binaries, rest, folder, expected) as servers:
            run = run_program(binaries, folder, config, servers.tovra7.port)
            rows = cube_rows(os.path.join(folder, "goods-groups-cube.xml"))
            check("%s rows" % folder, rows["rows"], expected["goods_group_rows"])
            run.update(rows)
            pos = read_record(servers.tovra7.record)
            inv = read_record(servers.merko5.record)
            run["pos"] = wire(pos)
            run["inventory"] = wire(inv)
            run["replay"] = replay(binaries, folder, "reuse")
            run["phases"] = groups_phases(run, pos, inv)
            runs.append(run)
    return {"wall": best(runs, "wall"), "peak_mb": best(runs, "peak_mb"),
            "replay": min(r["replay"]["seconds"] for r in runs), "rows": runs[0]["rows"],
            "pos": runs[0]["pos"], "inventory": runs[0]["inventory"], "runs": runs}


def demo_case(binaries, work, repeat):
    with open(os.path.join(ROOT, "examples", "config", "detail-demo.xml"), encoding="utf-8") as f:
        config = f.read()
    runs = []
    for attempt in range(repeat):
        folder = os.path.join(work, "run-demo-%d" % (attempt + 1))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        log("demo report, run %d" % (attempt + 1))
        run = run_program(binaries, folder, config, 0)
        rows = cube_rows(os.path.join(folder, "detail-demo.xml"))
        if not 1 <= rows["rows"] <= 200 or rows["error_rows"] != 0:
            raise Broken("%s: %d rows, %d error rows" % (folder, rows["rows"], rows["error_rows"]))
        run.update(rows)
        runs.append(run)
    return {"wall": best(runs, "wall"), "peak_mb": best(runs, "peak_mb"), "runs": runs}


def goals(r):
    """(goal, measured text, limit text, ratio measured/limit); ratio <= 1 passes."""
    out = []
    for key, label in (("base", "detail %d orders" % r["base"]["orders"]),
                       ("orders4", "detail %d orders" % r["orders4"]["orders"]),
                       ("menu4", "detail, 4x menu"), ("groups", "goods groups")):
        for server, name in (("pos", "point-of-sale"), ("inventory", "inventory")):
            w = r[key][server]
            out.append(("%s: %s connections (%d requests)" % (label, name, w["requests"]),
                        "%d" % w["connections"], "<= %d" % MAX_CONNECTIONS,
                        w["connections"] / MAX_CONNECTIONS))
    for key in ("base", "orders4"):
        d = r[key]
        label = "detail %d orders" % d["orders"]
        limit = LITERAL_SHARE * d["replay_new"]
        out.append(("%s: wall vs %.2f x literal sequence, new connections (%d requests, %.2f s)"
                    % (label, LITERAL_SHARE, d["replay_new_requests"], d["replay_new"]),
                    "%.2f s" % d["wall"], "<= %.2f s" % limit, d["wall"] / limit))
        limit = REUSE_SHARE * d["replay_reuse"]
        out.append(("%s: wall vs %.2f x replay, kept connections (%.2f s)"
                    % (label, REUSE_SHARE, d["replay_reuse"]),
                    "%.2f s" % d["wall"], "<= %.2f s" % limit, d["wall"] / limit))
    g = r["groups"]
    limit = REUSE_SHARE * (g["replay"] + r["demo"]["wall"])
    out.append(("goods groups: wall vs %.2f x (replay %.2f s + demo %.2f s)"
                % (REUSE_SHARE, g["replay"], r["demo"]["wall"]),
                "%.2f s" % g["wall"], "<= %.2f s" % limit, g["wall"] / limit))
    for key in ("base", "orders4"):
        d = r[key]
        limit = d["largest_answer_mb"] + CUBE_SHARE * d["cube_mb"] + MEMORY_SLACK_MB
        out.append(("detail %d orders: peak memory vs answer %.1f + %.1f x cube %.1f + %d MB"
                    % (d["orders"], d["largest_answer_mb"], CUBE_SHARE, d["cube_mb"],
                       MEMORY_SLACK_MB),
                    "%.1f MB" % d["peak_mb"], "<= %.1f MB" % limit, d["peak_mb"] / limit))
    a, b, base = r["base"], r["orders4"], r["demo"]["peak_mb"]
    growth = b["wall"] / a["wall"]
    out.append(("4x orders: wall %.2f s -> %.2f s" % (a["wall"], b["wall"]), "x%.2f" % growth,
                "<= x%.1f" % GROWTH, growth / GROWTH))
    above_a, above_b = max(a["peak_mb"] - base, 0.1), max(b["peak_mb"] - base, 0.1)
    growth = above_b / above_a
    out.append(("4x orders: memory above the demo run's %.1f MB: %.1f -> %.1f MB"
                % (base, above_a, above_b), "x%.2f" % growth, "<= x%.1f" % GROWTH,
                growth / GROWTH))
    m, m4 = r["base"]["menu_phase"], r["menu4"]["menu_phase"]
    growth = m4 / m
    out.append(("4x menu: menu phase %.3f s -> %.3f s" % (m, m4), "x%.2f" % growth,
                "<= x%.1f" % GROWTH, growth / GROWTH))
    return out


def print_table(rows):
    widths = [max(len(row[i]) for row in rows) for i in range(4)]
    header = ("goal", "measured", "limit", "ratio")
    widths = [max(w, len(h)) for w, h in zip(widths, header)]
    line = "  ".join(h.ljust(w) for h, w in zip(header, widths)) + "  result"
    log(line)
    log("-" * len(line))
    for row in rows:
        log("  ".join(c.ljust(w) for c, w in zip(row, widths)) + "  " + row[4])


def spread(values, form="%.2f"):
    """The median of the values and their range: "m (lo-hi)"."""
    values = sorted(values)
    middle = len(values) // 2
    median = (values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2)
    return (form + " (" + form + "-" + form + ")") % (median, values[0], values[-1])


def print_spread(r):
    """Median and range of every run's own figures, beside the best-of table:
    each ratio pairs a run with the replays made right after it."""
    log("")
    log("Runs: median (lowest-highest) of %d" % len(r["base"]["runs"]))
    for key in ("base", "orders4", "menu4"):
        runs = r[key]["runs"]
        parts = ["wall %s s" % spread([x["wall"] for x in runs]),
                 "peak %s MB" % spread([x["peak_mb"] for x in runs], "%.1f"),
                 "menu phase %s s" % spread([x["menu_phase"] for x in runs], "%.3f")]
        if "replay_reuse" in runs[0]:
            parts += ["literal replay %s s" % spread([x["replay_new"]["seconds"] for x in runs]),
                      "kept replay %s s" % spread([x["replay_reuse"]["seconds"] for x in runs]),
                      "wall/kept %s" % spread([x["wall"] / x["replay_reuse"]["seconds"]
                                               for x in runs]),
                      "wall/literal %s" % spread([x["wall"] / x["replay_new"]["seconds"]
                                                  for x in runs])]
        log("  %s (%d orders): %s" % (key, r[key]["orders"], ", ".join(parts)))
    log("  goods groups: wall %s s, replay %s s; demo: wall %s s"
        % (spread([x["wall"] for x in r["groups"]["runs"]], "%.3f"),
           spread([x["replay"]["seconds"] for x in r["groups"]["runs"]], "%.4f"),
           spread([x["wall"] for x in r["demo"]["runs"]], "%.3f")))


def print_phases(r):
    """Where the time of the reports goes, phase by phase, beside the replay
    over kept connections: median and range of the runs."""
    log("")
    log("Phases, seconds: median (lowest-highest) of %d" % len(r["base"]["runs"]))
    names = (("start", "start"), ("before_orders", "before the orders"),
             ("orders", "orders loop"), ("after_orders", "after the orders"))
    for key in ("base", "orders4", "menu4"):
        runs = r[key]["runs"]
        orders = r[key]["orders"]
        for who, field in (("program", "phases"), ("kept replay", "replay_reuse_phases")):
            if field not in runs[0]:
                continue
            parts = ["%s %s" % (label, spread([x[field][name] for x in runs], "%.3f"))
                     for name, label in names if name in runs[0][field]]
            parts.append("%s us an order" % spread(
                [x[field]["orders"] / max(orders - 1, 1) * 1e6 for x in runs], "%.0f"))
            log("  %s (%d orders), %s: %s" % (key, orders, who, ", ".join(parts)))
    runs = r["groups"]["runs"]

    def phase(name):
        return spread([x["phases"][name] for x in runs], "%.4f")

    log("  goods groups, program: start %s, before the goods-group request %s, after it %s"
        % (phase("start"), phase("before_groups"), phase("after_groups")))
    log("  goods groups, replay: before the goods-group request %s, after it %s"
        % (phase("replay_before_groups"), phase("replay_after_groups")))


def main(argv):
    p = argparse.ArgumentParser(description="End-to-end benchmark against the sandbox servers.")
    p.add_argument("--quick", action="store_true",
                   help="small sizes; fail only on broken runs, not on missed goals")
    p.add_argument("--build-dir", help="use the binaries of this build folder instead of "
                   "building build-bench/ in Release mode")
    p.add_argument("--work-dir", help="folder for restaurants and runs "
                   "(default out/bench, or out/bench-quick with --quick)")
    p.add_argument("--repeat", type=int, default=1,
                   help="run every report and replay N times and keep the best figures")
    a = p.parse_args(argv)
    if a.build_dir:
        build_dir = os.path.abspath(a.build_dir)
    else:
        build_dir = os.path.join(ROOT, "build-bench")
        build(build_dir)
    binaries = {name: os.path.join(build_dir, name) for name in BINARIES}
    missing = [path for path in binaries.values() if not os.access(path, os.X_OK)]
    if missing:
        log("missing: %s (build with -DTOVRA_BENCH=ON or -DTOVRA_TESTS=ON)" % ", ".join(missing))
        return 1
    if not os.access(GNU_TIME, os.X_OK):
        log("%s is missing: install the package time (scripts/install-deps.sh does)" % GNU_TIME)
        return 1
    work = os.path.abspath(a.work_dir or os.path.join(ROOT, "out", "bench-quick" if a.quick
                                                      else "bench"))
    os.makedirs(work, exist_ok=True)
    sizes = sizes_of(a.quick)
    results = {"quick": a.quick, "sizes": sizes}
    try:
        results["demo"] = demo_case(binaries, work, a.repeat)
        results["base"] = detail_case(binaries, work, "base", sizes["base"], a.repeat, True)
        results["groups"] = groups_case(binaries, work, sizes["base"], a.repeat)
        results["orders4"] = detail_case(binaries, work, "orders4", sizes["orders4"], a.repeat,
                                         True)
        results["menu4"] = detail_case(binaries, work, "menu4", sizes["menu4"], a.repeat, False)
    except Broken as e:
        log("BROKEN: %s" % e)
        return 1
    table = [(g, m, l, "%.2f" % ratio, "pass" if ratio <= 1.0 else "MISS")
             for (g, m, l, ratio) in goals(results)]
    results["goals"] = [dict(zip(("goal", "measured", "limit", "ratio", "result"), row))
                        for row in table]
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    log("")
    log("Rows: detail %d orders %d (%d errors), %d orders %d (%d errors); goods groups %d"
        % (results["base"]["orders"], results["base"]["rows"], results["base"]["error_rows"],
           results["orders4"]["orders"], results["orders4"]["rows"],
           results["orders4"]["error_rows"], results["groups"]["rows"]))
    print_table(table)
    if a.repeat > 1:
        print_spread(results)
    print_phases(results)
    missed = sum(1 for row in table if row[4] == "MISS")
    log("")
    log("%d of %d goals missed%s" % (missed, len(table),
                                      " (not checked with --quick)" if a.quick else ""))
    return 0 if a.quick or missed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
