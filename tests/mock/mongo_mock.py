#!/usr/bin/python3
"""Scripted MongoDB wire-protocol server for tests that need server replies the test server
cannot give (authorisation failures, time limits, write-concern errors).

Usage: mongo_mock.py RULES [RECORD]
RULES is a JSON text or the path of a JSON file: a list of {"command": NAME, "reply": DOC},
DOC in Extended JSON, {"command": NAME, "replies": [DOC, ...]} for replies given in turn (the
last one repeats), or {"command": NAME, "hold": true} for a command that is never answered
(the client waits until its own time-out). With RECORD, every command received other than the
handshake is appended to that file as one line of canonical Extended JSON. The server answers hello/isMaster as a standalone server, each listed
command with its reply, and anything else with {ok: 1}. It prints its port on the first line
of standard output and serves until it is terminated or its standard input closes.
"""
import os
import sys

from bson import json_util
from mockupdb import MockupDB


def load_rules(arg):
    text = open(arg).read() if os.path.exists(arg) else arg
    return json_util.loads(text)


def responder(name, replies, hold=False):
    """Answers every request whose command name is `name`, whatever the command's value, with
    the replies in turn (the last repeats); with `hold`, takes it and never answers."""
    turn = [0]

    def handle(request):
        if getattr(request, "command_name", None) == name:
            if hold:
                return True
            reply = replies[min(turn[0], len(replies) - 1)]
            turn[0] += 1
            return request.reply(reply)
        return False
    return handle


def recorder(path):
    """Appends each command to `path` and leaves it to the other responders."""
    handshake = {"ismaster", "isMaster", "hello"}

    def handle(request):
        if getattr(request, "command_name", None) not in handshake:
            with open(path, "a") as f:
                f.write(json_util.dumps(request.doc, json_options=json_util.CANONICAL_JSON_OPTIONS) + "\n")
        return False
    return handle


def main():
    rules = load_rules(sys.argv[1]) if len(sys.argv) > 1 else []
    server = MockupDB(port=0)
    hello = {"ismaster": True, "isWritablePrimary": True, "minWireVersion": 0, "maxWireVersion": 8,
             "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000}
    # Most recently added responders win: the catch-all goes first.
    server.autoresponds(lambda request: request.ok())
    for rule in rules:
        replies = rule["replies"] if "replies" in rule else [rule.get("reply")]
        server.autoresponds(responder(rule["command"], replies, rule.get("hold", False)))
    for name in ("ismaster", "isMaster", "hello"):  # names match case-sensitively
        server.autoresponds(name, hello)
    if len(sys.argv) > 2:
        server.autoresponds(recorder(sys.argv[2]))
    port = server.run()
    print(port, flush=True)
    try:
        sys.stdin.read()
    finally:
        server.stop()


if __name__ == "__main__":
    main()
