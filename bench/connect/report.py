"""The markdown section of bench/connect/run.sh, from the files its runs left in OUT.

python3 report.py OUT WHEN LOAD_BEFORE LOAD_AFTER RECORDS ROUNDS DURATION THREADS CONNS
                  ANCHOR_THREADS MEMORY_RECORDS CPUS CPU_MODEL KERNEL DISK_FS
"""
import json
import os
import re
import statistics
import sys

(out, when, load_before, load_after, records, rounds, duration, threads, conns, anchor_threads, memory_records,
 cpus, cpu_model, kernel, disk_fs) = sys.argv[1:16]
records, rounds, duration = int(records), int(rounds), int(duration)
threads, conns, anchor_threads, memory_records = int(threads), int(conns), int(anchor_threads), int(memory_records)
problems = []


def read(name):
    with open(os.path.join(out, name)) as f:
        return f.read()


def latency_ms(text, pct):
    m = re.search(r"^\s+%s%%\s+([\d.]+)(us|ms|s)\s*$" % pct, text, re.M)
    if not m:
        return float("nan")
    return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]


def wrk(name):
    """One wrk run: requests/s, the answers by status, latency and the service's CPU."""
    text = read(name + ".txt")
    rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
    line = re.search(r"connect-bench: sent (\d+) answered (\d+) 200 (\d+) spare (\d+) refused (\d+) errors (\d+) "
                     r"exhausted (\d+) \[([^\]]*)\]", text)
    if not rps or not line:
        problems.append(f"{name}: wrk printed no result")
        return None
    sent, answered, ok, spare, refused, errors, exhausted = (int(x) for x in line.groups()[:7])
    c0, c1, t0, t1 = (float(x) for x in read(name + ".cpu").split())
    run = {"rps": float(rps.group(1)), "answered": answered, "ok": ok, "spare": spare, "refused": refused,
           "errors": errors - spare, "exhausted": exhausted, "statuses": line.group(8),
           "p50": latency_ms(text, 50), "p99": latency_ms(text, 99), "cpu": (c1 - c0) / (t1 - t0)}
    # A run with refusals, failed sockets or no bodies left measured something else.
    if refused or run["errors"] or exhausted or ok == 0:
        problems.append(f"{name}: {ok} answered 200, {refused} refused, {run['errors']} failed, "
                        f"{exhausted} threads out of bodies ({line.group(8)})")
    return run


def anchor(name):
    d = json.loads(read(name + ".json"))
    if d["failures"]:
        problems.append(f"{name}: {d['failures']} failed statements")
    return d


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else float("nan")


def mem(name):
    rss, hwm = (int(x) for x in read(name + ".mem").split())
    return rss, hwm


def fmt(x, digits=0):
    return f"{x:,.{digits}f}"


svc = {}
for kind in ("register-disk", "find-disk", "register-tmpfs"):
    svc[kind] = [wrk(f"svc-{kind}-{r}") for r in range(1, rounds + 1)]
anc = {}
for kind, ts in (("register-disk", (1, anchor_threads)), ("find-disk", (1, anchor_threads)),
                 ("register-tmpfs", (1,))):
    for t in ts:
        anc[(kind, t)] = [anchor(f"anchor-{kind}-{r}-{t}") for r in range(1, rounds + 1)]


def svc_med(kind, key):
    return med([r[key] for r in svc[kind] if r])


def anc_med(kind, t):
    return med([a["per_second"] for a in anc[(kind, t)]])


bodies = json.loads(read("bodies.json"))
print()
print("## The connect service under load, beside a bare SQLite loop")
print()
print(f"`bench/connect/run.sh`: `vimbrel-connect` (Release) on 127.0.0.1 holding {records:,} records, driven by")
print(f"`wrk -t{threads} -c{conns} -d{duration}s` with bench/connect/register.lua and find.lua, beside")
print("bench/connect/sqlite_anchor: the same INSERT OR REPLACE and SELECT by id, in the same transaction")
print("(BEGIN IMMEDIATE, SELECT, INSERT OR REPLACE, COMMIT for a register), on the same schema and pragmas")
print("(WAL, synchronous=FULL, WITHOUT ROWID), rows of the same sizes, in a loop on one thread and on")
print(f"{anchor_threads} threads with a connection each. Register bodies are made ahead by connect_bodies: every")
print(f"code signed by its own Ed25519 seed, {bodies['register_body_bytes']:.0f}-byte bodies sealing a "
      f"{bodies['address_bytes']}-byte address, each")
