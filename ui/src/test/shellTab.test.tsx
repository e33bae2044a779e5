import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { FakeBackend, flush } from "./fakeBackend";
import { FakeFitAddon, FakeTerminal } from "./fakeXterm";

vi.mock("@xterm/xterm", () => ({ Terminal: FakeTerminal }));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: FakeFitAddon }));
vi.mock("@xterm/xterm/css/xterm.css", () => ({}));

const { ShellTab } = await import("../shell/ShellTab");
const { closedLine, inMebibytes } = await import("../shell/model");
const { makeTranslator } = await import("../frame/i18n");
const { shellDictionary } = await import("../shell/shellDictionary");

const info = { path: "/usr/bin/mongosh", version: "2.3.1", source: "path" };
const tab = { id: "t1", kind: "shell" as const, connId: "c1", db: "sales", nonce: 0 };
let backend: FakeBackend;

beforeEach(() => {
  backend = new FakeBackend();
  FakeTerminal.last = null;
});
afterEach(() => {
  cleanup();
  backend.dispose();
});

// The terminal loads lazily: waits until it is there and its session asked for.
async function terminalShown() {
  for (let i = 0; i < 100 && !(FakeTerminal.last && backend.callsOf("shell_open").length); i++) await act(flush);
}

// Sends one message on the channel that shell_open was given.
function emit(message: unknown, seq: number) {
  const channel = (backend.callsOf("shell_open")[0].args.onEvent as { __channel: string }).__channel;
  backend.send({ kind: "channel", channel, seq, message });
}

describe("shell texts", () => {
  const t = makeTranslator(shellDictionary);
  it("says how the session ended", () => {
    expect(closedLine(0, t)).toContain("Session ended.");
    expect(closedLine(null, t)).toContain("Session ended.");
    expect(closedLine(1, t)).toContain("mongosh exited (code 1).");
  });
  it("shows downloads in whole mebibytes; a total under half a mebibyte is none", () => {
    expect(inMebibytes({ jobId: "j", processed: 3 * 1048576 + 10, total: 40 * 1048576, failed: 0 })).toEqual({ processed: 3, total: 40, failed: 0 });
    expect(inMebibytes({ jobId: "j", processed: 0, total: 400000, failed: 0 })?.total).toBe(0);
    expect(inMebibytes({ jobId: "j", processed: 0, total: null, failed: 0 })?.total).toBeNull();
  });
});

