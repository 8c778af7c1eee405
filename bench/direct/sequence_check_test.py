#!/usr/bin/python3
"""direct_stream_bench --peer against the gRPC test peer: passes with the
pictures in order and fails, naming the fault, when the peer swaps them."""
import os
import subprocess
import sys
import tempfile
import time

BENCH, SOURCE_DIR = sys.argv[1], sys.argv[2]
PEER = os.path.join(SOURCE_DIR, "tests", "peers", "grpc_screenshot_peer.py")


def start_peer(folder, extra):
    port_file = os.path.join(folder, "port")
    log = open(os.path.join(folder, "peer.log"), "w")
    peer = subprocess.Popen(["/usr/bin/python3", PEER, "--port-file", port_file, "--work-dir",
                             os.path.join(folder, "stubs"), "--token", "t", "--frames", "0"] + extra,
                            stdout=log, stderr=subprocess.STDOUT)
    give_up = time.monotonic() + 60
    while time.monotonic() < give_up:
        if os.path.exists(port_file):
            with open(port_file) as f:
                return peer, int(f.read())
        if peer.poll() is not None:
            break
        time.sleep(0.05)
    peer.kill()
    sys.exit("the peer did not listen: " + open(log.name).read())


def run_bench(port, frames):
    done = subprocess.run([BENCH, "--peer", "127.0.0.1:%d" % port, "--token", "t", "--frames", str(frames),
                           "--deadline", "30"], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="orvane-seq-check-") as folder:
        for name, extra, want_code, want_text in [
            ("in order", ["--numbered"], 0, "sequence check       ok: 60 pictures in order, none repeated"),
            ("pairs swapped", ["--reorder"], 1, "sequence check       FAILED"),
        ]:
            sub = os.path.join(folder, name.replace(" ", "-"))
            os.mkdir(sub)
            peer, port = start_peer(sub, extra)
            try:
                code, text = run_bench(port, 60)
            finally:
                peer.kill()
                peer.wait()
            if code != want_code or want_text not in text:
                failures.append("%s: exit %d, wanted %d and %r in:\n%s" % (name, code, want_code, want_text, text))
            if name == "pairs swapped" and "out of order" not in text:
                failures.append("pairs swapped: the fault is not named:\n" + text)
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
