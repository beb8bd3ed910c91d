#!/usr/bin/env python3
"""Turns the suite's results (results.jsonl and the per-frame arrival files) into the Markdown
table of medians and ratios (mavlin / peer) and a PNG of the schedule errors.

usage: report.py <results-dir> [<results-dir of an earlier tree>]

With a second directory, the plot shows that run's mavlin (first repetition) beside this one's,
labelled "before": the same suite run on an earlier build, for schedule errors before and after
a change.
"""
import json
import os
import statistics
import sys
from collections import defaultdict

import numpy as np

res = sys.argv[1]
before = sys.argv[2] if len(sys.argv) > 2 else None
rows = [json.loads(l) for l in open(os.path.join(res, "results.jsonl")) if l.strip()]
machine = dict(l.rstrip("\n").split("=", 1) for l in open(os.path.join(res, "machine.txt")) if "=" in l)
arrdir = os.path.join(res, "arrivals")
out = []


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt(x, digits=0, unit=""):
    if x is None:
        return "n/a"
    if digits == 0:
        return f"{x:,.0f}{unit}"
    return f"{x:,.{digits}f}{unit}"


def ratio(a, b, digits=2):
    if a is None or b is None or b == 0:
        return "n/a"
    return f"{a / b:.{digits}f}"


def emit(line=""):
    out.append(line)


def load_arrivals(name, where=None):
    raw = np.fromfile(os.path.join(where or arrdir, name), dtype=np.dtype([("seq", "<u4"), ("len", "<u4"), ("ts", "<i8")]))
    return raw


def load_pcrs(name, where=None):
    raw = np.fromfile(os.path.join(where or arrdir, name), dtype=np.dtype([("ts", "<i8"), ("pcr", "<i8")]))
    return raw


emit(f"Machine: {machine.get('cores')} cores, {machine.get('cpu')}, kernel {machine.get('kernel')}, "
     f"{machine.get('mem_gb')} GB; {machine.get('mode')} run, {machine.get('reps')} repetitions, medians. "
     f"mavlin {machine.get('mavlin')}. Peers: {machine.get('peers')}.")
emit()

