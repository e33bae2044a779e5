#!/usr/bin/python3
"""Scripted MongoDB wire-protocol server for tests that need server replies the test server
cannot give (authorisation failures, time limits, write-concern errors).

Usage: mongo_mock.py RULES
RULES is a JSON text or the path of a JSON file: a list of {"command": NAME, "reply": DOC},
DOC in Extended JSON, or {"command": NAME, "hold": true} for a command that is never answered
(the client waits until its own time-out). The server answers hello/isMaster as a standalone server, each listed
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


def responder(name, reply, hold=False):
    """Answers every request whose command name is `name`, whatever the command's value; with
    `hold`, takes it and never answers."""
    def handle(request):
        if getattr(request, "command_name", None) == name:
            return True if hold else request.reply(reply)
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
        server.autoresponds(responder(rule["command"], rule.get("reply"), rule.get("hold", False)))
    for name in ("ismaster", "isMaster", "hello"):  # names match case-sensitively
        server.autoresponds(name, hello)
    port = server.run()
    print(port, flush=True)
    try:
        sys.stdin.read()
    finally:
        server.stop()


if __name__ == "__main__":
    main()