print("body's time stamp one above its id's last, every body sent once; finds cycle over the registered")
print(f"codes. {rounds} rounds alternate service and anchor (service registers, anchor registers, service finds,")
print("anchor finds); every service run starts a fresh process on the same data folder (the per-address")
print("limits top out at 1,000,000 a minute); the figures are medians over the rounds, and a ratio is the")
print("service's median over the anchor's.")
print()
print(f"- {cpus} processors, {cpu_model}; Linux {kernel}; {when}; data folders on {disk_fs} (the disk) and")
print("  tmpfs; wrk, the service and the anchor share the processors (no pinning)")
print(f"- load average {load_before} at the start, {load_after} at the end (other builds on the machine show here)")
print(f"- checked with curl first: {read('disk-curl.txt').strip()}")
load_t0, load_t1 = (float(x) for x in read("disk-load.time").split())
load_run = re.search(r"connect-bench: .*", read("disk-load.txt"))
print(f"- the {records:,} records loaded in {load_t1 - load_t0:.1f} s ({records / (load_t1 - load_t0):,.0f} "
      f"registers/s into an empty folder); wrk's count: `{load_run.group(0) if load_run else 'none'}`")
print()
print(f"| request, {records:,} records | service req/s | anchor, 1 thread | service / anchor | "
      f"anchor, {anchor_threads} threads | service / anchor | service p50 / p99 | service CPU |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for kind, label in (("register-disk", "POST /v1/register, disk"), ("find-disk", "POST /v1/find, disk")):
    s, a1, an = svc_med(kind, "rps"), anc_med(kind, 1), anc_med(kind, anchor_threads)
    print(f"| {label} | {fmt(s)} | {fmt(a1)} | **{s / a1:.3f}** | {fmt(an)} | **{s / an:.3f}** | "
          f"{svc_med(kind, 'p50'):.2f} / {svc_med(kind, 'p99'):.2f} ms | {svc_med(kind, 'cpu'):.2f} cores |")
s, a1 = svc_med("register-tmpfs", "rps"), anc_med("register-tmpfs", 1)
print(f"| POST /v1/register, tmpfs | {fmt(s)} | {fmt(a1)} | **{s / a1:.3f}** | | | "
      f"{svc_med('register-tmpfs', 'p50'):.2f} / {svc_med('register-tmpfs', 'p99'):.2f} ms | "
      f"{svc_med('register-tmpfs', 'cpu'):.2f} cores |")
print()
print("Each run (requests or statements per second; the service's answers by status):")
print()
for kind in ("register-disk", "find-disk", "register-tmpfs"):
    runs = " ".join(fmt(r["rps"]) if r else "-" for r in svc[kind])
    statuses = "; ".join(f"[{r['statuses']}]" for r in svc[kind] if r)
    print(f"- service {kind}: {runs} (answers {statuses})")
    for t in (1, anchor_threads):
        if (kind, t) in anc:
            print(f"- anchor {kind}, {t} thread{'s' if t > 1 else ''}: "
                  + " ".join(fmt(a["per_second"]) for a in anc[(kind, t)]))
print()

idle_rss, idle_hwm = mem("mem-idle")
full_rss, full_hwm = mem("mem-loaded")
disk_rss, disk_hwm = mem("disk-loaded")
sizes = [int(x) for x in read("mem-data.bytes").split()] + [0, 0]
mt0, mt1 = (float(x) for x in read("mem-load.time").split())
mem_run = re.search(r"connect-bench: .*", read("mem-load.txt"))
print(f"Memory (/proc/PID/status of a fresh service, its data folder on tmpfs so that {memory_records:,} registers")
print(f"take {mt1 - mt0:.0f} s rather than one fsync each; the page cache SQLite keeps is the same on any medium):")
print()
print("| service | VmRSS | VmHWM |")
print("|---|---:|---:|")
print(f"| idle, no records | {idle_rss / 1024:.1f} MB | {idle_hwm / 1024:.1f} MB |")
print(f"| after {memory_records:,} registrations | {full_rss / 1024:.1f} MB | {full_hwm / 1024:.1f} MB |")
print(f"| (the disk service after its {records:,} registrations) | {disk_rss / 1024:.1f} MB | {disk_hwm / 1024:.1f} MB |")
print()
print(f"The records stay in the file (connect.db {sizes[0] / 1e6:.1f} MB and its log {sizes[1] / 1e6:.1f} MB at "
      f"{memory_records:,}), not in memory: the")
print(f"service holding {memory_records:,} is {full_rss / 1024:.1f} MB resident, the one holding {records:,} "
      f"{disk_rss / 1024:.1f} MB, and what either adds to the")
print(f"idle {idle_rss / 1024:.1f} MB is the serving (handler threads, buffers, allocator arenas) and SQLite's page "
      "cache, which")
print("the default cache_size keeps to about 2 MB for the one connection. "
      f"wrk's count: `{mem_run.group(0) if mem_run else 'none'}`")
print()

for name, what in (("profile-register", "registers"), ("profile-find", "finds")):
    if not os.path.exists(os.path.join(out, name + ".top")):
        continue
    run = re.search(r"Requests/sec:\s+([\d.]+)", read(name + ".txt"))
    print(f"Where the service's time goes in {what} on tmpfs: `perf record -e cpu-clock -g` of the service over one "
          f"more 5 s run ({float(run.group(1)) if run else 0:,.0f} req/s under the profiler; frame-pointer call graphs, "
          "so the service's own frames below the handler are not resolved):")
    line = re.search(r"exhausted (\d+)", read(name + ".txt"))
    if line and int(line.group(1)):
        print(f"(This run ran out of bodies: raise BODY_ROUNDS; its profile holds idle time.)")
    print()
    print("```")
    print(read(name + ".top").rstrip())
    print("```")
    print()



def profile_share(name, pattern, children=False):
    """The percentage of the first profile line that matches, 0 when there is none."""
    path = os.path.join(out, name + ".top")
    if not os.path.exists(path):
        return None
    for line in read(name + ".top").splitlines():
        if re.search(pattern, line):
            return float(line.split("%")[0])
    return 0.0


reg_disk, reg_tmp = svc_med("register-disk", "rps"), svc_med("register-tmpfs", "rps")
anc_disk, anc_tmp = anc_med("register-disk", 1), anc_med("register-tmpfs", 1)
anc_disk_n = anc_med("register-disk", anchor_threads)
find_s, find_a, find_an = svc_med("find-disk", "rps"), anc_med("find-disk", 1), anc_med("find-disk", anchor_threads)
crypto = profile_share("profile-register", r"^\s+[\d.]+%\s+libcrypto")
reg_kernel = profile_share("profile-register", r"^\s+[\d.]+%\s+\[kernel")
reg_sqlite = profile_share("profile-register", r"^\s+[\d.]+%\s+libsqlite3")
find_kernel = profile_share("profile-find", r"^\s+[\d.]+%\s+\[kernel")
find_futex = profile_share("profile-find", r"__x64_sys_futex")
print("What the figures mean. Each register commits its own transaction, and under synchronous=FULL in WAL")
print(f"mode each commit waits for an fsync of the log: the bare loop commits {fmt(anc_disk)} a second on this "
      f"disk against {fmt(anc_tmp)}")
print(f"on tmpfs, the service {fmt(reg_disk)} against {fmt(reg_tmp)}, so {100 * (1 - reg_disk / reg_tmp):.0f}% of a "
      "register's time on the disk is that wait.")
print("The store holds its one writing connection under one lock across the commit, so the service's commits come one")
print(f"at a time, as the one-thread loop's; {anchor_threads} connections of the loop do no better "
      f"({fmt(anc_disk_n)} a second, and unsteady from run to")
print("run): SQLite does not group their commits, and a writer that finds the lock taken sleeps in its busy")
print(f"handler. Without the fsync a register costs the service {1e6 / reg_tmp:.0f} µs against the loop's "
      f"{1e6 / anc_tmp:.0f} µs", end="")
if crypto is not None:
    print(f", and the profile says")
    print(f"where: {crypto:.0f}% of the service's time is in libcrypto (the Ed25519 check of the signature and the "
          f"SHA-256 of the box), {reg_kernel:.0f}%")
    print(f"in the kernel (sockets, waking threads), {reg_sqlite:.0f}% in SQLite.", end="")
else:
    print(": the HTTP exchange, the JSON and the Ed25519 check.", end="")
print(" Finds are reads from SQLite's and the")
print(f"kernel's caches: the service answers {fmt(find_s)} a second, {find_s / find_a:.3f} of one thread doing only "
      f"the SELECT and {find_s / find_an:.3f} of {anchor_threads}", end="")
if find_kernel is not None:
    print(f";")
    print(f"{find_kernel:.0f}% of its time is in the kernel (the top entry, pvm_irq_enable, is where this virtual "
          "machine's kernel lands the")
    print(f"samples taken with interrupts off) and {find_futex:.0f}% in futex calls, the waits and wakes of the "
          "locks every lookup passes")
    print("(the rate limits' table, the store's reading connections); HTTP, JSON and the AES-GCM opening of the box are "
          "the rest.")
else:
    print(".")
if problems:
    print()
    print("Runs that did not measure what they should (every request must be answered 200):")
    print()
    for p in problems:
        print(f"- {p}")
