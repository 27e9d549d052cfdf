#!/bin/bash
# Downloads a file of random bytes from nginx on 127.0.0.1 with the engine, curl,
# aria2c and axel (RUNS runs each, medians); then a file of LIMITED_MB (0 skips these
# rows) from our test server over a 100 Mbit/s and a 500 Mbit/s line that all
# connections share (the engine with its digests following, as the install flow runs
# it, beside curl's one connection), and with each connection held to 5 MiB/s (beside
# aria2c -x16); finally the engine's MD5 pass beside `openssl dgst -md5`. Everything is
# written under TMPDIR, with a private HOME.
# Usage: bench/engine/run.sh   (SIZE_MB=1024 LIMITED_MB=64 RUNS=5 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
SIZE_MB=${SIZE_MB:-1024}
RUNS=${RUNS:-5}
LIMITED_MB=${LIMITED_MB:-64}
. "$ROOT/bench/bench-lib.sh"

build_engine_bench
bench_workdir engine-bench
head -c "${SIZE_MB}M" /dev/urandom > "$WORK/www/file.bin"
chmod 644 "$WORK/www/file.bin"
PORT=$(free_port)
start_nginx "$WORK/nginx" "$WORK/www" "$PORT"
wait_for_url "http://127.0.0.1:$PORT/file.bin"
URL="http://127.0.0.1:$PORT/file.bin"
OUT="$WORK/out/file.bin"
LIMITED_URL=""
if [ "$LIMITED_MB" -gt 0 ]; then
  head -c "${LIMITED_MB}M" /dev/urandom > "$WORK/limited.bin"
  start_behaviour_server "$SERVER" "$WORK/limited.bin" "$WORK/limited.bin" "$WORK/server.port"
  LIMITED_URL="http://127.0.0.1:$BEHAVIOUR_PORT"
fi

python3 - "$RUNS" "$BENCH" "$URL" "$OUT" "$WORK/www/file.bin" "$LIMITED_URL" "$WORK/limited.bin" <<'PY'
import os, resource, statistics, subprocess, sys, time
runs, bench, url, out, source, limited_url, limited = int(sys.argv[1]), *sys.argv[2:]
outdir = os.path.dirname(out)
rss_file = os.path.join(os.path.dirname(outdir), "rss.txt")

def clean():
    for name in os.listdir(outdir):
        os.remove(os.path.join(outdir, name))

def measure(cmd, check=None):
    walls, cpus, rss = [], [], []
    for _ in range(runs):
        clean()
        start = time.monotonic()
        # Peak memory from GNU time: a child forked from Python would count
        # Python's own pages in its high-water mark.
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        walls.append(time.monotonic() - start)
        if status != 0:
            sys.exit(f"{' '.join(cmd)} failed with status {status}: {proc.stderr.read().decode()}")
        if check:
            check()
        cpus.append(usage.ru_utime + usage.ru_stime)
        with open(rss_file) as f:
            rss.append(int(f.read().split()[-1]) / 1024)
    return statistics.median(walls), statistics.median(cpus), statistics.median(rss)

def md5_of(path):
    return subprocess.run(["openssl", "dgst", "-md5", "-r", path], capture_output=True, text=True).stdout.split()[0]

def aria2c(url, connections):
    return ["aria2c", "-q", f"-x{connections}", f"-s{connections}", "-k4M", "--allow-overwrite=true",
            "-d", outdir, "-o", os.path.basename(out), url]

def table(title, url, md5, names=None):
    def same_md5():
        if md5_of(out) != md5:
            sys.exit("downloaded file differs from the source")
    tools = [
        ("engine", [bench, "download", url, out, md5]),
        ("engine, no MD5 check", [bench, "download", url, out]),
        ("engine, digests follow", [bench, "follow", url, out, md5]),
        ("engine, followed, no check", [bench, "follow", url, out]),
        ("curl", ["curl", "-s", "-o", out, url]),
        ("aria2c -x16 -s16 -k4M", aria2c(url, 16)),
        ("axel -n 4", ["axel", "-q", "-n", "4", "-o", out, url]),
    ]
    if names:
        tools = [tool for tool in tools if tool[0] in names]
    results = {name: measure(cmd, same_md5) for name, cmd in tools}
    ours = results["engine"]
    print(f"\n{title}")
    print(f"{'tool':<22}{'wall s':>9}{'CPU s':>9}{'RSS MiB':>9}{'wall/ours':>11}{'CPU/ours':>10}")
    for name, (wall, cpu, rss) in results.items():
        print(f"{name:<22}{wall:>9.2f}{cpu:>9.2f}{rss:>9.1f}{wall / ours[0]:>11.2f}{cpu / ours[1]:>10.2f}", flush=True)

size_mb = os.path.getsize(source) / 1048576
table(f"{size_mb:.0f} MiB, as fast as loopback goes", url, md5_of(source))
if limited_url:
    limited_mb = os.path.getsize(limited) / 1048576
    limited_md5 = md5_of(limited)
    for rate in (100, 500):
        table(f"{limited_mb:.0f} MiB over a {rate} Mbit/s line shared by all connections (test server)",
              f"{limited_url}/line{rate}", limited_md5, ["engine, digests follow", "engine", "curl"])
    table(f"{limited_mb:.0f} MiB, at most 5 MiB/s per connection (test server)",
          f"{limited_url}/limited", limited_md5, ["engine", "engine, digests follow", "aria2c -x16 -s16 -k4M"])

def md5_time(cmd):
    return measure(cmd)[0]
clean()
ours_md5 = md5_time([bench, "md5", source])
openssl_md5 = md5_time(["openssl", "dgst", "-md5", source])
print(f"\nMD5 pass over {size_mb:.0f} MiB: engine {ours_md5:.2f} s ({size_mb / ours_md5:.0f} MiB/s), "
      f"openssl dgst {openssl_md5:.2f} s ({size_mb / openssl_md5:.0f} MiB/s), ratio {openssl_md5 / ours_md5:.2f}")
PY
