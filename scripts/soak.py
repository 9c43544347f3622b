#!/usr/bin/env python3
"""Soak and load run of the game server.

Starts kestrune-server on loopback on free ports, a lossy relay in front of
it (kestrune-soak-relay: drops, duplicates, delays and so reorders a share of
the datagrams both ways) and kestrune-bot clients through the relay: most
play at random (walk, strike, pick up, drop, use, trade, chat, try doors, and
leave and come back now and then), every fifth plays the winning route
(zone changes, crafts, climbs), and two walk up to each other and hold a
trade open. While they play, the server's CPU time and memory are sampled
from /proc.

Then the faults: one of the two traders is killed with SIGKILL (the server
must drop it after its idle timeout and cancel its partner's trade), and the
server is killed with SIGKILL and started again (every bot must notice the
lost connection and join the new server).

At the end it prints the report: sessions, messages by kind, the server's
CPU share and peak memory, traffic per client, and each invariant with its
figures. The exit status is 0 when every invariant held.

    scripts/soak.py --build build                       # 25 bots, 10 minutes, 5 % loss
    scripts/soak.py --build build --bots 8 --seconds 60  # the short run of the test suite
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

IDLE_TIMEOUT_S = 15.0  # the server's idle timeout
LEAVE_LIMIT_MS = 1000  # a leaving player is gone from the others' tables within this
TICK_LIMIT_MS = 50.0
MEMORY_GROWTH_LIMIT_KIB = 1024

MESSAGE_NAMES = {
    5: "BYE", 6: "PING", 7: "PONG", 16: "INPUT_FRAME", 17: "SNAPSHOT", 18: "EVENT", 32: "CHAT_SEND",
    33: "CHAT_RECV", 34: "EMOTE", 48: "INTERACT", 49: "INV_MOVE", 50: "INV_DROP", 51: "INV_USE",
    52: "INV_SYNC", 53: "NPC_TRADE_EXEC", 64: "TRADE_OPEN", 65: "TRADE_OFFER", 66: "TRADE_OFFER_UPDATE",
    67: "TRADE_CONFIRM", 68: "TRADE_CANCEL", 69: "TRADE_RESULT", 80: "BROADCAST", 81: "SHUTDOWN_NOTICE",
    82: "KICKED", 95: "RESCUE_REPORT", 96: "RUN_COMPLETE", 97: "STATS_REQUEST", 98: "STATS_RESPONSE",
    99: "PLAYERS_REQUEST", 100: "PLAYERS_LIST",
}


def now_ms():
    return int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1000)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return None


def proc_memory_kib(pid):
    """(VmRSS, VmHWM) in KiB, or None."""
    try:
        values = {}
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0])
        return values["VmRSS"], values["VmHWM"]
    except (OSError, KeyError):
        return None


class Server:
    """kestrune-server with its console on a pipe; answers are collected."""

    def __init__(self, build, port, seed, log_path, max_players):
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(
            [os.path.join(build, "kestrune-server"), "--port", str(port), "--voice-port", "0", "--seed", str(seed),
             "--rekey-interval", "120", "--max-players", str(max_players)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True, bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.cpu_base = 0.0

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def ask(self, command, pattern, timeout=5.0):
        """Sends a console command; the answer lines from the first one that matches."""
        with self.lock:
            start = len(self.lines)
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                for i in range(start, len(self.lines)):
                    if re.search(pattern, self.lines[i]):
                        return self.lines[i:]
            time.sleep(0.05)
        return []

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Bot:
    def __init__(self, build, name, port, seed, move, seconds, log_dir, leave_every=0, partner=None):
        self.name = name
        self.log_path = os.path.join(log_dir, name + ".log")
        self.log = open(self.log_path, "w")
        args = [os.path.join(build, "kestrune-bot"), "--port", str(port), "--name", name, "--seed", str(seed),
                "--move", move, "--duration", str(seconds), "--reconnect"]
        if move == "route":
            args += ["--assets", os.path.join(build, "assets")]
        if leave_every > 0:
            args += ["--leave-every", str(leave_every)]
        if partner:
            args += ["--trade-with", partner]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.log)

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def wait_for(predicate, timeout, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def in_play(text):
    """The spans (from, to) in which a bot was in play, from its log; the last
    may still be open (to = None)."""
    spans, start = [], None
    for m in re.finditer(r"joined as '[^']*', entity \d+, zone \d+ at \([^)]*\) since (\d+) ms|"
                         r"(?:leaving as entity \d+|connection ended \(reason \d+\)) at (\d+) ms", text):
        if m.group(1):
            start = int(m.group(1))
        elif start is not None:
            spans.append((start, int(m.group(2))))
            start = None
    if start is not None:
        spans.append((start, None))
    return spans


def leave_lags(leaves, seen_leaves, playing=None):
    """For each leave (entity, ms), the first PLAYER_LEAVE each other bot saw
    after it (before the entity's next leave, within ten seconds). Returns
    how long after the first bot heard of it the last one did (the server
    tells everyone at once, so this is how long a leaver stays in somebody's
    table once the server has let it go), and how long the first telling
    took after the BYE (the BYE may need resends over the lossy link)."""
    spreads, firsts = [], []
    for entity, at in leaves:
        later = [t for e, t in leaves if e == entity and t > at]
        # A bot that is itself between connections at the time is never
        # told; what it hears of the entity ten seconds on is another leave.
        until = min(later + [at + 10000])
        at_least = at - 50
        first = {}
        def was_playing(observer):
            # Only a bot in play when the leave happened can be told of it; one
            # that joins later may hear of the entity's next leave instead.
            spans = (playing or {}).get(observer)
            return spans is None or any(a <= at and (b is None or b >= at) for a, b in spans)

        for observer, e, t in seen_leaves:
            if e == entity and at_least <= t < until and was_playing(observer) and \
                    (observer not in first or t < first[observer]):
                first[observer] = t
        if first:
            spreads.append(max(first.values()) - min(first.values()))
            firsts.append(min(first.values()) - at)
    return spreads, firsts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build directory (kestrune-server, kestrune-bot, the relay, assets)")
    ap.add_argument("--bots", type=int, default=25)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--loss", type=float, default=5.0, help="percent of datagrams dropped each way")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--leave-every", type=float, default=0, help="seconds between a bot's leaves (default: a sixth of the run)")
    ap.add_argument("--no-faults", action="store_true", help="skip the SIGKILL faults")
    ap.add_argument("--timings-as-figures", action="store_true",
                    help="print the tick and leave timings without judging them (for a machine busy with other "
                         "tests, where wall time says more about the machine than about the server)")
    ap.add_argument("--logs", help="directory for the logs (default: a fresh temporary one)")
    opt = ap.parse_args()
    build = os.path.abspath(opt.build)
    logs = opt.logs or tempfile.mkdtemp(prefix="kestrune-soak-")
    os.makedirs(logs, exist_ok=True)
    leave_every = opt.leave_every or max(opt.seconds / 6, 10)
    results = []  # (held, text)

    # A seat for every bot and both traders (the server seats 32 at most), so
    # nobody waits in the queue.
    seats = min(opt.bots + 2, 32)
    port, relay_port = free_udp_port(), free_udp_port()
    server = Server(build, port, opt.seed, os.path.join(logs, "server.log"), seats)
    time.sleep(0.5)
    relay_out = open(os.path.join(logs, "relay.out"), "w")
    relay = subprocess.Popen([os.path.join(build, "kestrune-soak-relay"), "--listen", str(relay_port), "--server",
                              str(port), "--loss", str(opt.loss), "--seed", str(opt.seed)],
                             stdout=relay_out, stderr=subprocess.STDOUT)
    time.sleep(0.3)
    # The bots play on through the faults; they are stopped at the end.
    fault_s = 0 if opt.no_faults else IDLE_TIMEOUT_S + 60
    bot_seconds = opt.seconds + fault_s + 30
    bots = []
    for i in range(opt.bots):
        move = "route" if i % 5 == 4 else "chaos"
        bots.append(Bot(build, f"{move}-{i + 1}", relay_port, opt.seed * 1000 + i + 1, move, bot_seconds, logs,
                        leave_every if move == "chaos" else 0))
        time.sleep(0.1)
    traders = []
    if not opt.no_faults:
        traders = [Bot(build, name, relay_port, opt.seed * 1000 + 900 + k, "trade", bot_seconds, logs, partner=other)
                   for k, (name, other) in enumerate((("trader-a", "trader-b"), ("trader-b", "trader-a")))]
    print(f"soak: {len(bots)} bots and {len(traders)} traders for {opt.seconds:.0f} s through a relay losing "
          f"{opt.loss:g}% (logs in {logs})", flush=True)

    # The main run: CPU and memory samples every second.
    start = time.time()
    cpu_start = proc_cpu_seconds(server.proc.pid) or 0.0
    samples = []  # (seconds since start, rss KiB, hwm KiB)
    crashed = False
    while time.time() - start < opt.seconds:
        time.sleep(1.0)
        if not server.alive():
            crashed = True
            break
        mem = proc_memory_kib(server.proc.pid)
        if mem:
            samples.append((time.time() - start, mem[0], mem[1]))
    wall = time.time() - start
    # Entity ids start again with a new server: leaves are judged up to the
    # server's kill.
    server_killed_ms = None
    cpu = (proc_cpu_seconds(server.proc.pid) or cpu_start) - cpu_start
    stats = server.ask("stats", r"^stats:") if server.alive() else []
    listing = server.ask("list", r"players$") if server.alive() else []
    relay.send_signal(signal.SIGUSR1)
    time.sleep(0.3)
    relay_main = open(os.path.join(logs, "relay.out")).read()

    # ---- faults -------------------------------------------------------------------------
    fault_lines = []
    if traders and server.alive():
        a, b = traders
        def trade_open(x):
            text = x.text()
            return text.rfind("trade open") > max(text.rfind("trade cancelled"), text.rfind("trade ended"))

        opened = wait_for(lambda: trade_open(a) and trade_open(b), 60)
        if not opened:
            results.append((False, "client SIGKILL: the two traders never opened a trade, so the fault was not run"))
        else:
            a_text = a.text()
            a_entity = re.findall(r"joined as '[^']*', entity (\d+)", a_text)[-1]
            b_mark = len(b.text())
            log_mark = len(open(os.path.join(logs, "server.log")).read())
            killed_at = now_ms()
            a.proc.send_signal(signal.SIGKILL)
            a.proc.wait()
            def dropped_now():
                server_log = open(os.path.join(logs, "server.log")).read()[log_mark:]
                return re.search(r"'trader-a[^']*' left \(([^)]*)\)", server_log)

            # Both must happen: the trade may also end on its own time limit
            # just before the drop, so one is not waited for in place of the other.
            cancelled = wait_for(lambda: "trade cancelled" in b.text()[b_mark:] and dropped_now(),
                                 IDLE_TIMEOUT_S + 15)
            m = re.search(r"trade cancelled \((\d+)\) at (\d+) ms", b.text()[b_mark:])
            dropped = dropped_now()
            if cancelled and m and dropped:
                after = (int(m.group(2)) - killed_at) / 1000
                held = after <= IDLE_TIMEOUT_S + 5
                results.append((held, f"client SIGKILL: trader-a (entity {a_entity}) dropped by the server "
                                      f"({dropped.group(1)}); trader-b's trade cancelled (reason {m.group(1)}) "
                                      f"{after:.1f} s after the kill (limit {IDLE_TIMEOUT_S + 5:.0f} s)"))
            else:
                results.append((False, f"client SIGKILL: dropped by the server: {bool(dropped)}, "
                                       f"partner's trade cancelled: {bool(m)}"))
    if not opt.no_faults and server.alive():
        live = [x for x in bots + traders[1:] if x.proc.poll() is None]
        marks = {x.name: len(x.text()) for x in live}

        def connected(text):
            return text.rfind("joined as") > max(text.rfind("leaving as"), text.rfind("connection ended"))

        # A bot between two connections when the server dies has nothing to
        # notice; it only has to come back.
        between = {x.name for x in live if not connected(x.text())}
        killed_at = server_killed_ms = now_ms()
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait()
        server.log.close()
        time.sleep(2.0)
        restarted_at = now_ms()
        server = Server(build, port, opt.seed + 1, os.path.join(logs, "server-restarted.log"), seats)

        def noticed(x):
            # A bot still queued has not joined: its connection simply ends.
            return re.search(r"connection ended \(reason \d+\)(?: at (\d+) ms)?", x.text()[marks[x.name]:])

        def leaving(x):
            # A bot may leave on its own before the loss shows; its way back
            # then meets the dead server.
            return x.name in between or re.search(r"leaving as|joining afresh", x.text()[marks[x.name]:])

        def rejoined(x):
            return "joined as" in x.text()[marks[x.name]:]

        wait_for(lambda: all((noticed(x) or leaving(x)) and rejoined(x) for x in live), 60, 0.5)
        notice_s = [(int(noticed(x).group(1)) - killed_at) / 1000 for x in live if noticed(x) and noticed(x).group(1)]
        n_noticed, n_back = sum(1 for x in live if noticed(x)), sum(1 for x in live if rejoined(x))
        n_left = sum(1 for x in live if not noticed(x) and leaving(x))
        results.append((n_noticed + n_left == len(live) and n_back == len(live),
                        f"server SIGKILL: {n_noticed}/{len(live)} bots noticed the lost connection "
                        f"(slowest after {max(notice_s, default=0):.1f} s; {n_left} were between connections or leaving on their own), "
                        f"{n_back}/{len(live)} joined the server started again {(restarted_at - killed_at) / 1000:.0f} s "
                        f"after the kill"))
        fault_lines = server.ask("list", r"players$")

    # ---- the end ---------------------------------------------------------------------------
    for x in bots + traders:
        x.stop()
    relay.send_signal(signal.SIGTERM)
    relay.wait(timeout=10)
    relay_out.close()
    server.stop()

    # ---- the report ---------------------------------------------------------------------------
    sent, received = {}, {}
    connections = deaths = zone_changes = ghosts = 0
    leaves, seen_leaves, playing = [], [], {}
    for x in bots + traders:
        text = x.text()
        playing[x.name] = in_play(text)
        for m in re.finditer(r"totals: (\d+) connections, (\d+) deaths, (\d+) zone changes, .*?(\d+) ghosts; "
                             r"sent (.*); received (.*)$", text, re.M):
            connections += int(m.group(1))
            deaths += int(m.group(2))
            zone_changes += int(m.group(3))
            ghosts += int(m.group(4))
            for part, table in ((m.group(5), sent), (m.group(6), received)):
                for item in part.split():
                    if "=" in item:
                        k, v = item.split("=")
                        table[int(k)] = table.get(int(k), 0) + int(v)
        last_ms = server_killed_ms or now_ms()
        leaves += [(int(e), int(t)) for e, t in re.findall(r"leaving as entity (\d+) at (\d+) ms", text)
                   if int(t) < last_ms - LEAVE_LIMIT_MS]
        seen_leaves += [(x.name, int(e), int(t)) for e, t in re.findall(r"entity (\d+) left at (\d+) ms", text)
                        if int(t) < last_ms]
    lags, firsts = leave_lags(leaves, seen_leaves, playing)

    def fmt_counts(table):
        return ", ".join(f"{MESSAGE_NAMES.get(k, k)} {v}" for k, v in sorted(table.items()))

    stats_line = stats[0] if stats else ""
    print()
    print(f"=== soak report: {len(bots)} bots + {len(traders)} traders, {wall:.0f} s, {opt.loss:g}% loss ===")
    print(f"server: {stats_line[len('stats: '):] if stats_line else '(no stats: the server was gone)'}")
    print(f"bot connections: {connections}, deaths {deaths}, zone changes {zone_changes}")
    print(f"messages sent by the bots: {fmt_counts(sent)}")
    print(f"messages received by the bots: {fmt_counts(received)}")
    zones = {}
    for line in listing:
        m = re.search(r": zone (\d+) at", line)
        if m:
            zones[int(m.group(1))] = zones.get(int(m.group(1)), 0) + 1
    print("players by zone at the end of the main run: " +
          (", ".join(f"zone {z}: {n}" for z, n in sorted(zones.items())) or "none"))
    if cpu is not None and wall > 0:
        print(f"server CPU: {100 * cpu / wall:.2f}% of one core ({cpu:.1f} s over {wall:.0f} s)")
    if samples:
        print(f"server memory: peak {max(s[2] for s in samples) / 1024:.1f} MiB (VmHWM), "
              f"resident {samples[0][1] / 1024:.1f} MiB at the start, {samples[-1][1] / 1024:.1f} MiB at the end")
    for name in ("up", "down"):
        m = re.search(rf"relay {name}: (\d+) datagrams, (\d+) bytes \((\d+) bytes/s\), (\d+) dropped, (\d+) duplicated, "
                      rf"(\d+) delayed", relay_main)
        if m and bots:
            print(f"traffic {name}: {int(m.group(3)) / (len(bots) + len(traders)):.0f} bytes/s per client; "
                  f"{m.group(1)} datagrams, {m.group(4)} dropped, {m.group(5)} duplicated, {m.group(6)} delayed")

    results.insert(0, (not crashed, "the server ran the whole main run" if not crashed else "the server died"))
    m = re.search(r"worst ([\d.]+) ms, mean ([\d.]+) ms, (\d+) over 50 ms", stats_line)
    if m:
        results.insert(1, (None if opt.timings_as_figures else float(m.group(1)) <= TICK_LIMIT_MS and m.group(3) == "0",
                           f"ticks: worst {m.group(1)} ms, mean {m.group(2)} ms, {m.group(3)} over {TICK_LIMIT_MS:.0f} ms"))
    else:
        results.insert(1, (False, "ticks: no figures from the server"))
    m = re.search(r"items: (\d+) operations audited, (\d+) faults", stats_line)
    server_log = open(os.path.join(logs, "server.log")).read()
    audit_lines = re.findall(r"^\[audit\].*$", server_log, re.M)
    if m:
        results.insert(2, (m.group(2) == "0" and int(m.group(1)) > 0,
                           f"items: {m.group(1)} operations audited, {m.group(2)} did not add up" +
                           ("".join("\n      " + a for a in audit_lines[:5]))))
    else:
        results.insert(2, (False, "items: no audit figures from the server"))
    late = sum(1 for f in firsts if f > LEAVE_LIMIT_MS)
    results.insert(3, (ghosts == 0 and bool(lags) and (opt.timings_as_figures or max(lags) <= LEAVE_LIMIT_MS),
                       f"leaves: {len(leaves)} leaves, {len(lags)} told to the others; the last bot heard of a leave "
                       f"at most {max(lags, default=0)} ms after the first (limit {LEAVE_LIMIT_MS} ms); {ghosts} players "
                       f"shown after leaving; the first heard it {sorted(firsts)[len(firsts) // 2] if firsts else 0} ms "
                       f"after the BYE at the median, {max(firsts, default=0)} ms at most ({late} over "
                       f"{LEAVE_LIMIT_MS} ms: BYEs resent over the lossy link)"))
    warm = [s for s in samples if s[0] >= max(10.0, wall * 0.2)]
    if len(warm) >= 2:
        growth = warm[-1][1] - warm[0][1]
        results.insert(4, (growth <= MEMORY_GROWTH_LIMIT_KIB,
                           f"memory after warm-up ({warm[0][0]:.0f} s): resident {warm[0][1]} KiB -> {warm[-1][1]} KiB "
                           f"({growth:+d} KiB, limit +{MEMORY_GROWTH_LIMIT_KIB} KiB)"))
    print("invariants:")
    for held, text in results:
        print(f"  [{'figure' if held is None else 'held' if held else 'FAILED'}] {text}")
    ok = all(held is not False for held, _ in results)
    print(f"soak: {'all invariants held' if ok else 'FAILED'}", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
