#!/usr/bin/python3
"""Scripted server for the description a replica-set member or a query router gives of itself.

Usage: mongo_topology_mock.py HELLO [BUILDINFO]
HELLO and BUILDINFO are Extended JSON documents. The driver's own handshake and monitoring
("isMaster"/"ismaster") see a plain standalone server, so the driver keeps talking to it; an
explicit "hello" command gets HELLO, "buildInfo" gets BUILDINFO (default: version 7.0.0), and
anything else {ok: 1}. Prints its port, serves until its standard input closes.
"""
import sys

from bson import json_util
from mockupdb import MockupDB


def main():
    hello = json_util.loads(sys.argv[1])
    build = json_util.loads(sys.argv[2]) if len(sys.argv) > 2 else {"version": "7.0.0", "ok": 1}
    standalone = {"ismaster": True, "isWritablePrimary": True, "minWireVersion": 0, "maxWireVersion": 8,
                  "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000}
    server = MockupDB(port=0)
    server.autoresponds(lambda request: request.ok())
    server.autoresponds("buildInfo", build)
    server.autoresponds("buildinfo", build)
    server.autoresponds("hello", hello)
    for name in ("ismaster", "isMaster"):
        server.autoresponds(name, standalone)
    print(server.run(), flush=True)
    try:
        sys.stdin.read()
    finally:
        server.stop()


if __name__ == "__main__":
    main()