describe("the terminal", () => {
  it("sends nothing typed before the session id, then one resize, then input; ends readable", async () => {
    let answer: (id: string) => void = () => {};
    backend.on("shell_find_mongosh", () => info).on("shell_open", () => new Promise<string>((r) => (answer = r)));
    backend.on("shell_write", () => null).on("shell_resize", () => null);
    render(<ShellTab tab={tab} active />);
    await terminalShown();
    expect(screen.getByText("mongosh 2.3.1 · PATH")).toBeInTheDocument();
    const open = backend.callsOf("shell_open")[0].args;
    expect(open).toMatchObject({ connId: "c1", db: "sales", cols: 80, rows: 24 });
    const term = FakeTerminal.last!;
    expect(term.options).toMatchObject({ scrollback: 10000, fontSize: 13 });
    term.type("early");
    await act(async () => answer("s1"));
    await act(flush);
    expect(backend.callsOf("shell_write")).toHaveLength(0);
    expect(backend.callsOf("shell_resize").map((c) => c.args)).toEqual([{ id: "s1", cols: 80, rows: 24 }]);
    term.type("db.stats()\r");
    term.resize(100, 30);
    await act(flush);
    expect(backend.callsOf("shell_write").map((c) => c.args)).toEqual([{ id: "s1", data: "db.stats()\r" }]);
    emit({ kind: "output", data: "\x1b[32mok\x1b[0m" }, 0);
    emit({ kind: "closed", code: 1 }, 1);
    await act(flush);
    expect(term.written).toContain("\x1b[32mok\x1b[0m");
    expect(term.written).toContain("mongosh exited (code 1).");
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeInTheDocument();
    term.type("more");
    await act(flush);
    expect(backend.callsOf("shell_write")).toHaveLength(1);
  });

  it("copies and pastes with Ctrl+Shift+C and V and the right button; other keys go to the shell", async () => {
    const clipboard: string[] = [];
    backend.on("shell_find_mongosh", () => info).on("shell_open", () => "s1").on("shell_resize", () => null).on("shell_write", () => null);
    backend.on("plugin:clipboard|write_text", (a) => void clipboard.push(a.text as string)).on("plugin:clipboard|read_text", () => "pasted");
    render(<ShellTab tab={tab} active />);
    await terminalShown();
    const term = FakeTerminal.last!;
    const key = (code: string, shift = true) => ({ type: "keydown", code, ctrlKey: true, shiftKey: shift, preventDefault() {} }) as unknown as KeyboardEvent;
    term.selection = "picked";
    expect(term.keyHandler!(key("KeyC"))).toBe(false);
    expect(term.keyHandler!(key("KeyC", false))).toBe(true);  // Ctrl+C alone is the shell's
    expect(term.keyHandler!(key("KeyV"))).toBe(false);
    await act(flush);
    await act(flush);
    expect(clipboard).toEqual(["picked"]);
    expect(backend.callsOf("shell_write").map((c) => c.args.data)).toEqual(["pasted"]);
    const box = screen.getByTestId("shell-terminal").firstElementChild!;
    fireEvent.contextMenu(box);  // with a selection: copies and clears it
    await act(flush);
    expect(clipboard).toEqual(["picked", "picked"]);
    expect(term.selection).toBe("");
    fireEvent.contextMenu(box);  // without one: pastes
    await act(flush);
    await act(flush);
    expect(backend.callsOf("shell_write").map((c) => c.args.data)).toEqual(["pasted", "pasted"]);
  });

  it("closes a session that opens after the tab was closed", async () => {
    let answer: (id: string) => void = () => {};
    backend.on("shell_find_mongosh", () => info).on("shell_open", () => new Promise<string>((r) => (answer = r)));
    backend.on("shell_close", () => null);
    const view = render(<ShellTab tab={tab} active />);
    await terminalShown();
    view.unmount();
    await act(async () => answer("late"));
    await act(flush);
    expect(backend.callsOf("shell_close").map((c) => c.args)).toEqual([{ id: "late" }]);
  });

  it("restarts with a fresh session and a clean terminal", async () => {
    let n = 0;
    backend.on("shell_find_mongosh", () => info).on("shell_open", () => `s${++n}`).on("shell_close", () => null).on("shell_resize", () => null);
    render(<ShellTab tab={tab} active />);
    await terminalShown();
    const first = FakeTerminal.last!;
    fireEvent.click(screen.getByTitle("Restart mongosh"));
    await act(flush);
    expect(first.disposed).toBe(true);
    expect(FakeTerminal.last).not.toBe(first);
    expect(backend.callsOf("shell_close").map((c) => c.args)).toEqual([{ id: "s1" }]);
    expect(backend.callsOf("shell_open")).toHaveLength(2);
  });

  it("writes a notice from the session in yellow, worded from its error code, and stays open", async () => {
    backend.on("shell_find_mongosh", () => info).on("shell_open", () => "s1");
    backend.on("shell_write", () => null).on("shell_resize", () => null);
    render(<ShellTab tab={tab} active />);
    await terminalShown();
    await act(flush);
    emit({ kind: "output", data: "Enter password: " }, 0);
    emit({ kind: "notice", error: { code: "shell.passwordNotTyped", params: {}, detail: null } }, 1);
    await act(flush);
    const term = FakeTerminal.last!;
    expect(term.written).toContain("Enter password: \r\n\x1b[33mThe saved password was not typed:");
    expect(screen.queryByRole("button", { name: "Reconnect" })).toBeNull();
    term.type("pw\r");
    await act(flush);
    expect(backend.callsOf("shell_write").map((c) => c.args)).toEqual([{ id: "s1", data: "pw\r" }]);
  });

  it("writes a failed open in red and offers Reconnect", async () => {
    backend.on("shell_find_mongosh", () => info).on("shell_open", () => {
      throw { code: "shell.spawn", params: { path: "/x" }, detail: "denied" };
    });
    render(<ShellTab tab={tab} active />);
    await terminalShown();
    await act(flush);
    expect(FakeTerminal.last!.written).toContain("Failed to open mongosh: Could not start mongosh (/x): denied");
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeInTheDocument();
  });
});

describe("the setup panel", () => {
  it("downloads with progress in MB, cancels, shows the failure, and opens the shell after a download", async () => {
    let finish: (v: unknown) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    backend.on("shell_find_mongosh", () => null).on("plugin:event|listen", () => 1).on("cancel_job", () => true);
    backend.on("shell_download_mongosh", () => new Promise((resolve, reject) => ((finish = resolve), (fail = reject))));
    render(<ShellTab tab={tab} active={false} />);
    await act(flush);
    expect(screen.getByText("mongosh not found")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /Download official mongosh/ }));
    await act(flush);
    const jobId = backend.callsOf("shell_download_mongosh")[0].args.jobId as string;
    expect(jobId).toMatch(/^mongosh-[0-9a-f-]{36}$/);
    backend.send({ kind: "event", event: "job-progress", payload: { jobId, processed: 5 * 1048576, total: 20 * 1048576, failed: 0 } });
    backend.send({ kind: "event", event: "job-progress", payload: { jobId: "other", processed: 1, total: 1, failed: 0 } });
    await act(flush);
    expect(screen.getByText("5 MB of 20")).toBeInTheDocument();
    expect(screen.getByText("25%")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(flush);
    expect(backend.callsOf("cancel_job")[0].args).toEqual({ jobId });
    await act(async () => fail({ code: "job.cancelled", params: {}, detail: null }));
    await act(flush);
    expect(screen.getByRole("alert")).toHaveTextContent("Operation cancelled");
    fireEvent.click(screen.getByRole("button", { name: /Download official mongosh/ }));
    await act(flush);
    expect(backend.callsOf("shell_download_mongosh")[1].args.jobId).toBe(jobId);
    backend.on("shell_open", () => "s1");
    await act(async () => finish({ path: "/data/tools/mongosh/bin/mongosh", version: "2.5.0", source: "bundled" }));
    await terminalShown();
    expect(screen.getByText("mongosh 2.5.0 · downloaded")).toBeInTheDocument();
    expect(backend.callsOf("shell_open")).toHaveLength(1);
  });
});
