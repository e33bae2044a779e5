import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { api, aiClient, clusterClient, shellClient, vaultApi, useVaultPrompt, withVault } from "../frame/client";
import { setLanguage } from "../frame/i18n";
import { FakeBackend, flush } from "./fakeBackend";

let be: FakeBackend;
beforeEach(() => {
  be = new FakeBackend();
});
afterEach(() => {
  be.dispose();
  useVaultPrompt.setState({ request: null, status: null });
});

const target = { connId: "c1", db: "shop", coll: "orders" };

describe("argument objects", () => {
  const cases: Array<{ name: string; run: () => Promise<unknown>; cmd: string; args: Record<string, unknown> }> = [
    { name: "previewImport defaults limit to 20", run: () => api.previewImport("/a.csv", { format: "csv" }), cmd: "preview_import_file", args: { path: "/a.csv", options: { format: "csv" }, limit: 20 } },
    { name: "previewImport keeps a given limit", run: () => api.previewImport("/a.csv", {}, 5), cmd: "preview_import_file", args: { path: "/a.csv", options: {}, limit: 5 } },
    { name: "count without filter sends no filter or maxTimeMs", run: () => api.count(target), cmd: "count_documents", args: { ...target } },
    { name: "collectionStats sends the target itself", run: () => api.collectionStats(target), cmd: "collection_stats", args: target },
    { name: "find copies the target and adds query", run: () => api.find(target, { filter: "{}" }), cmd: "find_documents", args: { ...target, query: { filter: "{}" } } },
    { name: "explainFind sends no verbosity", run: () => api.explainFind(target, {}), cmd: "explain_find", args: { ...target, query: {} } },
    { name: "connect drops absent name and savedId", run: () => api.connect("mongodb://h"), cmd: "connect", args: { uri: "mongodb://h" } },
    { name: "changePassword sends new", run: () => vaultApi.changePassword("a", "b"), cmd: "vault_change_password", args: { current: "a", new: "b" } },
    { name: "overview defaults includeDatabases to true", run: () => clusterClient.overview("c1"), cmd: "cluster_overview", args: { connId: "c1", includeDatabases: true } },
    { name: "overview keeps false", run: () => clusterClient.overview("c1", false), cmd: "cluster_overview", args: { connId: "c1", includeDatabases: false } },
    { name: "findMongosh sends customPath null", run: () => shellClient.findMongosh(), cmd: "shell_find_mongosh", args: { customPath: null } },
    { name: "setKey without key removes it", run: () => aiClient.setKey("openai"), cmd: "ai_set_key", args: { provider: "openai" } },
  ];
  it.each(cases)("$name", async ({ run, cmd, args }) => {
    be.on(cmd, () => null);
    await run();
    expect(be.callsOf(cmd)[0].args).toEqual(args);
  });

  it("channel calls pass a channel and the extra keys", async () => {
    be.on("shell_open", () => "s1").on("ai_send", () => "chat-1");
    await expect(shellClient.open("c1", undefined, 80, 24, () => {})).resolves.toBe("s1");
    const open = be.callsOf("shell_open")[0].args;
    expect(open).toMatchObject({ connId: "c1", db: null, cols: 80, rows: 24 });
    expect(open.onEvent).toEqual({ __channel: expect.any(String) });

    setLanguage("es");
    await aiClient.send(undefined, "hola", () => {});
    setLanguage("en");
    const send = be.callsOf("ai_send")[0].args;
    expect(Object.keys(send)).toEqual(["text", "lang", "onEvent"]);
    expect(send.lang).toBe("es");
  });
});

describe("withVault", () => {
  const locked = { code: "vault.locked", params: {}, detail: null };
  const missing = { code: "vault.missing", params: {}, detail: null };
  const other = { code: "conn.notConnected", params: {}, detail: null };

  // Each case: outcomes of the first and second attempt, the user's answer, what the caller sees.
  const cases = [
    { name: "success passes through", results: ["ok"], answer: null, mode: null, outcome: "ok" },
    { name: "other error never prompts", results: [other], answer: null, mode: null, outcome: other },
    { name: "string rejection never prompts", results: ["Command x not found"], answer: null, mode: null, outcome: "Command x not found", fail: true },
    { name: "missing asks create, then retries", results: [missing, "ok"], answer: true, mode: "create", outcome: "ok" },
    { name: "locked asks unlock, then retries", results: [locked, "ok"], answer: true, mode: "unlock", outcome: "ok" },
    { name: "cancel rethrows the first error", results: [locked], answer: false, mode: "unlock", outcome: locked },
    { name: "second vault failure is not prompted again", results: [locked, missing], answer: true, mode: "unlock", outcome: missing },
  ] as const;

  it.each(cases)("$name", async (c) => {
    let attempt = 0;
    const modes: string[] = [];
    const call = () => {
      const r = c.results[attempt++];
      return typeof r === "string" && !("fail" in c) ? Promise.resolve(r) : Promise.reject(r);
    };
    const unsub = useVaultPrompt.subscribe((s) => {
      if (s.request) {
        modes.push(s.request.mode);
        queueMicrotask(() => useVaultPrompt.getState().finish(c.answer as boolean));
      }
    });
    const settled = await withVault(call).then(
      (v) => ({ ok: true, v }),
      (e) => ({ ok: false, v: e }),
    );
    unsub();
    expect(settled.v).toEqual(c.outcome);
    expect(settled.ok).toBe(c.outcome === "ok");
    expect(attempt).toBe(c.results.length);
    expect(modes).toEqual(c.mode ? [c.mode] : []);
  });

  it("a second prompt settles the first with false; only the second call is repeated", async () => {
    let a = 0;
    let b = 0;
    const first = withVault(() => (a++ === 0 ? Promise.reject(locked) : Promise.resolve("a"))).catch((e) => e);
    await flush();
    const second = withVault(() => (b++ === 0 ? Promise.reject(missing) : Promise.resolve("b")));
    await flush();
    expect(useVaultPrompt.getState().request?.mode).toBe("create");
    useVaultPrompt.getState().finish(true);
    await expect(first).resolves.toEqual(locked);
    await expect(second).resolves.toBe("b");
    expect([a, b]).toEqual([1, 2]);
  });

  it("refresh keeps the last status when vault_status fails", async () => {
    be.on("vault_status", () => ({ status: "locked" }));
    await useVaultPrompt.getState().refresh();
    expect(useVaultPrompt.getState().status).toBe("locked");
    be.on("vault_status", () => {
      throw "boom";
    });
    await useVaultPrompt.getState().refresh();
    expect(useVaultPrompt.getState().status).toBe("locked");
  });

  it("a refresh answered late cannot overwrite a newer status", async () => {
    const state = () => useVaultPrompt.getState();
    // A refresh still in flight when a vault command reports "unlocked".
    const slow = state().refresh();
    state().setInfo({ status: "unlocked" });
    be.reply(be.callsOf("vault_status")[0].id, true, { status: "locked" });
    await slow;
    expect(state().status).toBe("unlocked");

    // Two refreshes answered in reverse order: the later question wins.
    const older = state().refresh();
    const newer = state().refresh();
    const [a, b] = be.callsOf("vault_status").slice(1);
    be.reply(b.id, true, { status: "missing" });
    await newer;
    be.reply(a.id, true, { status: "locked" });
    await older;
    expect(state().status).toBe("missing");
  });
});
