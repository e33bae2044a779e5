"""The performance and cluster tabs in the real window, against scripted servers and FerretDB.

The connection screen and the sidebar are other screens: the tests connect through the `connect`
command and open the tabs through the page's store, as those screens do.
"""
import json
import math
import os
import subprocess
import tempfile
import time
import unittest
from datetime import datetime, timedelta, timezone

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import ROOT, App, AppTestCase

MOCK = os.path.join(ROOT, "tests", "mock", "mongo_mock.py")
LANGS = ("en", "es", "pt", "zh")


def iso(dt):
    return dt.strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "+00:00"


def date(dt):
    return {"$date": iso(dt)}


class Mock:
    """One scripted server; `commands(name)` reads what it was sent."""

    def __init__(self, rules):
        self.log = tempfile.mktemp(prefix="orvendix-mock-", suffix=".jsonl")
        self.rules = tempfile.mktemp(prefix="orvendix-rules-", suffix=".json")
        with open(self.rules, "w") as f:
            json.dump(rules, f)
        self.proc = subprocess.Popen(["/usr/bin/python3", MOCK, self.rules, self.log],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.uri = f"mongodb://127.0.0.1:{self.port}/?serverSelectionTimeoutMS=5000&retryWrites=false"

    def commands(self, name):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [c for c in map(json.loads, filter(None, f.read().splitlines())) if c["command"] == name]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def slow_line(when, ns, ms, command, plan, docs, keys, returned):
    return json.dumps({
        "t": date(when), "s": "I", "c": "COMMAND", "id": 51803, "ctx": "conn7", "msg": "Slow query",
        "attr": {"type": "command", "ns": ns, "appName": "billing-api", "remote": "10.0.4.17:51234",
                 "command": command, "planSummary": plan, "docsExamined": docs, "keysExamined": keys,
                 "nreturned": returned, "durationMillis": ms}})


def busy_primary_rules():
    """A replica-set primary under load: growing counters, a user operation in progress, slow
    queries in the log, a profiler at 100 ms, and explain/listIndexes answers for the analysis."""
    now = datetime.now(timezone.utc)
    statuses = []
    wave = 0
    for n in range(1, 400):
        wave += int(300 * (1 + math.sin(n / 3)))  # a load that rises and falls
        statuses.append({
            "host": "db1.prod:27017", "version": "7.0.5", "process": "mongod", "uptime": 86400 * 3 + n,
            "repl": {"setName": "rs0", "isWritablePrimary": True},
            "opcounters": {"insert": 120 * n + wave, "query": 900 * n + 3 * wave, "update": 60 * n, "delete": 5 * n,
                           "getmore": 30 * n, "command": 400 * n + wave},
            "connections": {"current": 80 + n % 9, "active": 6 + n % 4},
            "network": {"bytesIn": 900_000 * n + 5000 * wave, "bytesOut": 4_000_000 * n + 9000 * wave},
            "mem": {"resident": 2048 + n % 30, "virtual": 4096},
            "globalLock": {"activeClients": {"readers": n % 5, "writers": n % 3},
                           "currentQueue": {"readers": n % 2, "writers": 0}},
            "opLatencies": {"reads": {"latency": 1_500_000 * n + 20_000 * wave, "ops": 1000 * n},
                            "writes": {"latency": 800_000 * n, "ops": 185 * n},
                            "commands": {"latency": 300_000 * n, "ops": 400 * n}},
            "wiredTiger": {"cache": {"maximum bytes configured": 8 * 1024 ** 3,
                                     "bytes currently in the cache": (1500 + n % 40) * 1024 ** 2,
                                     "tracked dirty bytes in the cache": (20 + n % 10) * 1024 ** 2}},
            "ok": 1})
    tops = [{"totals": {"note": "all times in microseconds",
                        "shop.orders": {"total": {"time": 400_000 * n}, "readLock": {"count": 90 * n},
                                        "writeLock": {"count": 10 * n}},
                        "shop.customers": {"total": {"time": 120_000 * n}, "readLock": {"count": 30 * n},
                                           "writeLock": {"count": 2 * n}}}, "ok": 1} for n in range(1, 400)]
    log = [json.dumps({"t": date(now), "msg": "Connection accepted"}),
           slow_line(now - timedelta(seconds=20), "shop.orders", 1840,
                     {"find": "orders", "filter": {"status": "open", "customerId": 42}, "sort": {"createdAt": -1}, "$db": "shop"},
                     "COLLSCAN", 250000, 0, 12),
           slow_line(now - timedelta(seconds=10), "shop.customers", 420,
                     {"find": "customers", "filter": {"email": "a@example.com"}, "$db": "shop"}, "IXSCAN { email: 1 }", 1, 1, 1)]
    return [
        {"command": "hello", "reply": {"setName": "rs0", "hosts": ["db1.prod:27017"]}},
        {"command": "serverStatus", "replies": statuses},
        {"command": "top", "replies": tops},
        {"command": "currentOp", "reply": {"inprog": [
            {"opid": 918273, "desc": "conn31", "op": "query", "ns": "shop.orders", "active": True,
             "secs_running": 42, "microsecs_running": 42_300_000, "client": "10.0.4.17:51234", "appName": "billing-api",
             "planSummary": "COLLSCAN", "waitingForLock": False, "command": {"find": "orders", "filter": {"status": "open"}}},
            {"opid": 918274, "desc": "conn32", "op": "update", "ns": "shop.customers", "active": True,
             "secs_running": 0, "microsecs_running": 5300, "client": "10.0.4.18:40211", "appName": "crm",
             "planSummary": "IXSCAN { _id: 1 }", "waitingForLock": True}], "ok": 1}},
        {"command": "getLog", "reply": {"log": log, "totalLinesWritten": len(log), "ok": 1}},
        {"command": "profile", "reply": {"was": 0, "slowms": 100, "sampleRate": 1.0, "ok": 1}},
        {"command": "killOp", "reply": {"info": "attempting to kill op", "ok": 1}},
        {"command": "explain", "reply": {"explainVersion": "1", "queryPlanner": {
            "namespace": "shop.orders", "winningPlan": {"stage": "SORT", "sortPattern": {"createdAt": -1},
                                                        "inputStage": {"stage": "COLLSCAN", "direction": "forward"}},
            "rejectedPlans": []}, "ok": 1}},
        {"command": "listIndexes", "reply": {"cursor": {"id": 0, "ns": "shop.orders", "firstBatch": [
            {"v": 2, "key": {"_id": 1}, "name": "_id_"}]}, "ok": 1}},
    ]


def replica_set_rules():
    now = datetime.now(timezone.utc)
    member = lambda i, name, state, state_str, behind, **more: dict({
        "_id": i, "name": name, "health": 1, "state": state, "stateStr": state_str, "uptime": 86000 - i * 100,
        "optime": {"ts": {"$timestamp": {"t": int(now.timestamp()) - behind, "i": 1}}, "t": 7},
        "optimeDate": date(now - timedelta(seconds=behind)), "configVersion": 5, "configTerm": 7,
        "lastHeartbeat": date(now - timedelta(seconds=1)), "pingMs": 1 + i}, **more)
    status = {"set": "rs0", "date": date(now), "myState": 1, "term": 7, "majorityVoteCount": 2,
              "writeMajorityCount": 2, "votingMembersCount": 3,
              "electionCandidateMetrics": {"lastElectionReason": "stepUpRequestSkipDryRun",
                                           "lastElectionDate": date(now - timedelta(days=2))},
              "members": [
                  member(0, "db1.prod:27017", 1, "PRIMARY", 0, self=True, electionDate=date(now - timedelta(days=2))),
                  member(1, "db2.prod:27017", 2, "SECONDARY", 4, syncSourceHost="db1.prod:27017"),
                  member(2, "db3.prod:27017", 2, "SECONDARY", 95, syncSourceHost="db2.prod:27017",
                         infoMessage="syncing from: db2.prod:27017")],
              "ok": 1}
    dbs = [("shop", 3_200_000_000, 41, 12_000_000), ("analytics", 900_000_000, 12, 3_100_000), ("admin", 40960, 1, 3)]
    return [
        {"command": "hello", "reply": {"setName": "rs0", "hosts": ["db1.prod:27017", "db2.prod:27017", "db3.prod:27017"],
                                        "primary": "db1.prod:27017", "me": "db1.prod:27017"}},
        {"command": "buildInfo", "reply": {"version": "7.0.5", "gitVersion": "7809d71e84e314b497f282ea8aa06d7ded3eb205",
                                            "modules": ["enterprise"], "ok": 1}},
        {"command": "serverStatus", "reply": {"host": "db1.prod:27017", "process": "mongod", "uptime": 86400 * 12,
                                               "storageEngine": {"name": "wiredTiger"},
                                               "connections": {"current": 84, "available": 51116, "active": 9},
                                               "mem": {"resident": 6144}, "ok": 1}},
        {"command": "hostInfo", "reply": {"system": {"hostname": "db1.prod:27017", "numCores": 8, "memSizeMB": 32000},
                                           "os": {"name": "Ubuntu 22.04"}, "ok": 1}},
        {"command": "listDatabases", "reply": {"databases": [{"name": n, "sizeOnDisk": s, "empty": False} for n, s, _, _ in dbs],
                                                "totalSize": sum(s for _, s, _, _ in dbs), "ok": 1}},
        {"command": "dbStats", "reply": {"dataSize": 2_100_000_000, "storageSize": 2_600_000_000, "indexSize": 600_000_000,
                                          "collections": 41, "objects": 12_000_000, "ok": 1}},
        {"command": "replSetGetStatus", "reply": status},
        {"command": "replSetGetConfig", "reply": {"config": {"_id": "rs0", "version": 5, "term": 7, "members": [
            {"_id": 0, "host": "db1.prod:27017", "priority": 2, "votes": 1},
            {"_id": 1, "host": "db2.prod:27017", "priority": 1, "votes": 1},
            {"_id": 2, "host": "db3.prod:27017", "priority": 0, "votes": 1, "hidden": True}]}, "ok": 1}},
    ]


class MonitoringScreens(AppTestCase):
    @classmethod
    def setUpClass(cls):
        # Without a system language the page does not come up under the test display (LANG=C).
        cls.app = App(env={"LANGUAGE": "en_US"})
        cls.app.wait_for("[data-testid=frame-root]")
        WebDriverWait(cls.app.driver, 15).until(lambda d: d.execute_script(
            "const s = document.querySelector('[data-testid=splash]');"
            " return !s || getComputedStyle(s).display === 'none' || getComputedStyle(s).opacity === '0'"))

    def setUp(self):
        self.d = self.app.driver
        self.set_language("en")

    def set_language(self, code):
        self.d.execute_script("window.orvendixSetLanguage(arguments[0])", code)

    def open(self, uri, name, kind):
        ok, conn = self.app.call("connect", {"uri": uri, "name": name})
        self.assertTrue(ok, conn)
        self.d.execute_script(
            "const s = window.orvendixStore.getState(); s.addConnection(arguments[0]);"
            " s.openTab({ kind: arguments[1], connId: arguments[0].connId });", conn, kind)
        self.addCleanup(self.close, conn["connId"])
        return conn["connId"]

    def close(self, conn_id):
        self.d.execute_script("window.orvendixStore.getState().removeConnection(arguments[0])", conn_id)
        self.app.call("disconnect", {"connId": conn_id})

    def wait(self, predicate, timeout=30):
        return WebDriverWait(self.d, timeout).until(lambda d: predicate())

    def text(self, css):
        shown = self.visible(css)
        return shown[0].get_attribute("textContent") if shown else ""

    def visible(self, css):
        return [e for e in self.d.find_elements(By.CSS_SELECTOR, css) if e.is_displayed()]

    def samples(self):
        shown = self.visible("[data-testid=perf-samples]")
        return int("".join(ch for ch in shown[0].get_attribute("textContent").split("·")[-1] if ch.isdigit())) if shown else 0

    def chart_pixels(self):
        return self.d.execute_script(
            "return [...document.querySelectorAll('[data-testid=perf-chart] canvas')]"
            ".filter((c) => c.offsetParent).map((c) => c.toDataURL())")

    def test_performance_tab_on_a_busy_primary(self):
        mock = Mock(busy_primary_rules())
        self.addCleanup(mock.close)
        self.open(mock.uri, "prod primary", "performance")
        self.wait(lambda: self.samples() >= 3)
        header = self.text("[data-testid=perf-header]")
        self.assertIn("db1.prod:27017 · mongod 7.0.5", header)
        self.assertIn("rs0 (primary)", header)
        before = self.chart_pixels()
        self.assertEqual(len(before), 6)
        count = self.samples()
        self.wait(lambda: self.samples() >= count + 2)
        self.assertNotEqual(self.chart_pixels(), before, "the charts move with new samples")
        kpis = [e.get_attribute("innerText") for e in self.visible("[data-testid=kpi]")]
        self.assertEqual(len(kpis), 6)
        self.assertIn("GB", kpis[5])  # of the configured WiredTiger cache
        for code in LANGS:
            self.set_language(code)
            self.app.screenshot(f"performance-metrics-{code}.png")
        self.set_language("en")

        # Kill the long query, after the confirmation.
        self.d.find_element(By.XPATH, "//button[@role='tab'][contains(., 'Current operations')]").click()
        rows = self.wait(lambda: self.visible("[data-testid=op-row]"))
        self.assertIn("shop.orders", rows[0].get_attribute("innerText"))
        self.assertIn("42s", rows[0].get_attribute("innerText"))
        # The skull shows while the pointer is over the row; WebDriver here cannot hover.
        self.d.execute_script("arguments[0].click()", rows[0].find_element(By.CSS_SELECTOR, "[data-testid=kill-op]"))
        dialog = self.app.wait_for("[data-testid=confirm-dialog]")
        self.assertIn("Kill operation 918273 (query on shop.orders), running for 42s?", dialog.get_attribute("innerText"))
        self.app.screenshot("performance-kill-confirm.png")
        self.assertEqual(mock.commands("killOp"), [])
        dialog.find_element(By.CSS_SELECTOR, "[data-testid=confirm-button]").click()
        self.wait(lambda: mock.commands("killOp"))
        self.assertEqual(mock.commands("killOp")[0]["doc"]["op"], {"$numberLong": "918273"})
        self.wait(lambda: "Operation killed" in self.d.find_element(By.CSS_SELECTOR, "[data-testid=toast-stack]").get_attribute("innerText"))

        # The slow operations from the log, newest first; analyse the collection scan.
        self.d.find_element(By.XPATH, "//button[@role='tab'][contains(., 'Slow operations')]").click()
        slow = self.wait(lambda: self.visible("[data-testid=slow-row]"))
        self.assertIn("shop.customers", slow[0].get_attribute("innerText"))
        self.assertIn("shop.orders", slow[1].get_attribute("innerText"))
        for code in LANGS:
            self.set_language(code)
            self.app.screenshot(f"performance-slow-{code}.png")
        self.set_language("en")
        slow[1].find_element(By.CSS_SELECTOR, "[data-testid=analyze-slow]").click()
        panel = self.app.wait_for("[data-testid=analysis-panel]")
        self.wait(lambda: panel.find_elements(By.CSS_SELECTOR, "[data-testid=verdict]"))
        self.assertEqual(panel.find_element(By.CSS_SELECTOR, "[data-testid=verdict]").get_attribute("textContent"), "Inefficient")
        command = panel.find_element(By.CSS_SELECTOR, "[data-testid=create-command]").get_attribute("innerText")
        self.assertTrue(command.startswith('db.getCollection("orders").createIndex('), command)
        self.assertIn("No index was used", panel.find_element(By.CSS_SELECTOR, "[data-testid=findings]").get_attribute("innerText"))
        self.assertEqual(mock.commands("explain")[0]["doc"]["verbosity"], "queryPlanner")
        for code in LANGS:
            self.set_language(code)
            self.app.screenshot(f"analysis-panel-{code}.png")
        self.set_language("en")
        self.d.find_element(By.CSS_SELECTOR, "[data-testid=analysis-panel] button[aria-label=Close]").click()

        # The same slow queries grouped into patterns, with the capture box.
        self.d.find_element(By.XPATH, "//button[@role='tab'][contains(., 'Cross-database patterns')]").click()
        cards = self.wait(lambda: self.visible("[data-testid=pattern-card]"))
        self.assertIn("orders", cards[0].get_attribute("innerText"))
        self.assertIn("prod primary", self.text("[data-testid=pattern-sources]"))
        cards[0].find_element(By.TAG_NAME, "button").click()
        for code in LANGS:
            self.set_language(code)
            self.app.screenshot(f"patterns-{code}.png")
        self.set_language("en")

    def test_cluster_tab_on_a_replica_set(self):
        mock = Mock(replica_set_rules())
        self.addCleanup(mock.close)
        self.open(mock.uri, "prod rs0", "cluster")
        rows = self.wait(lambda: self.visible("[data-testid=member-row]"))
        self.assertEqual(len(rows), 3)
        lags = [r.find_element(By.CSS_SELECTOR, "[data-testid=member-lag]").get_attribute("innerText") for r in rows]
        self.assertEqual(lags, ["0s", "4s", "1m 35s"])
        self.assertIn("text-danger", rows[2].find_element(By.CSS_SELECTOR, "[data-testid=member-lag]").get_attribute("class"))
        self.assertIn("PRIMARY", rows[0].get_attribute("innerText"))
        self.wait(lambda: self.visible("[data-testid=db-row]"))
        self.assertIn("replica set rs0", self.text("[data-testid=cluster-summary]"))
        # Polls follow one another, never overlapping.
        self.wait(lambda: len(mock.commands("replSetGetStatus")) >= 3)
        polls = mock.commands("replSetGetStatus")
        self.assertTrue(all(b["start"] >= a["end"] for a, b in zip(polls, polls[1:])))
        for code in LANGS:
            self.set_language(code)
            self.app.screenshot(f"cluster-replica-set-{code}.png")

    def test_cluster_tab_on_ferretdb_is_standalone(self):
        self.open(os.environ["ORVENDIX_TEST_MONGO_URI"], "ferret", "cluster")
        panel = self.wait(lambda: [p for p in self.visible("[data-testid=repl-panel]") if "Standalone" in p.get_attribute("innerText")])
        self.assertIn("Standalone server, no replica set", panel[0].get_attribute("innerText"))
        cards = self.wait(lambda: self.visible("[data-testid=fact-card]"))
        self.assertEqual(len(cards), 6)
        self.assertIn("standalone", self.text("[data-testid=cluster-summary]"))
        for code in LANGS:
            self.set_language(code)
            self.app.screenshot(f"cluster-standalone-{code}.png")

    def test_performance_tab_on_ferretdb_says_what_it_does_not_report(self):
        # FerretDB's serverStatus has no opcounters, connections, network or memory sections.
        self.open(os.environ["ORVENDIX_TEST_MONGO_URI"], "ferret", "performance")
        self.wait(lambda: self.samples() >= 2)
        kpis = [e.get_attribute("innerText") for e in self.visible("[data-testid=kpi]")]
        self.assertEqual(len(kpis), 6)
        for kpi in kpis:
            self.assertIn("not reported", kpi)
        covered = self.visible("[data-testid=not-reported]")
        self.assertEqual(len(covered), 5)
        # FerretDB has no top: the hot collections are not reported, not "no activity".
        hot = self.wait(lambda: self.visible("[data-testid=panel-not-reported]"))
        self.assertIn("CommandNotFound", hot[0].get_attribute("innerText"))
        for code in LANGS:
            self.set_language(code)
            self.app.screenshot(f"performance-ferretdb-{code}.png")
        self.set_language("en")


if __name__ == "__main__":
    unittest.main()
