"""The MCP endpoint of the real program with the official MCP client (the TypeScript SDK): an outside
client initializes, lists the tools, reads documents from FerretDB (approval mode "dangerous": reads
run at once), and calls a write tool that waits until the user approves it on its card in the
copilot panel; the change is then on the server. A call that asked before the page listened (here: a
page loaded again while it waits) still gets its card and is approved from it. The raw HTTP cases
are the integration tests' (tests/integration/ai_mcp_endpoint_test.cpp)."""
import json
import os
import subprocess
import tempfile
import unittest

import pymongo

from selenium.webdriver.common.by import By

from harness import App, ROOT, free_port, wait_until

MONGO_URI = os.environ.get("ORVENDIX_TEST_MONGO_URI", "")
TOKEN = "ab" * 32
WAIT = 40


@unittest.skipUnless(MONGO_URI, "needs FerretDB (scripts/test-env)")
class McpClient(unittest.TestCase):
    def setUp(self):
        self.db = f"mcp_e2e_{os.getpid()}"
        self.server = pymongo.MongoClient(MONGO_URI)
        self.server[self.db].items.insert_many([{"_id": i, "n": i} for i in range(25)])
        self.mcp_port = free_port()
        home = tempfile.mkdtemp(prefix="orvendix-e2e-")
        folder = os.path.join(home, "com.quendrax.app")
        os.makedirs(folder)
        with open(os.path.join(folder, "ai-settings.json"), "w") as f:
            json.dump({"approval": "dangerous", "mcpEnabled": True, "mcpPort": self.mcp_port, "mcpToken": TOKEN}, f)
        self.app = App(data_home=home)

    def tearDown(self):
        self.app.close()
        self.server.drop_database(self.db)
        self.server.close()

    def test_outside_client_reads_and_writes_after_the_window_approves(self):
        ok, conn = self.app.call("connect", {"uri": MONGO_URI, "name": "ferret"})
        self.assertTrue(ok, conn)
        # Collect the approval requests the window receives.
        self.app.call("plugin:event|listen", {"event": "agent-approval"})
        self.app.driver.execute_script("""
            window.__approvals = [];
            window.addEventListener("orvendix:message", (e) => {
              const m = JSON.parse(e.detail);
              if (m.kind === "event" && m.event === "agent-approval") window.__approvals.push(m.payload);
            });""")
        target = {"connection_id": conn["connId"], "database": self.db, "collection": "items"}
        calls = [
            {"name": "find", "arguments": {**target, "filter": "{ n: { $gte: 3 } }", "sort": "{ n: 1 }"}},
            {"name": "insert_documents", "arguments": {**target, "documents": "[{ _id: 100, by: 'mcp' }]"}},
        ]
        client = subprocess.Popen(
            ["node", os.path.join(ROOT, "e2e", "mcp_session.mjs"), f"http://127.0.0.1:{self.mcp_port}/mcp", TOKEN,
             json.dumps(calls)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            lines = [json.loads(client.stdout.readline()) for _ in range(3)]
            init, tools, found = lines
            self.assertEqual(init["step"], "initialize", lines)
            self.assertEqual(init["server"]["name"], "orvendix")
            self.assertTrue(init["instructions"].startswith("Tools for the MongoDB open in Orvendix."))
            self.assertEqual(len(tools["names"]), 20)
            self.assertIn("insert_documents", tools["names"])
            self.assertFalse(found["result"]["isError"], found)
            docs = json.loads(found["result"]["content"][0]["text"])
            self.assertEqual(len(docs), 20)  # the default limit
            self.assertEqual(docs[0], {"_id": 3, "n": 3})

            # The write waits for the window; nothing is written before the approval.
            request = wait_until(lambda: self.app.driver.execute_script("return window.__approvals[0]"))
            self.assertEqual(request["item"]["tool"], "insert_documents")
            self.assertEqual(request["target"], {"connectionId": conn["connId"], "connectionName": "ferret",
                                                 "database": self.db, "collection": "items"})
            self.assertEqual(request["arguments"]["documents"], "[{ _id: 100, by: 'mcp' }]")
            self.assertIsNone(self.server[self.db].items.find_one({"_id": 100}))
            # The outside client's call shows in the panel with its own approval card: approve it there.
            d = self.app.driver
            # The splash takes the clicks until it has given way, as it does the user's.
            wait_until(lambda: d.execute_script(
                "const s = document.querySelector('[data-testid=splash]');"
                " return !s || getComputedStyle(s).display === 'none' || getComputedStyle(s).opacity === '0'"))
            if not d.find_elements(By.CSS_SELECTOR, "[data-testid=copilot-panel]"):
                d.find_element(By.CSS_SELECTOR, "[data-testid=copilot-toggle]").click()
            card = wait_until(lambda: d.find_elements(By.CSS_SELECTOR, "[data-testid=mcp-activity] [data-testid=approval-card]"))[0]
            self.assertIn(f"ferret › {self.db}.items", card.get_attribute("textContent"))
            self.app.screenshot("mcp-approval-card.png")
            card.find_elements(By.TAG_NAME, "button")[-1].click()  # Approve
            written = json.loads(client.stdout.readline())
            self.assertFalse(written["result"]["isError"], written)
            self.assertEqual(written["result"]["content"][0]["text"], f"1 document(s) inserted into {self.db}.items.")
            self.assertEqual(self.server[self.db].items.find_one({"_id": 100}), {"_id": 100, "by": "mcp"})
            self.assertEqual(client.wait(timeout=WAIT), 0, client.stderr.read())
        finally:
            if client.poll() is None:
                client.kill()
            client.wait()

    def test_an_approval_asked_before_the_page_listens_gets_its_card(self):
        ok, conn = self.app.call("connect", {"uri": MONGO_URI, "name": "ferret"})
        self.assertTrue(ok, conn)
        target = {"connection_id": conn["connId"], "database": self.db, "collection": "items"}
        calls = [{"name": "insert_documents", "arguments": {**target, "documents": "[{ _id: 200, by: 'early' }]"}}]
        d = self.app.driver
        self.assertTrue(self.app.call("plugin:event|listen", {"event": "agent-approval"})[0])
        d.execute_script("""
            window.__approvals = [];
            window.addEventListener("orvendix:message", (e) => {
              const m = JSON.parse(e.detail);
              if (m.kind === "event" && m.event === "agent-approval") window.__approvals.push(m.payload);
            });""")
        client = subprocess.Popen(
            ["node", os.path.join(ROOT, "e2e", "mcp_session.mjs"), f"http://127.0.0.1:{self.mcp_port}/mcp", TOKEN,
             json.dumps(calls)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertEqual([json.loads(client.stdout.readline())["step"] for _ in range(2)], ["initialize", "tools"])
            # The call waits; its announcement reached this page, which goes away without answering.
            request = wait_until(lambda: d.execute_script("return window.__approvals[0]"))
            self.assertEqual(request["item"]["tool"], "insert_documents")
            # A fresh load of the page (as after its web process died): its listeners mount after
            # the first frame, long after the announcement.
            d.execute_script("window.__old = 1; location.assign('orvendix://app/index.html');")
            wait_until(lambda: d.execute_script("return !window.__old && !!document.querySelector('[data-testid=status-bar]')"))
            wait_until(lambda: d.execute_script(
                "const s = document.querySelector('[data-testid=splash]');"
                " return !s || getComputedStyle(s).display === 'none' || getComputedStyle(s).opacity === '0'"))
            # The card shows by itself (it opens the panel), once, with the call's target.
            card = wait_until(lambda: d.find_elements(By.CSS_SELECTOR, "[data-testid=mcp-activity] [data-testid=approval-card]"))
            self.assertEqual(len(card), 1)
            self.assertIn(f"ferret › {self.db}.items", card[0].get_attribute("textContent"))
            self.assertIsNone(self.server[self.db].items.find_one({"_id": 200}))
            card[0].find_elements(By.TAG_NAME, "button")[-1].click()  # Approve
            written = json.loads(client.stdout.readline())
            self.assertFalse(written["result"]["isError"], written)
            self.assertEqual(self.server[self.db].items.find_one({"_id": 200}), {"_id": 200, "by": "early"})
            wait_until(lambda: d.find_elements(By.CSS_SELECTOR, "[data-testid=mcp-activity] [data-testid=tool-row][data-status=done]"))
            self.assertEqual(self.app.call("ai_approvals"), (True, []))
            self.assertEqual(client.wait(timeout=WAIT), 0, client.stderr.read())
        finally:
            if client.poll() is None:
                client.kill()
            client.wait()


if __name__ == "__main__":
    unittest.main()
