#!/usr/bin/python3
"""The screen of the emulator stand-in. The fake tool plays the emulator
(console, adb registration, boot); this process runs beside it, started by
the SDK's `emulator` script, and does what the real emulator's display does
for the program: it serves EmulatorController.streamScreenshot on a loopback
port and announces it in a discovery file, `pid_<emulator pid>.ini` in
$XDG_RUNTIME_DIR/avd/running, as the emulator does.

Pictures are WIDTH x HEIGHT RGBA: a blue screen with an orange band that
moves down a step per picture, at most --fps pictures a second. Once serving it
sets the fake tool's variable `screen:emulator-<console port>` to "on". It
ends with the emulator process (its parent) and then removes its discovery
file."""

import argparse
import ctypes
import fcntl
import json
import os
import signal
import socket
import sys
import threading
import time
from concurrent import futures

import grpc

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import grpc_screenshot_peer  # noqa: E402  (load_stubs: the message code from our .proto)

BACKGROUND = (32, 96, 192)
BAND = (240, 160, 32)
BAND_ROWS = 60
STEP_ROWS = 30


def listening_ports(pid):
    """The TCP ports the process (pid) listens on."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = []
    with open("/proc/%d/net/tcp" % pid) as f:
        next(f)
        for line in f:
            fields = line.split()
            local, state, inode = fields[1], fields[3], fields[9]
            if state == "0A" and inode in inodes:  # LISTEN
                ports.append(int(local.split(":")[1], 16))
    return ports


def tell_fake_tool(name, value):
    """Sets a variable in the fake tool's shared state, under its lock."""
    state = os.environ["ORVANE_FAKE_SCENARIO"] + ".state"
    with open(state + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(state) as f:
                data = json.load(f)
        except FileNotFoundError:
            data = {"vars": {}, "hits": {}, "seen": {}, "devices": []}
        data.setdefault("vars", {})[name] = value
        with open(state + ".tmp", "w") as f:
            json.dump(data, f)
        os.replace(state + ".tmp", state)


def pictures(width, height):
    row = bytes(BACKGROUND + (255,)) * width
    band = bytes(BAND + (255,)) * width
    count = max(1, height // STEP_ROWS)
    out = []
    for k in range(count):
        top = k * STEP_ROWS
        rows = [band if top <= y < top + BAND_ROWS else row for y in range(height)]
        out.append(b"".join(rows))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator-pid", type=int, required=True)
    ap.add_argument("--width", type=int, default=360)
    ap.add_argument("--height", type=int, default=720)
    ap.add_argument("--fps", type=int, default=10)
    ap.add_argument("--work-dir", required=True, help="folder for the generated message code")
    ap.add_argument("args", nargs=argparse.REMAINDER, help="the emulator's command line")
    args = ap.parse_args()
    if args.args[:1] == ["--"]:
        args.args = args.args[1:]
    parent = args.emulator_pid

    # Ends with the emulator, whichever way it goes (kill command, kill -9 of its group).
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    if os.getppid() != parent:
        return

    deadline = time.monotonic() + 30
    port, ports = None, []
    while port is None and time.monotonic() < deadline and not stop.is_set():
        try:
            ports = listening_ports(parent)
        except OSError:
            return  # the emulator is gone
        # More than one port: a listening socket leaked into the emulator from
        # the program that started it. Then the console cannot be told apart.
        if len(ports) == 1:
            port = ports[0]
        else:
            time.sleep(0.02)
    if port is None:
        sys.exit("emulator screen: the emulator does not listen on exactly one port: %s" % ports)

    os.makedirs(args.work_dir, exist_ok=True)
    pb2, pb2_grpc = grpc_screenshot_peer.load_stubs(args.work_dir)
    token = os.urandom(16).hex()
    frames = pictures(args.width, args.height)

    class Controller(pb2_grpc.EmulatorControllerServicer):
        def streamScreenshot(self, request, context):
            if dict(context.invocation_metadata()).get("authorization") != "Bearer " + token:
                context.abort(grpc.StatusCode.UNAUTHENTICATED, "bad token")
            fmt = pb2.ImageFormat(format=pb2.ImageFormat.RGBA8888, width=args.width, height=args.height)
            seq = 0
            pause = 1.0 / args.fps
            while context.is_active() and not stop.is_set():
                yield pb2.Image(format=fmt, width=args.width, height=args.height,
                                image=frames[seq % len(frames)], seq=seq)
                seq += 1
                time.sleep(pause)

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    pb2_grpc.add_EmulatorControllerServicer_to_server(Controller(), server)
    grpc_port = server.add_insecure_port("127.0.0.1:0")
    server.start()

    running = os.path.join(os.environ["XDG_RUNTIME_DIR"], "avd", "running")
    os.makedirs(running, exist_ok=True)
    discovery = os.path.join(running, "pid_%d.ini" % parent)
    with open(discovery + ".tmp", "w") as f:
        f.write("port.serial=%d\nport.adb=%d\ngrpc.port=%d\ngrpc.token=%s\ncmdline=%s\n"
                % (port, port + 1, grpc_port, token, " ".join(["emulator"] + args.args)))
    os.replace(discovery + ".tmp", discovery)
    # The scenario holds the boot back until the screen is up, as a real
    # emulator's gRPC service is up before Android has booted.
    tell_fake_tool("screen:emulator-%d" % port, "on")
    print("emulator screen: console %d, gRPC %d" % (port, grpc_port), flush=True)

    try:
        while not stop.is_set() and os.getppid() == parent:
            stop.wait(0.1)
    finally:
        try:
            os.remove(discovery)
        except OSError:
            pass
        server.stop(0)


if __name__ == "__main__":
    main()
