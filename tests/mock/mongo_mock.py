#!/usr/bin/python3
"""Scripted MongoDB wire-protocol server for tests that need server replies the test server
cannot give (authorisation failures, time limits, write-concern errors).

Usage: mongo_mock.py RULES [LOG]
RULES is a JSON text or the path of a JSON file: a list of {"command": NAME, "reply": DOC},
DOC in Extended JSON (an object that gives a key twice is sent with both, in order), or {"command": NAME, "hold": true} for a command that is never answered
(the client waits until its own time-out). A rule may give "replies": [DOC, ...] instead, served
one per request with the last repeated (a reply given as the text "hangup" closes the connection
instead of answering; the text "profiler" answers a "profile" command as a server's profiler does:
the settings held before it, {was: 0, slowms, sampleRate, ok: 1}, then takes its slowms and
sampleRate; the rule's "settings" gives the first ones, {slowms: 100, sampleRate: 1.0} when
absent), and "delay": SECONDS to wait before answering; with
"pipelineLength": N it answers only commands whose "pipeline" holds N stages (later rules are
tried first, so put such a rule after the general one for the same command). The server
answers hello/isMaster as a standalone server (a "hello" rule's reply is laid over that answer,
for the handshake too: a replica-set member or a mongos), each listed command with its reply,
and anything else with {ok: 1}. With LOG, every command other than the handshake is appended to
that file as one JSON line: {"command", "db", "doc" (canonical Extended JSON), "start", "end"}
(monotonic seconds). It prints its port on the first line of standard output and serves until it
is terminated or its standard input closes.
"""
import json
import os
import struct
import sys
import threading
import time

import bson
from bson import json_util
from bson.raw_bson import RawBSONDocument
from mockupdb import MockupDB


def pairs_hook(pairs):
    """An object as json_util reads it; one that gives a key twice becomes raw BSON holding every
    pair in order (drivers can store such documents; a dict keeps one value a key)."""
    if len({k for k, _ in pairs}) == len(pairs):
        return json_util.object_pairs_hook(pairs)
    body = b"".join(bson.encode({k: v})[4:-1] for k, v in pairs)
    return RawBSONDocument(struct.pack("<i", len(body) + 5) + body + b"\x00")


def load_rules(arg):
    text = open(arg).read() if os.path.exists(arg) else arg
    return json.loads(text, object_pairs_hook=pairs_hook)


LOCK = threading.Lock()
LOG = None
HANDSHAKE = ("ismaster", "isMaster", "hello")


def log(request, start):
    if LOG is None:
        return
    doc = request.doc
    line = json.dumps({"command": request.command_name, "db": doc.get("$db", ""),
                       "doc": json.loads(json_util.dumps(doc, json_options=json_util.CANONICAL_JSON_OPTIONS)),
                       "start": start, "end": time.monotonic()})
    with LOCK:
        with open(LOG, "a") as f:
            f.write(line + "\n")


def responder(name, rule):
    """Answers every request whose command name is `name`, whatever the command's value; with
    `hold`, takes it and never answers."""
    replies = rule.get("replies") or [rule.get("reply")]
    served = [0]
    settings = dict({"slowms": 100, "sampleRate": 1.0}, **rule.get("settings", {}))

    def handle(request):
        if getattr(request, "command_name", None) != name:
            return False
        if "pipelineLength" in rule and len(request.doc.get("pipeline", [])) != rule["pipelineLength"]:
            return False
        start = time.monotonic()
        if rule.get("hold", False):
            return True
        with LOCK:
            reply = replies[min(served[0], len(replies) - 1)]
            served[0] += 1
        if rule.get("delay"):
            # MockupDB runs responders under its server-wide lock: wait without it, so that
            # requests on other connections are answered meanwhile.
            with request.server._unlock():
                time.sleep(rule["delay"])
        log(request, start)
        if reply == "hangup":  # the connection drops after the command arrived
            return request.hangup()
        if reply == "profiler":
            with LOCK:
                reply = {"was": 0, "slowms": settings["slowms"], "sampleRate": settings["sampleRate"], "ok": 1}
                for key in ("slowms", "sampleRate"):
                    if key in request.doc:
                        settings[key] = request.doc[key]
        return request.reply(reply)
    return handle


def catch_all(request):
    if getattr(request, "command_name", None) not in HANDSHAKE:
        log(request, time.monotonic())
    return request.ok()


def main():
    global LOG
    rules = load_rules(sys.argv[1]) if len(sys.argv) > 1 else []
    LOG = sys.argv[2] if len(sys.argv) > 2 else None
    server = MockupDB(port=0)
    hello = {"ismaster": True, "isWritablePrimary": True, "minWireVersion": 0, "maxWireVersion": 8,
             "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000}
    # Most recently added responders win: the catch-all goes first.
    server.autoresponds(catch_all)
    for rule in rules:
        if rule["command"] == "hello":
            hello.update(rule.get("reply") or {})
            continue
        server.autoresponds(responder(rule["command"], rule))
    for name in HANDSHAKE:  # names match case-sensitively
        server.autoresponds(name, hello)
    port = server.run()
    print(port, flush=True)
    try:
        sys.stdin.read()
    finally:
        server.stop()


if __name__ == "__main__":
    main()
