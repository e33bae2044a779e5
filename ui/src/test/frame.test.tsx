import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "./library";
import { AppLayout } from "../frame/layout/AppLayout";
import { clampCopilotWidth, useCopilotPanel } from "../frame/layout/copilotPanel";
import { useAppStore } from "../frame/store";
import { liveText, setLanguage } from "../frame/i18n";
import { useUpdateStore } from "../update/updateStore";
import { FakeBackend, flush } from "./fakeBackend";

// The editor's loading is watched, not done: its bundle is not for unit tests.
const preload = vi.hoisted(() => vi.fn());
vi.mock("../query/loadMonaco", () => ({ loadMonaco: vi.fn(() => new Promise(() => {})), preloadMonacoWhenIdle: preload }));

const initial = useAppStore.getState();
let be: FakeBackend;
beforeEach(() => {
  useAppStore.setState(initial, true);
  useUpdateStore.setState({ status: null, checking: false, error: null, skipped: null });
  be = new FakeBackend()
    .on("plugin:event|listen", () => 1)
    .on("plugin:event|unlisten", () => null)
    .on("plugin:app|version", () => "0.2.2");
});
afterEach(() => {
  cleanup();
  be.dispose();
  setLanguage("en");
  localStorage.clear();
  vi.useRealTimers();
});

const s = () => useAppStore.getState();
const connect = (connId: string, extra: object = {}) =>
  s().addConnection({ connId, name: `conn-${connId}`, server: { version: "7.0.2", topology: "ReplicaSet", setName: "rs0" }, ...extra });

// The sidebar and the tabs load as a module of their own once a connection is open.
const workspaceShown = () => screen.findByTestId("tab-strip");