# ---------------------------------------------------------------- capture
cap = [r for r in rows if r["test"] == "capture"]
if cap:
    emit("### Capture (veth pair, 1 s of traffic per trial; lossless = every frame that reached veth1 is in the file)")
    emit()
    emit("| frame size | offered frames/s (asked) | mavlin pcap loss | tcpdump -B 65536 loss | dumpcap -B 64 loss | mavlin µs CPU/frame | tcpdump µs CPU/frame | dumpcap µs CPU/frame |")
    emit("|---|---|---|---|---|---|---|---|")
    groups = defaultdict(list)
    for r in cap:
        groups[(r["size"], r["rate"], r["tool"])].append(r)
    summary = {}
    for size in sorted({r["size"] for r in cap}):
        rates = sorted({r["rate"] for r in cap if r["size"] == size})
        best = {}
        cpu_at = {}
        for rate in rates:
            cells = {}
            achieved = []
            for tool in ("mavlin", "tcpdump", "dumpcap"):
                g = groups.get((size, rate, tool), [])
                if not g:
                    cells[tool] = (None, None)
                    continue
                loss = med([max(0, r["offered"] - r["captured"]) / r["offered"] if r["offered"] else None for r in g])
                cpu = med([r["cpu"] / r["captured"] * 1e6 if r["captured"] else None for r in g])
                rate_got = med([r["offered"] / r["secs"] for r in g if r["secs"]])
                achieved.append(rate_got)
                cells[tool] = (loss, cpu)
                if loss == 0 and rate_got is not None:
                    best[tool] = max(best.get(tool, 0), rate_got)
                cpu_at[(rate, tool)] = (cpu, loss, rate_got)
            asked = "max" if rate >= 1e8 else fmt(rate)

            def loss_cell(t):
                loss = cells[t][0]
                if loss is None:
                    return "n/a"
                # At "max" each tool got its own offered rate (the capture runs partly in the sender's context).
                at = f" at {fmt(cpu_at[(rate, t)][2])}/s" if rate >= 1e8 else ""
                return fmt(loss * 100, 2, " %") + at
            emit(f"| {size} B | {fmt(med(achieved))} ({asked}) | "
                 + " | ".join(loss_cell(t) for t in ("mavlin", "tcpdump", "dumpcap"))
                 + " | " + " | ".join(fmt(cells[t][1], 3) for t in ("mavlin", "tcpdump", "dumpcap")) + " |")
        # CPU per frame compared at one offered rate for all: 100k frames/s when it was tried (per
        # captured frame; a capturer that loses frames is charged only for those it kept).
        ref = 100000 if 100000 in rates else rates[len(rates) // 2]
        summary[size] = (best, {t: cpu_at.get((ref, t), (None, None, None)) for t in ("mavlin", "tcpdump", "dumpcap")}, ref)
    emit()
    emit("| capture | mavlin pcap | tcpdump | dumpcap | mavlin / tcpdump | mavlin / dumpcap |")
    emit("|---|---|---|---|---|---|")
    for size, (best, cpus, ref) in summary.items():
        lowest = min(r["rate"] for r in cap if r["size"] == size)

        def lossless(t):
            return fmt(best[t]) if t in best else f"none (lost at {fmt(lowest)})"
        emit(f"| highest lossless rate, {size} B (frames/s) | {lossless('mavlin')} | {lossless('tcpdump')} | {lossless('dumpcap')} | "
             f"{ratio(best.get('mavlin'), best.get('tcpdump'))} | {ratio(best.get('mavlin'), best.get('dumpcap'))} |")
        refrate = cpus["mavlin"][2]
        emit(f"| CPU per captured frame, {size} B at {fmt(refrate)} frames/s (µs) | {fmt(cpus['mavlin'][0], 3)} | {fmt(cpus['tcpdump'][0], 3)} | {fmt(cpus['dumpcap'][0], 3)} | "
             f"{ratio(cpus['mavlin'][0], cpus['tcpdump'][0])} | {ratio(cpus['mavlin'][0], cpus['dumpcap'][0])} |")
    emit()
    emit("The highest lossless rate is the highest offered rate the capturer took without loss (median of the repetitions); "
         "at the top rung the generator's own maximum with that capturer running is the limit, not the capturer.")
    emit()

# ---------------------------------------------------------------- replay
rep_rows = [r for r in rows if r["test"] == "replay"]
plot_series = {}
if rep_rows:
    def replay_metrics(r, where=None):
        ref = load_arrivals(r["ref"], where)
        arr = load_arrivals(r["arr"], where)
        if len(arr) < 2:
            return None
        rec = ref["ts"].astype(np.int64)
        seq = arr["seq"].astype(np.int64)
        ok = seq < len(rec)
        seq, at = seq[ok], arr["ts"][ok].astype(np.int64)
        sched = rec[seq] - rec[seq[0]]
        got = at - at[0]
        err = (got - sched) / 1e3  # µs, arrival minus schedule, the first frame as origin
        consecutive = np.diff(seq) == 1
        gap_err = (np.diff(at) - np.diff(rec[seq]))[consecutive] / 1e3
        dur_rec = (rec[seq[-1]] - rec[seq[0]]) / 1e9
        dur_got = (at[-1] - at[0]) / 1e9
        return {
            "fps": (len(seq) - 1) / dur_got if dur_got > 0 else None,
            "asked_fps": (len(rec) - 1) / ((rec[-1] - rec[0]) / 1e9),
            "dur_err_ms": (dur_got - dur_rec) * 1e3,
            "dur_rec": dur_rec,
            "gap_p50": float(np.percentile(np.abs(gap_err), 50)) if len(gap_err) else None,
            "gap_p99": float(np.percentile(np.abs(gap_err), 99)) if len(gap_err) else None,
            "gap_max": float(np.max(np.abs(gap_err))) if len(gap_err) else None,
            "lost": len(rec) - r.get("on_wire", len(rec)),
            "rx_dropped": r.get("rx_dropped", 0),
            "series": (sched / 1e9, err),
        }

    emit("### Replay at recorded timing (far end: tcpdump on veth1, kernel time stamps in ns)")
    emit()
    emit("Gap error: arrival gap minus recorded gap, |µs|. Duration error: first-to-last arrival span minus recorded span.")
    emit()
    emit("| file (asked frames/s) | tool | frames/s | duration error (ms) | gap error p50 / p99 / max (µs) | frames not sent | far end dropped | CPU (s) |")
    emit("|---|---|---|---|---|---|---|---|")
    per = defaultdict(list)
    for r in rep_rows:
        m = replay_metrics(r)
        if m is None:
            continue
        m["cpu"] = r["cpu"]
        per[(r["file"], r["mode"], r["tool"])].append(m)
        if r["rep"] == 1 and r["mode"] == "timed":
            plot_series[(r["file"], r["tool"])] = m["series"]
    ratios = []
    files = []
    for (f, mode, tool) in per:
        if f not in files:
            files.append(f)
    for f in files:
        agg = {}
        for mode, tool in (("timed", "mavlin"), ("timed", "tcpreplay"), ("timed", "bare"), ("topspeed", "tcpreplay")):
            ms = per.get((f, mode, tool))
            if not ms:
                continue
            a = {k: med([m[k] for m in ms]) for k in ("fps", "asked_fps", "dur_err_ms", "gap_p50", "gap_p99", "gap_max", "lost", "rx_dropped", "cpu")}
            agg[(mode, tool)] = a
            label = {"mavlin": "mavlin playpcap", "bare": "bare paced sender (spin 50 µs)"}.get(
                tool, "tcpreplay --topspeed" if mode == "topspeed" else "tcpreplay")
            emit(f"| {f} ({fmt(a['asked_fps'])}) | {label} | {fmt(a['fps'])} | {fmt(a['dur_err_ms'], 1)} | "
                 f"{fmt(a['gap_p50'], 1)} / {fmt(a['gap_p99'], 1)} / {fmt(a['gap_max'], 1)} | {fmt(a['lost'])} | {fmt(a['rx_dropped'])} | {fmt(a['cpu'], 2)} |")
        m, p = agg.get(("timed", "mavlin")), agg.get(("timed", "tcpreplay"))
        if m and p:
            ratios.append((f, m, p, agg.get(("timed", "bare"))))
    emit()
    emit("The bare paced sender has none of mavlin's code: what one thread that sleeps, spins and sends each frame at its time gets on this machine.")
    emit()
    emit("| file | frames/s mavlin / tcpreplay | duration error mavlin / tcpreplay (ms) | gap p99 mavlin / tcpreplay / bare sender (µs) | gap max mavlin / tcpreplay (µs) |")
    emit("|---|---|---|---|---|")
    for f, m, p, b in ratios:
        bare = f" / {fmt(b['gap_p99'], 1)}" if b else ""
        emit(f"| {f} | {ratio(m['fps'], p['fps'])} | {fmt(m['dur_err_ms'], 1)} / {fmt(p['dur_err_ms'], 1)} | "
             f"{fmt(m['gap_p99'], 1)} / {fmt(p['gap_p99'], 1)}{bare} | {fmt(m['gap_max'], 1)} / {fmt(p['gap_max'], 1)} |")
    emit()

# ---------------------------------------------------------------- ts2av
ts_rows = [r for r in rows if r["test"] == "ts2av"]
agg_ts = {}
if ts_rows:
    def pcr_metrics(name, where=None):
        d = load_pcrs(name, where)
        if len(d) < 3:
            return None
        pcr = d["pcr"].astype(np.float64)
        # 33-bit base times 300: unwrap once around the wrap if a stream crosses it.
        wrap = float((1 << 33) * 300)
        pcr = np.where(np.diff(pcr, prepend=pcr[0]) < -wrap / 2, pcr + wrap, pcr)
        t_pcr = (pcr - pcr[0]) / 27e6
        t_arr = (d["ts"] - d["ts"][0]) / 1e9
        off = (t_arr - t_pcr) * 1e3
        slope = np.polyfit(t_pcr, t_arr, 1)[0]
        fit = np.polyval(np.polyfit(t_pcr, off, 1), t_pcr)
        return {"p2p_ms": float(off.max() - off.min()), "p99_1_ms": float(np.percentile(off, 99) - np.percentile(off, 1)), "p2p_detrended_ms": float((off - fit).max() - (off - fit).min()),
                "ppm": (slope - 1) * 1e6, "series": (t_pcr, off - np.median(off))}

    emit("### ts2av: arrival minus PCR time, and CPU (20 Mbit/s H.264 transport stream)")
    emit()
    emit("| sender | stream s | wall s | CPU % of a core | arrival − PCR peak-to-peak (ms) | same, drift removed (ms) | p1 to p99 spread (ms) | rate error (ppm) | frames discarded |")
    emit("|---|---|---|---|---|---|---|---|---|")
    agg = agg_ts
    for tool in ("mavlin", "ffmpeg"):
        g = [r for r in ts_rows if r["tool"] == tool]
        if not g:
            continue
        ms = []
        for r in g:
            m = pcr_metrics(r["arr"])
            if m:
                ms.append(m)
                if r["rep"] == 1:
                    plot_series[("ts2av", tool)] = m["series"]
        a = {"cpu_pct": med([r["cpu"] / r["wall"] * 100 for r in g]), "wall": med([r["wall"] for r in g]),
             "p2p": med([m["p2p_ms"] for m in ms]), "p2p_d": med([m["p2p_detrended_ms"] for m in ms]), "p99_1": med([m["p99_1_ms"] for m in ms]),
             "ppm": med([m["ppm"] for m in ms]), "disc": med([r["discarded"] for r in g]), "secs": g[0]["secs"]}
        agg[tool] = a
        label = "mavlin ts2av (veth)" if tool == "mavlin" else "FFmpeg -re (UDP, loopback)"
        emit(f"| {label} | {a['secs']} | {fmt(a['wall'], 1)} | {fmt(a['cpu_pct'], 2)} | {fmt(a['p2p'], 2)} | {fmt(a['p2p_d'], 2)} | {fmt(a['p99_1'], 2)} | {fmt(a['ppm'], 1)} | {fmt(a['disc'])} |")
    wl = [r for r in rows if r["test"] == "wakeloop"]
    for spin in sorted({r["spin_ns"] for r in wl}):
        g = [r for r in wl if r["spin_ns"] == spin]
        emit(f"| bare paced sender, one frame every {fmt(g[0]['period_ns'] / 1e3, 0)} µs, {'no spin' if spin == 0 else f'{spin / 1e3:.0f}-µs spin'} "
             f"(the machine's share; late p50 / p99 {fmt(med([r['late_p50'] for r in g]), 1)} / {fmt(med([r['late_p99'] for r in g]), 1)} µs) | | | "
             f"{fmt(med([r['cpu_pct'] for r in g]), 2)} | | | | | |")
    if "mavlin" in agg and "ffmpeg" in agg:
        m, f = agg["mavlin"], agg["ffmpeg"]
        emit(f"| ratio mavlin / FFmpeg | | | {ratio(m['cpu_pct'], f['cpu_pct'])} | {ratio(m['p2p'], f['p2p'], 3)} | {ratio(m['p2p_d'], f['p2p_d'], 3)} | {ratio(m['p99_1'], f['p99_1'], 3)} | | |")
    emit()

lad = [r for r in rows if r["test"] == "ts2av-ladder"]
if lad:
    emit("### ts2av: largest bitrate kept up with (synthetic CBR streams)")
    emit()
    emit("| stream Mbit/s | AVTP frames/s | frames sent | frames arrived | discarded | arrival − PCR p2p (ms) | wall − stream (s) | CPU % of a core | keeps up |")
    emit("|---|---|---|---|---|---|---|---|---|")
    largest = None
    for mbps in sorted({r["mbps"] for r in lad}):
        g = [r for r in lad if r["mbps"] == mbps]
        p2p = med([(pcr_metrics(r["arr"]) or {}).get("p2p_ms") if os.path.getsize(os.path.join(arrdir, r["arr"])) > 0 else None for r in g])
        sent, arrived, disc = med([r["sent"] for r in g]), med([r["arrived"] for r in g]), med([r["discarded"] for r in g])
        # The command notices the end at its next one-second poll, so up to 1 s over is normal.
        lag = med([r["wall"] - r["secs"] for r in g])
        errors = sorted({r.get("error", "") for r in g if r.get("error")})
        ok = not errors and disc == 0 and arrived >= sent and p2p is not None and p2p < 40
        if ok:
            largest = mbps
        emit(f"| {mbps} | {fmt(mbps * 1e6 / (188 * 8 * 7))} | {fmt(sent)} | {fmt(arrived)} | {fmt(disc)} | {fmt(p2p, 2)} | {fmt(lag, 2)} | "
             f"{fmt(med([r['cpu'] / r['wall'] * 100 for r in g]), 1)} | {'yes' if ok else 'no' + (' (' + ', '.join(errors) + ')' if errors else '')} |")
    emit()
    emit(f"Largest bitrate kept up with (no discard, every frame arrived, arrival − PCR p2p under 40 ms, i.e. not falling behind): {largest} Mbit/s.")
    emit()

# ---------------------------------------------------------------- an earlier tree, beside this one
if before:
    bdir = os.path.join(before, "arrivals")
    brows = [json.loads(l) for l in open(os.path.join(before, "results.jsonl")) if l.strip()]
    bmachine = dict(l.rstrip("\n").split("=", 1) for l in open(os.path.join(before, "machine.txt")) if "=" in l)
    lines = []
    for r in brows:
        if r.get("tool") != "mavlin":
            continue
        if r["test"] == "replay" and r.get("mode") == "timed" and rep_rows:
            m = replay_metrics(r, bdir)
            now = per.get((r["file"], "timed", "mavlin"))
            if m is None:
                continue
            if r["rep"] == 1:
                plot_series[(r["file"], "before")] = m["series"]
            a = {k: med([x[k] for x in now]) for k in ("gap_p99", "dur_err_ms", "cpu")} if now else {}
            lines.append(f"| replay {r['file']} | gap p99 {fmt(m['gap_p99'], 1)} µs, duration error {fmt(m['dur_err_ms'], 1)} ms, CPU {fmt(r['cpu'], 2)} s | "
                         f"gap p99 {fmt(a.get('gap_p99'), 1)} µs, duration error {fmt(a.get('dur_err_ms'), 1)} ms, CPU {fmt(a.get('cpu'), 2)} s |")
        elif r["test"] == "ts2av" and ts_rows:
            m = pcr_metrics(r["arr"], bdir)
            if m is None:
                continue
            if r["rep"] == 1:
                plot_series[("ts2av", "before")] = m["series"]
            a = agg_ts.get("mavlin", {})
            lines.append(f"| ts2av | arrival − PCR p1 to p99 {fmt(m['p99_1_ms'], 2)} ms, peak-to-peak {fmt(m['p2p_ms'], 2)} ms, CPU {fmt(r['cpu'] / r['wall'] * 100, 2)} % | "
                         f"arrival − PCR p1 to p99 {fmt(a.get('p99_1'), 2)} ms, peak-to-peak {fmt(a.get('p2p'), 2)} ms, CPU {fmt(a.get('cpu_pct'), 2)} % |")
    if lines:
        emit(f"### mavlin before and after: {bmachine.get('mavlin')} ({bmachine.get('reps')} repetition(s)) against this run")
        emit()
        emit("| | before | after (medians) |")
        emit("|---|---|---|")
        for l in lines:
            emit(l)
        emit()

# ---------------------------------------------------------------- av2rtp
av = [r for r in rows if r["test"] == "av2rtp"]
if av:
    emit("### av2rtp: AVTP frames (7 source packets) from veth to RTP on loopback")
    emit()
    emit("The bare loop is the lower bound: a packet ring read a block at a time and the datagrams of a block sent with one UDP call (segmentation offload), nothing else.")
    emit()
    emit("| asked frames/s | offered frames/s | RTP datagrams / frames offered | RTP sequence gaps | µs CPU per frame | lossless | bare loop: datagrams / offered | bare loop: µs CPU per frame | CPU mavlin / bare loop |")
    emit("|---|---|---|---|---|---|---|---|---|")
    best = None
    bestBare = None

    def stats(g):
        got = med([r["offered"] / r["secs"] for r in g if r["secs"]])
        frac = med([r["datagrams"] / r["offered"] if r["offered"] else None for r in g])
        gaps = med([r["gaps"] for r in g])
        cpu = med([r["cpu"] / r["offered"] * 1e6 if r["offered"] else None for r in g])
        ok = frac is not None and frac >= 1 and gaps == 0
        return got, frac, gaps, cpu, ok

    for rate in sorted({r["rate"] for r in av}):
        g = [r for r in av if r["rate"] == rate and r.get("tool", "mavlin") == "mavlin"]
        b = [r for r in av if r["rate"] == rate and r.get("tool") == "bare"]
        got, frac, gaps, cpu, ok = stats(g) if g else (None, None, None, None, False)
        bgot, bfrac, bgaps, bcpu, bok = stats(b) if b else (None, None, None, None, False)
        if ok and got is not None:
            best = max(best or 0, got)
        if bok and bgot is not None:
            bestBare = max(bestBare or 0, bgot)
        emit(f"| {'max' if rate >= 1e8 else fmt(rate)} | {fmt(got)} | {fmt(frac, 4)} | {fmt(gaps)} | {fmt(cpu, 2)} | {'yes' if ok else 'no'} | {fmt(bfrac, 4)} | {fmt(bcpu, 2)} | {ratio(cpu, bcpu)} |")
    emit()
    emit(f"Highest lossless AVTP frame rate: {fmt(best)} frames/s ({fmt(best * 7 * 188 * 8 / 1e6 if best else None)} Mbit/s of transport stream); bare loop: {fmt(bestBare)} frames/s.")
    emit()

text = "\n".join(out)
print(text)
with open(os.path.join(res, "table.md"), "w") as f:
    f.write(text + "\n")

# ---------------------------------------------------------------- plot
try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    sys.exit(0)
panels = []
for f in sorted({k[0] for k in plot_series if k[0] != "ts2av"}):
    panels.append((f"replay {f}: arrival − schedule", [(f, "before", "mavlin playpcap, before"), (f, "mavlin", "mavlin playpcap"), (f, "tcpreplay", "tcpreplay")], "µs"))
if ("ts2av", "mavlin") in plot_series or ("ts2av", "ffmpeg") in plot_series:
    panels.append(("ts2av: arrival − PCR time (median removed)", [("ts2av", "before", "mavlin ts2av, before"), ("ts2av", "mavlin", "mavlin ts2av"), ("ts2av", "ffmpeg", "FFmpeg -re")], "ms"))
if panels:
    cols = 2
    rows_n = (len(panels) + cols - 1) // cols
    fig, axes = plt.subplots(rows_n, cols, figsize=(14, 3.2 * rows_n), squeeze=False)
    for ax, (title, series, unit) in zip(axes.flat, panels):
        for key0, key1, label in series:
            s = plot_series.get((key0, key1))
            if s is None:
                continue
            x, y = s
            step = max(1, len(x) // 50000)
            ax.plot(x[::step], y[::step], ".", markersize=1.5, label=label, alpha=0.5)
        ax.set_title(title, fontsize=9)
        ax.set_xlabel("scheduled time (s)")
        ax.set_ylabel(unit)
        # Linear within one pass (µs panels) or a few ms (ts2av), logarithmic beyond.
        ax.set_yscale("symlog", linthresh=10000 if unit == "µs" else 10)
        ax.legend(fontsize=8, markerscale=8)
        ax.grid(True, alpha=0.3)
    for ax in list(axes.flat)[len(panels):]:
        ax.axis("off")
    fig.tight_layout()
    png = os.path.join(res, "schedule-errors.png")
    fig.savefig(png, dpi=110)
    print(f"\nPlot: {png}")
