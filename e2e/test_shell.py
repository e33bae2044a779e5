"""The window, its page and the bridge between them."""
import http.server
import threading
import unittest

from harness import AppTestCase


class ShellTest(AppTestCase):
    def test_window_shows_the_embedded_page(self):
        d = self.app.driver
        self.assertEqual(d.title, "Orvendix")
        self.assertTrue(d.current_url.startswith("orvendix://app/"))
        size = d.execute_script("return [window.innerWidth, window.innerHeight]")
        self.assertEqual(size, [1440, 900])

    def test_page_is_served_typed_and_under_a_content_policy(self):
        d = self.app.driver
        self.assertEqual(d.execute_script("return getComputedStyle(document.body).fontSize"), "13px")
        headers = d.execute_async_script(
            "const done = arguments[0]; fetch('/index.html').then((r) => done([r.headers.get('content-type'),"
            " r.headers.get('content-security-policy')]))")
        self.assertEqual(headers[0], "text/html")
        self.assertIn("script-src 'self'", headers[1])
        ran = d.execute_script(
            "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
            " document.head.appendChild(s); return window.__inline === 1")
        self.assertFalse(ran)

    def test_window_keeps_its_minimum_size(self):
        d = self.app.driver
        d.set_window_size(600, 400)
        size = d.execute_script("return [window.innerWidth, window.innerHeight]")
        self.assertGreaterEqual(size[0], 960)
        self.assertGreaterEqual(size[1], 600)
        d.set_window_size(1440, 900)

    def test_version_from_the_page(self):
        self.assertEqual(self.app.call("plugin:app|version"), (True, "0.2.2"))

    def test_commands_answer_and_unknown_names_are_rejected(self):
        self.assertEqual(self.app.call("cancel_job", {"jobId": "none"}), (True, False))
        self.assertEqual(self.app.call("Cancel_job", {"jobId": "x"}), (False, "Command Cancel_job not found"))
        ok, text = self.app.call("cancel_job", {})
        self.assertFalse(ok)
        self.assertEqual(text, "invalid args `jobId` for command `cancel_job`: command cancel_job missing required key jobId")

    def test_event_subscriptions(self):
        ok, listener = self.app.call("plugin:event|listen", {"event": "job-progress"})
        self.assertTrue(ok)
        self.assertIsInstance(listener, int)
        self.assertEqual(self.app.call("plugin:event|unlisten", {"event": "job-progress", "id": listener}), (True, None))

    def test_update_check_reports_a_failure_as_an_error_value(self):
        # The test environment's feed address points nowhere that answers.
        ok, error = self.app.call("update_check")
        self.assertFalse(ok)
        self.assertEqual(error["code"], "update.check")
        self.assertIsInstance(error["detail"], str)

    def test_operations_the_page_never_uses_are_refused(self):
        for name in ("plugin:window|close", "plugin:window|set_title", "plugin:clipboard|write_html",
                     "plugin:opener|open_path"):
            self.assertEqual(self.app.call(name), (False, f"{name} not allowed"))
        self.assertEqual(self.app.driver.title, "Orvendix")

    def test_opener_accepts_only_web_and_mail_links(self):
        ok, text = self.app.call("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        self.assertFalse(ok)
        self.assertIn("not allowed", text)

    def test_clipboard_round_trip(self):
        text = "Orvendix ✓ 漢字"
        self.assertEqual(self.app.call("plugin:clipboard|write_text", {"text": text}), (True, None))
        self.assertEqual(self.app.call("plugin:clipboard|read_text"), (True, text))

    def test_page_world_has_no_native_handle(self):
        self.assertIsNone(self.app.driver.execute_script("return window.webkit === undefined ? null : 'present'"))

    def test_foreign_pages_never_load(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"<script>parent.postMessage('loaded', '*')</script>")

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_port}/page"
        d = self.app.driver
        try:
            # A script navigation and a frame both stay off the foreign origin.
            d.execute_script("location.href = arguments[0]", url)
            d.execute_script(
                "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f)", url)
            d.execute_async_script("setTimeout(arguments[0], 1500)")
            self.assertTrue(d.current_url.startswith("orvendix://app/"))
            self.assertEqual(hits, [])
            # And the bridge still answers the app's page.
            self.assertEqual(self.app.call("plugin:app|version"), (True, "0.2.2"))
        finally:
            d.execute_script("document.querySelectorAll('iframe').forEach((f) => f.remove())")
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    unittest.main()