describe("layout", () => {
  it("loads the editor only once a connection is open", () => {
    preload.mockClear();
    render(<AppLayout />);
    expect(preload).not.toHaveBeenCalled();
    act(() => connect("c1"));
    expect(preload).toHaveBeenCalled();
  });

  it("with no connection: connection screen, no sidebar or tabs, Disconnected and plural count", () => {
    render(<AppLayout />);
    expect(screen.getByTestId("connection-screen")).toBeInTheDocument();
    expect(screen.queryByTestId("sidebar")).toBeNull();
    expect(screen.queryByTestId("tab-strip")).toBeNull();
    expect(screen.getByTestId("status-disconnected")).toHaveTextContent("Disconnected");
    expect(screen.getByTestId("status-count")).toHaveTextContent("0 active connections");
  });

  it("shows the current connection, keeps hidden tabs mounted and follows the tab rules", async () => {
    render(<AppLayout />);
    act(() => {
      connect("c1", { color: "#ff0000" });
      s().openTab({ kind: "collection", connId: "c1", db: "shop", coll: "orders" });
      s().openTab({ kind: "shell", connId: "c1", db: "shop" });
      s().openTab({ kind: "tools", connId: "c1" });
    });
    await workspaceShown();
    const bar = screen.getByTestId("status-bar");
    expect(bar).toHaveTextContent("conn-c1");
    expect(bar).toHaveTextContent("MongoDB 7.0.2");
    expect(bar).toHaveTextContent("ReplicaSet (rs0)");
    expect(screen.getByTestId("status-count")).toHaveTextContent("1 active connection");
    expect(screen.queryByTestId("status-namespace")).toBeNull();

    const tabs = () => screen.getAllByTestId("tab");
    expect(tabs().map((t) => t.textContent)).toEqual(["ordersshop", "Shell · shop", "Tools"]);
    expect(tabs()[0]).toHaveAttribute("title", "conn-c1 › shop.orders");
    const layers = screen.getAllByTestId("tab-layer");
    expect(layers.map((l) => l.style.display)).toEqual(["none", "none", ""]);

    fireEvent.mouseDown(tabs()[0], { button: 1 });
    expect(tabs()).toHaveLength(2);
    expect(s().tabs.find((t) => t.id === s().activeTabId)?.kind).toBe("tools");
    fireEvent.click(within(tabs()[0]).getByTestId("tab-close"));
    expect(tabs()).toHaveLength(1);
    expect(s().tabs.find((t) => t.id === s().activeTabId)?.kind).toBe("tools");

    // The connection screen hides the tabs without destroying them.
    act(() => s().setShowConnect(true));
    expect(screen.getByTestId("connection-screen")).toBeInTheDocument();
    // The tools tab is a module of its own, loaded on first show: give a busy machine time.
    expect(await screen.findByTestId("tools-tab", {}, { timeout: 5000 })).toBeInTheDocument();

    act(() => s().closeTab(s().tabs[0].id));
    act(() => s().setShowConnect(false));
    expect(screen.getByText("Select a collection")).toBeInTheDocument();
  });

  it("the language menu relabels the frame at once; a press outside closes it", async () => {
    render(<AppLayout />);
    act(() => {
      connect("c1");
      s().openTab({ kind: "tools", connId: "c1" });
    });
    await workspaceShown();
    fireEvent.click(screen.getByTestId("language-button"));
    const items = within(screen.getByTestId("language-menu")).getAllByRole("menuitemradio");
    expect(items.map((i) => i.textContent)).toEqual(["English", "Español", "Português (Brasil)", "中文（简体）"]);
    fireEvent.click(screen.getByTestId("language-item-es"));
    expect(screen.queryByTestId("language-menu")).toBeNull();
    expect(screen.getByTestId("language-button")).toHaveTextContent("ES");
    expect(screen.getByTestId("status-count")).toHaveTextContent("1 conexión activa");
    expect(screen.getByTestId("tab")).toHaveTextContent("Herramientas");
    expect(localStorage.getItem("qndx.lang")).toBe("es");

    fireEvent.click(screen.getByTestId("language-button"));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId("language-menu")).toBeNull();
  });

  it("the language menu works from the keyboard: it opens on the current language, arrows walk it, Esc closes it", () => {
    render(<AppLayout />);
    const button = screen.getByTestId("language-button");
    button.focus();
    fireEvent.click(button);
    const menu = screen.getByTestId("language-menu");
    expect(screen.getByTestId("language-item-en")).toHaveFocus();
    const walk: Array<[string, string]> = [
      ["ArrowDown", "es"],
      ["ArrowDown", "pt"],
      ["End", "zh"],
      ["ArrowDown", "en"],
      ["ArrowUp", "zh"],
      ["Home", "en"],
    ];
    for (const [key, code] of walk) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect([key, document.activeElement?.getAttribute("data-testid")]).toEqual([key, `language-item-${code}`]);
    }
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(menu).not.toBeInTheDocument();
    expect(button).toHaveFocus();
  });

  it("about shows the version and runs a manual update check", async () => {
    be.on("update_check", () => ({ current: "0.2.2", latest: "0.2.2", available: false }));
    render(<AppLayout />);
    fireEvent.click(screen.getByTestId("about-button"));
    await act(flush);
    expect(screen.getByTestId("about-version")).toHaveTextContent("0.2.2");
    fireEvent.click(screen.getByTestId("update-check"));
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("update-status")).toHaveTextContent("You are on the latest version.");

    be.on("update_check", () => {
      throw { code: "update.check", params: {}, detail: "error sending request" };
    });
    fireEvent.click(screen.getByTestId("update-check"));
    await act(flush);
    await act(flush);
    // The sentence in the user's language, in the error colour; the transport's own words below it.
    expect(screen.getByTestId("update-error")).toHaveTextContent(/^Could not check for a new version$/);
    expect(screen.getByTestId("update-error")).toHaveClass("text-danger");
    expect(screen.getByTestId("update-error-detail")).toHaveTextContent(/^error sending request$/);
    act(() => setLanguage("zh"));
    expect(screen.getByTestId("update-error")).toHaveTextContent(/^无法检查是否有新版本$/);

    be.on("update_check", () => {
      throw "Command update_check not found";
    });
    fireEvent.click(screen.getByTestId("update-check"));
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("update-error")).toHaveTextContent(/^无法检查是否有新版本$/);
    expect(screen.getByTestId("update-error-detail")).toHaveTextContent("Command update_check not found");
  });

  it("the about dialog stands above the layout, takes the focus and gives it back to its button", async () => {
    render(<AppLayout />);
    const about = screen.getByTestId("about-button");
    about.focus();
    fireEvent.click(about);
    await act(flush);
    const dialog = screen.getByRole("dialog", { name: "About Orvendix" });
    expect(screen.getByTestId("status-bar")).not.toContainElement(dialog);
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(about).toHaveFocus();
  });

  it("overlays and MCP listeners start after the first frame; a toast raised before it still shows", async () => {
    render(<AppLayout />);
    act(() => s().toast("info", "early"));
    const mcpListens = () => be.callsOf("plugin:event|listen").filter((c) => String(c.args.event).startsWith("mcp-") || String(c.args.event).startsWith("agent-"));
    expect(screen.queryByTestId("toast-stack")).toBeNull();
    expect(mcpListens()).toEqual([]);
    expect(be.callsOf("ai_approvals")).toEqual([]);
    expect(await screen.findByText("early")).toBeInTheDocument();
    expect(mcpListens().map((c) => c.args.event).sort()).toEqual(["agent-activity", "agent-approval", "mcp-status"]);
    // The approvals announced before the listeners are asked for once they listen.
    await waitFor(() => expect(be.callsOf("ai_approvals")).toHaveLength(1));
  });

  it("a window that paints no frame mounts the overlays after a second", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    render(<AppLayout />);
    act(() => vi.advanceTimersByTime(999));
    expect(screen.queryByTestId("toast-stack")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId("toast-stack")).toBeInTheDocument();
    raf.mockRestore();
  });

  it("an mcp-status event with an error raises an error toast", async () => {
    render(<AppLayout />);
    await screen.findByTestId("toast-stack");
    await act(flush);
    act(() => be.send({ kind: "event", event: "mcp-status", payload: { error: { code: "io", params: {}, detail: "x" } } }));
    act(() => be.send({ kind: "event", event: "mcp-status", payload: { error: null } }));
    expect(s().toasts.map((t) => [t.kind, liveText(t.message)])).toEqual([["error", "MCP: File error: x"]]);
    act(() => setLanguage("es"));
    expect(screen.getByTestId("toast-stack")).toHaveTextContent("MCP: Error de archivo: x");
  });

  it("a start-up failure announced before the window listened is toasted once", async () => {
    const failed = { code: "mcp.bind", params: { port: "47822" }, detail: "Address already in use" };
    be.on("ai_settings", () => ({ mcp: { enabled: true, port: 47822, token: "t", running: false, error: failed } }));
    render(<AppLayout />);
    await screen.findByTestId("toast-stack");
    await act(flush);
    await act(flush);
    expect(s().toasts.map((t) => liveText(t.message))).toEqual(["MCP: Could not open port 47822 for the MCP server: Address already in use"]);
  });

  it("a status heard before the stored state arrives is not toasted twice", async () => {
    let answer: (v: unknown) => void = () => {};
    be.on("ai_settings", () => new Promise((r) => (answer = r)));
    render(<AppLayout />);
    await screen.findByTestId("toast-stack");
    await act(flush);
    const failed = { code: "mcp.bind", params: { port: "1" }, detail: "x" };
    act(() => be.send({ kind: "event", event: "mcp-status", payload: { error: failed } }));
    await act(async () => answer({ mcp: { error: failed } }));
    await act(flush);
    expect(s().toasts).toHaveLength(1);
  });

  it("Ctrl+I reaches the panel before an editor that stops the key", () => {
    render(<AppLayout />);
    useCopilotPanel.setState({ open: false });
    // Stands in for the code editor, which binds Ctrl+I itself and stops the event.
    const editor = document.createElement("textarea");
    document.body.appendChild(editor);
    const editorSaw = vi.fn((e: Event) => e.stopPropagation());
    editor.addEventListener("keydown", editorSaw);
    fireEvent.keyDown(editor, { key: "i", ctrlKey: true });
    expect(useCopilotPanel.getState().open).toBe(true);
    expect(editorSaw).not.toHaveBeenCalled();
    // A key that commits an input-method composition is not the shortcut.
    fireEvent.keyDown(editor, { key: "i", ctrlKey: true, isComposing: true });
    expect(useCopilotPanel.getState().open).toBe(true);
    editor.remove();
  });

  it.each([
    { keys: "F5", init: { key: "F5" }, suppressed: true },
    { keys: "Ctrl+R", init: { key: "r", ctrlKey: true }, suppressed: true },
    { keys: "Ctrl+Shift+R", init: { key: "R", ctrlKey: true, shiftKey: true }, suppressed: true },
    { keys: "Alt+Left", init: { key: "ArrowLeft", altKey: true }, suppressed: true },
    { keys: "Alt+Right", init: { key: "ArrowRight", altKey: true }, suppressed: true },
    { keys: "Ctrl+C", init: { key: "c", ctrlKey: true }, suppressed: false },
    { keys: "Left", init: { key: "ArrowLeft" }, suppressed: false },
    { keys: "R", init: { key: "r" }, suppressed: false },
  ])("$keys: reload and history keys lose their default action ($suppressed)", ({ init, suppressed }) => {
    render(<AppLayout />);
    const target = document.createElement("input");
    document.body.appendChild(target);
    // A component that stops the key does not let a reload through either.
    target.addEventListener("keydown", (e) => e.stopPropagation());
    expect(fireEvent.keyDown(target, init)).toBe(!suppressed);
    target.remove();
  });

  it("tabs are reached and closed from the keyboard", async () => {
    render(<AppLayout />);
    act(() => {
      connect("c1");
      for (const coll of ["a", "b", "c"]) s().openTab({ kind: "collection", connId: "c1", db: "d", coll });
    });
    await workspaceShown();
    const tab = (coll: string) => screen.getAllByTestId("tab").find((t) => t.textContent?.startsWith(coll))!;
    const activeColl = () => s().tabs.find((t) => t.id === s().activeTabId)?.coll;
    // One tab stop for the strip: the active tab.
    expect(screen.getAllByTestId("tab").map((t) => t.tabIndex)).toEqual([-1, -1, 0]);
    tab("c").focus();
    const steps: Array<[string, string]> = [
      ["ArrowLeft", "b"],
      ["Home", "a"],
      ["ArrowLeft", "c"],
      ["ArrowRight", "a"],
      ["End", "c"],
    ];
    for (const [key, coll] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect([key, activeColl()]).toEqual([key, coll]);
      expect(tab(coll)).toHaveFocus();
    }
    fireEvent.keyDown(tab("c"), { key: "Delete" });
    expect(s().tabs.map((t) => t.coll)).toEqual(["a", "b"]);
    expect(tab("b")).toHaveFocus();
    // The close button pressed from the keyboard (a click without a pointer) also hands the focus on.
    const close = within(tab("b")).getByTestId("tab-close");
    close.focus();
    fireEvent.click(close, { detail: 0 });
    expect(s().tabs.map((t) => t.coll)).toEqual(["a"]);
    expect(tab("a")).toHaveFocus();
  });

  it("brings the active tab into sight whenever another becomes active", async () => {
    const seen: string[] = [];
    const into = vi.fn(function (this: HTMLElement) {
      seen.push(this.textContent ?? "");
    });
    Object.assign(HTMLElement.prototype, { scrollIntoView: into });
    try {
      render(<AppLayout />);
      act(() => {
        connect("c1");
        for (const coll of ["a", "b", "c"]) s().openTab({ kind: "collection", connId: "c1", db: "d", coll });
      });
      await workspaceShown();
      act(() => s().setActiveTab(s().tabs[0].id));
      expect(seen.at(-1)).toMatch(/^a/);
    } finally {
      delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it("the copilot panel's handle is a separator that the arrow keys move", async () => {
    render(<AppLayout />);
    act(() => useCopilotPanel.setState({ open: true, width: 400 }));
    const handle = await screen.findByRole("separator");
    expect(handle).toHaveAttribute("tabindex", "0");
    const keys: Array<[object, number]> = [
      [{ key: "ArrowLeft" }, 416],
      [{ key: "ArrowLeft", shiftKey: true }, 480],
      [{ key: "ArrowRight" }, 464],
      [{ key: "End" }, 614], // 60 % of the 1,024 px window
      [{ key: "ArrowLeft" }, 614],
      [{ key: "Home" }, 300],
      [{ key: "ArrowRight" }, 300],
    ];
    for (const [init, want] of keys) {
      fireEvent.keyDown(handle, init);
      expect([init, useCopilotPanel.getState().width]).toEqual([init, want]);
    }
    expect(handle).toHaveAttribute("aria-valuenow", "300");
  });

  it("Ctrl+I and Ctrl+Shift+I toggle the copilot panel", async () => {
    render(<AppLayout />);
    useCopilotPanel.setState({ open: false });
    fireEvent.keyDown(window, { key: "i", ctrlKey: true });
    expect(await screen.findByTestId("copilot-panel")).toBeInTheDocument();
    // Muted and accent on one element would resolve to muted by stylesheet order.
    expect(screen.getByTestId("copilot-toggle")).toHaveClass("text-accent");
    expect(screen.getByTestId("copilot-toggle")).not.toHaveClass("text-muted");
    fireEvent.keyDown(window, { key: "I", ctrlKey: true, shiftKey: true });
    expect(screen.queryByTestId("copilot-panel")).toBeNull();
    expect(localStorage.getItem("qndx.copilot.open")).toBe("false");
  });
});

describe("copilot width", () => {
  function resizeWindow(width: number) {
    Object.defineProperty(window, "innerWidth", { value: width, configurable: true, writable: true });
    act(() => void window.dispatchEvent(new Event("resize")));
  }

  it("is held within its bounds when the window shrinks, and comes back when it grows", async () => {
    render(<AppLayout />);
    act(() => useCopilotPanel.setState({ open: true, width: 650 }));
    await screen.findByTestId("copilot-panel"); // loaded on first opening
    const panel = () => screen.getByTestId("copilot-panel");
    try {
      resizeWindow(1440);
      expect(panel().style.width).toBe("650px");
      resizeWindow(960); // the smallest window: 60 % is 576 px
      expect(panel().style.width).toBe("576px");
      expect(screen.getByRole("separator")).toHaveAttribute("aria-valuenow", "576");
      resizeWindow(1440);
      expect(panel().style.width).toBe("650px");
    } finally {
      resizeWindow(1024);
    }
  });

  it.each([
    [10000, 1000, 600],
    [-5, 1000, 300],
    [450.6, 2000, 451],
    [400, 400, 240],
  ])("clamp(%d) on a %d px window → %d", (w, win, want) => expect(clampCopilotWidth(w, win)).toBe(want));

  it.each([
    ["10000", 614],
    ['"wide"', 400],
    ["-3", 300],
    ["{oops", 400],
  ])("a stored width %s is clamped when read", async (stored, want) => {
    localStorage.setItem("qndx.copilot.width", stored);
    vi.resetModules();
    const { useCopilotPanel: fresh } = await import("../frame/layout/copilotPanel");
    expect(window.innerWidth).toBe(1024);
    expect(fresh.getState().width).toBe(want);
  });
});

describe("update notice", () => {
  it("checks 5 s after mounting, shows a newer version, and skip hides it for good, the focus kept", async () => {
    vi.useFakeTimers();
    be.on("update_check", () => ({ current: "0.2.2", latest: "0.3.0", available: true }));
    render(<AppLayout />);
    expect(be.callsOf("update_check")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(be.callsOf("update_check")).toHaveLength(1);
    expect(screen.getByTestId("update-notice")).toHaveTextContent("Orvendix 0.3.0 available");
    // Dismissed from the keyboard: the focus stays in the status bar, on what now takes its place.
    act(() => screen.getByTestId("update-dismiss").focus());
    fireEvent.click(screen.getByTestId("update-dismiss"));
    await act(async () => {});
    expect(screen.queryByTestId("update-notice")).toBeNull();
    expect(document.activeElement?.closest('[data-testid="status-bar"]')).not.toBeNull();
    expect(localStorage.getItem("update.skippedVersion")).toBe("0.3.0");
    await act(() => vi.advanceTimersByTimeAsync(43_200_000));
    expect(be.callsOf("update_check")).toHaveLength(2);
  });
});
