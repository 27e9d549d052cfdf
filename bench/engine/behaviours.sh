#!/bin/bash
# The engine, curl and aria2c -x4 side by side on servers that behave differently from
# a plain one: lower-case header names, HTTP/2 over TLS (nginx, a certificate made for
# the run that each client is told to trust), HEAD refused, ranges ignored, a slow line,
# and a resume state left by an earlier run whose output was then deleted or cut short.
# Prints, per case and tool: completed or not, output byte-identical or not, wall time.
# Usage: bench/engine/behaviours.sh   (SIZE_MB=64 by default; BUILD=<folder>)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
SIZE_MB=${SIZE_MB:-64}
. "$ROOT/bench/bench-lib.sh"

build_engine_bench
bench_workdir behaviours
head -c "${SIZE_MB}M" /dev/urandom > "$WORK/www/file.bin"
# The slow line's file: two 4 MiB tasks of the engine, each over 40 s at 100 KB/s.
head -c 8M /dev/urandom > "$WORK/slow.bin"
chmod 644 "$WORK/www/file.bin"

# Our test server, one path per behaviour; it serves until its standard input closes.
start_behaviour_server "$SERVER" "$WORK/www/file.bin" "$WORK/slow.bin" "$WORK/server.port"
TEST_PORT=$BEHAVIOUR_PORT

# nginx over TLS with HTTP/2, its certificate made now for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
TLS_PORT=$(free_port)
start_nginx "$WORK/nginx" "$WORK/www" "$TLS_PORT" "ssl http2" \
  "    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    access_log $WORK/nginx/access.log;"
wait_for_url "https://127.0.0.1:$TLS_PORT/file.bin" --cacert "$WORK/cert.pem"

echo "load before: $(uptime)"
python3 - "$BENCH" "$WORK" "$TEST_PORT" "$TLS_PORT" <<'PY'
import filecmp, os, signal, subprocess, sys, time
bench, work, test_port, tls_port = sys.argv[1:]
outdir = os.path.join(work, "out")
out = os.path.join(outdir, "file.bin")
big, slow = os.path.join(work, "www", "file.bin"), os.path.join(work, "slow.bin")
ca = os.path.join(work, "cert.pem")
access_log = os.path.join(work, "nginx", "access.log")
plain = f"http://127.0.0.1:{test_port}"
tls = f"https://127.0.0.1:{tls_port}/file.bin"

def command(tool, url, trust=False):
    """The tool's command line for one download of url to out."""
    if tool == "engine":
        return [bench, "download", url, out] + (["--ca", ca] if trust else [])
    if tool == "curl":
        # -C -: go on from the output file's length (curl's only resume state).
        return ["curl", "-sS", "-f", "-C", "-", "-o", out, url] + (["--cacert", ca] if trust else [])
    return ["aria2c", "-q", "-x4", "-s4", "-k4M", "--allow-overwrite=true", "-d", outdir,
            "-o", os.path.basename(out), url] + ([f"--ca-certificate={ca}"] if trust else [])

# Each tool's own resume state besides the output file.
STATE = {"engine": out + ".xml", "curl": None, "aria2c": out + ".aria2"}

def clean():
    for name in os.listdir(outdir):
        os.remove(os.path.join(outdir, name))

def run(cmd, limit):
    """Runs cmd to its end or limit seconds; (exit status or None, wall s, last error line)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=limit)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
        status = None
    lines = err.decode(errors="replace").strip().splitlines()
    return status, time.monotonic() - start, lines[-1] if lines else ""

def interrupted_run(tool, url):
    """Starts a download and kills it with SIGKILL a second after its resume state exists."""
    proc = subprocess.Popen(command(tool, url), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    state = STATE[tool] or out
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not os.path.exists(state) and proc.poll() is None:
        time.sleep(0.05)
    time.sleep(1)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    return os.path.exists(state)

def verdict(status, wall, error, source):
    if status is None:
        return f"no: still running at {wall:.0f} s"
    if status != 0:
        return f"no ({error or 'exit ' + str(status)}), {wall:.1f} s"
    if not os.path.exists(out) or not filecmp.cmp(out, source, shallow=False):
        return f"**success reported, file differs**, {wall:.1f} s"
    return f"yes, identical, {wall:.1f} s"

def protocols_since(offset):
    with open(access_log, "rb") as f:
        f.seek(offset)
        return sorted({line.split(b'"')[1].split()[-1].decode() for line in f if line.count(b'"') >= 2})

def log_size():
    return os.path.getsize(access_log) if os.path.exists(access_log) else 0

tools = ["engine", "curl", "aria2c"]
cases = [
    ("plain server (reference)", f"{plain}/plain", big, None),
    ("lower-case header names", f"{plain}/lower", big, None),
    ("HTTP/2 over TLS (nginx)", tls, big, "tls"),
    ("HEAD refused (405)", f"{plain}/nohead", big, None),
    ("ranges ignored (200, whole body)", f"{plain}/noranges", big, None),
    ("slow line, 100 KB/s per connection, 8 MiB", f"{plain}/slow", slow, None),
    ("state left by a killed run, output deleted", f"{plain}/paced", slow, "deleted"),
    ("state left by a killed run, output cut to 1 MiB", f"{plain}/paced", slow, "cut"),
]
rows = []
for title, url, source, kind in cases:
    cells, notes = [], []
    for tool in tools:
        clean()
        if kind in ("deleted", "cut"):
            had_state = interrupted_run(tool, url)
            if kind == "deleted":
                if os.path.exists(out):
                    os.remove(out)
            elif os.path.exists(out):
                os.truncate(out, min(os.path.getsize(out), 1048576))
            if not had_state:
                notes.append(f"{tool}: no state file when killed")
        offset = log_size()
        status, wall, error = run(command(tool, url, trust=kind == "tls"), 240 if "slow" in title else 120)
        cells.append(verdict(status, wall, error, source))
        if kind == "tls":
            notes.append(f"{tool}: {', '.join(protocols_since(offset))}")
    rows.append((title, cells, notes))
    print(f"{title}: {' | '.join(cells)}" + (f"  [{'; '.join(notes)}]" if notes else ""), file=sys.stderr, flush=True)

print(f"\n| case | engine | curl | aria2c -x4 -s4 -k4M |")
print("|---|---|---|---|")
for title, cells, notes in rows:
    print(f"| {title} | " + " | ".join(cells) + " |")
for title, cells, notes in rows:
    if notes:
        print(f"- {title}: {'; '.join(notes)}")
PY
echo "load after: $(uptime)"
