#!/usr/bin/python3
"""A gRPC server with EmulatorController.streamScreenshot for the screenshot
client's tests and benchmark. The message code is generated from
emulator_controller.proto at start-up.

Every picture is width x height RGBA; byte i of picture seq is (i + seq) & 255,
so a receiver can check each picture and its order. With --frames 0 the
pictures repeat; --numbered then writes seq itself into the first four bytes
(u32, little endian), and --reorder (numbered too) sends each pair of pictures
the wrong way round (1, 0, 3, 2, ...), for the receivers' order checks. Once listening, the port
is written to --port-file (through a rename, so readers never see half)."""

import argparse
import importlib
import os
import shutil
import struct
import sys
import tempfile
from concurrent import futures

import grpc
from grpc_tools import protoc

HERE = os.path.dirname(os.path.abspath(__file__))


def load_stubs(workdir):
    rc = protoc.main(["protoc", "-I" + HERE, "--python_out=" + workdir, "--grpc_python_out=" + workdir,
                      os.path.join(HERE, "emulator_controller.proto")])
    if rc != 0:
        sys.exit("protoc failed")
    sys.path.insert(0, workdir)
    return (importlib.import_module("emulator_controller_pb2"),
            importlib.import_module("emulator_controller_pb2_grpc"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--frames", type=int, default=30, help="pictures per call; 0 streams until the client goes")
    ap.add_argument("--width", type=int, default=720)
    ap.add_argument("--height", type=int, default=1440)
    ap.add_argument("--distinct", type=int, default=8, help="distinct pictures prepared when --frames is 0")
    ap.add_argument("--numbered", action="store_true", help="with --frames 0: seq in the first four bytes")
    ap.add_argument("--reorder", action="store_true", help="with --frames 0: numbered, pairs of pictures swapped")
    ap.add_argument("--request-file", help="where to write the fields of the last request")
    ap.add_argument("--work-dir", help="folder for the generated code (kept); default: a temporary one")
    args = ap.parse_args()

    workdir = args.work_dir or tempfile.mkdtemp(prefix="orvane-grpc-peer-")
    os.makedirs(workdir, exist_ok=True)
    try:
        pb2, pb2_grpc = load_stubs(workdir)
        size = args.width * args.height * 4
        base = bytes(range(256)) * (size // 256 + 1)
        base = base[:size]

        def pixels(seq):
            return base.translate(bytes((i + seq) & 255 for i in range(256)))

        def image(seq, data):
            fmt = pb2.ImageFormat(format=pb2.ImageFormat.RGBA8888, width=args.width, height=args.height)
            return pb2.Image(format=fmt, width=args.width, height=args.height, image=data, seq=seq)

        prepared = None
        if args.frames == 0:
            prepared = [pixels(s) for s in range(max(1, args.distinct))]

        class Controller(pb2_grpc.EmulatorControllerServicer):
            def streamScreenshot(self, request, context):
                if args.request_file:
                    with open(args.request_file + ".tmp", "w") as f:
                        f.write("%d %d %d %d\n" % (request.format, request.width, request.height, request.display))
                    os.replace(args.request_file + ".tmp", args.request_file)
                metadata = dict(context.invocation_metadata())
                if metadata.get("authorization") != "Bearer " + args.token:
                    context.abort(grpc.StatusCode.UNAUTHENTICATED, "bad token")
                if prepared is not None:
                    n = 0
                    while context.is_active():
                        seq = n ^ 1 if args.reorder else n
                        data = prepared[seq % len(prepared)]
                        if args.numbered or args.reorder:
                            data = struct.pack("<I", seq & 0xFFFFFFFF) + memoryview(data)[4:]
                        yield image(seq, data)
                        n += 1
                else:
                    for seq in range(args.frames):
                        yield image(seq, pixels(seq))

        server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
        pb2_grpc.add_EmulatorControllerServicer_to_server(Controller(), server)
        port = server.add_insecure_port("127.0.0.1:0")
        server.start()
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(args.port_file + ".tmp", args.port_file)
        print("listening on %d" % port, flush=True)
        server.wait_for_termination()
    finally:
        if not args.work_dir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
