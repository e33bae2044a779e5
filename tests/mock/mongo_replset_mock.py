#!/usr/bin/python3
"""Scripted two-member replica set whose primary can change, for what no test server can show:
which member a command reaches across a failover.

Usage: mongo_replset_mock.py LOG
Two servers on loopback ports answer the handshake as members of set "rs" (the first is primary).
A {"failover": 1} command on either makes the other one primary (both answer it at once, so the
driver sees the change at its next check). Each keeps profiler settings as a server does: a
"profile" command is answered with the settings held before it ({was: 0, slowms, sampleRate}, 100
and 1.0 at first) and sets those it carries. Anything else gets {ok: 1}. Every command other than
the handshake is appended to LOG as one JSON line: {"member" (0 or 1), "command", "doc"
(canonical Extended JSON)}. Prints both ports on its first line, serves until its standard input
closes.
"""
import json
import sys
import threading

from bson import json_util
from mockupdb import MockupDB

LOCK = threading.Lock()
HANDSHAKE = ("ismaster", "isMaster", "hello")


def main():
    log = sys.argv[1]
    servers = [MockupDB(port=0), MockupDB(port=0)]
    state = {"primary": 0}
    settings = [{"slowms": 100, "sampleRate": 1.0}, {"slowms": 100, "sampleRate": 1.0}]
    hosts = []

    def responder(member):
        def handle(request):
            name = getattr(request, "command_name", None)
            with LOCK:
                primary = state["primary"] == member
                if name in HANDSHAKE:
                    return request.reply({
                        "ismaster": primary, "isWritablePrimary": primary, "secondary": not primary,
                        "setName": "rs", "hosts": hosts, "primary": hosts[state["primary"]], "me": hosts[member],
                        "minWireVersion": 0, "maxWireVersion": 8, "maxBsonObjectSize": 16777216,
                        "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000})
                doc = request.doc
                with open(log, "a") as f:
                    f.write(json.dumps({"member": member, "command": name,
                                        "doc": json.loads(json_util.dumps(
                                            doc, json_options=json_util.CANONICAL_JSON_OPTIONS))}) + "\n")
                if name == "failover":
                    state["primary"] = 1 - state["primary"]
                    return request.ok()
                if name == "profile":
                    held = settings[member]
                    reply = {"was": 0, "slowms": held["slowms"], "sampleRate": held["sampleRate"], "ok": 1}
                    for key in ("slowms", "sampleRate"):
                        if key in doc:
                            held[key] = doc[key]
                    return request.reply(reply)
            return request.ok()
        return handle

    for member, server in enumerate(servers):
        server.autoresponds(responder(member))
        server.run()
        hosts.append("127.0.0.1:%d" % server.port)
    print(servers[0].port, servers[1].port, flush=True)
    try:
        sys.stdin.read()
    finally:
        for server in servers:
            server.stop()


if __name__ == "__main__":
    main()
