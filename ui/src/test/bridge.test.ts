import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, RawJson, invoke, isChannelKnown, listen } from "../frame/bridge";
import { setLanguage } from "../frame/i18n";
import { errorText } from "../frame/store/errorText";
import { FakeBackend, flush } from "./fakeBackend";

let be: FakeBackend;
beforeEach(() => (be = new FakeBackend()));
afterEach(() => be.dispose());

describe("invoke", () => {
  it("resolves with the value and rejects with the error value unchanged", async () => {
    be.on("ok_cmd", () => ({ a: 1 })).on("bad_cmd", () => {
      throw { code: "conn.notConnected", params: {}, detail: null };
    });
    await expect(invoke("ok_cmd")).resolves.toEqual({ a: 1 });
    await expect(invoke("bad_cmd")).rejects.toEqual({ code: "conn.notConnected", params: {}, detail: null });
  });

  it("leaves undefined members out and passes channels as references", async () => {
    be.on("x", () => null);
    const ch = new Channel();
    await invoke("x", { a: undefined, b: null, c: 0, onEvent: ch });
    const call = be.callsOf("x")[0];
    expect(Object.keys(call.args)).toEqual(["b", "c", "onEvent"]);
    expect(call.args.onEvent).toEqual({ __channel: ch.id });
    expect(ch.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("sends a RawJson argument as its text, so that a key order an object cannot hold reaches the back end", async () => {
    be.on("x", () => null);
    const id = '{"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}}';
    await invoke("x", { id: new RawJson(id), nested: { list: [new RawJson("[1, 2]"), "$&"] }, text: "keep" });
    const call = be.callsOf("x")[0];
    expect(call.raw).toContain(`"args":{"id":${id},"nested":{"list":[[1, 2],"$&"]},"text":"keep"}`);
    await expect(invoke("x", { id: new RawJson("{broken") })).rejects.toMatchObject({ code: "call.notSendable" });
    expect(be.calls).toHaveLength(1);
  });

  it("settles concurrent calls by their own ids and ignores foreign replies", async () => {
    const a = invoke("slow");
    const b = invoke("slow");
    const [ca, cb] = be.callsOf("slow");
    be.send({ kind: "reply", id: "shell-1", ok: true, value: "not ours" });
    be.reply(cb.id, true, "b");
    be.reply(ca.id, true, "a");
    await expect(Promise.all([a, b])).resolves.toEqual(["a", "b"]);
  });

  const cyclic = () => {
    const o: Record<string, unknown> = {};
    o.self = o;
    return o;
  };
  it.each([
    { name: "a cycle", args: () => ({ cyclic: cyclic() }), code: "call.notSendable", params: {} },
    { name: "a BigInt", args: () => ({ n: 1n }), code: "call.notSendable", params: {} },
    { name: "NaN", args: () => ({ query: { limit: NaN } }), code: "call.notFinite", params: { name: "limit" }, detail: "NaN" },
    { name: "-Infinity in an array", args: () => ({ stages: [1, -Infinity] }), code: "call.notFinite", params: { name: "1" }, detail: "-Infinity" },
  ])("arguments holding $name reject in the page with a worded error, and nothing is sent", async ({ args, code, params, detail }) => {
    let call!: Promise<unknown>;
    expect(() => (call = invoke("x", args()))).not.toThrow();
    const error = (await call.catch((e) => e)) as { detail: unknown };
    expect(error).toMatchObject({ code, params });
    if (detail) expect(error.detail).toBe(detail);
    else expect(error.detail).toEqual(expect.any(String));
    expect(be.calls).toHaveLength(0);
  });

  it("the page's own refusals are worded in the user's language", async () => {
    setLanguage("es");
    try {
      const error = await invoke("x", { limit: Infinity }).catch((e) => e);
      expect(errorText(error)).toBe("«limit» no es un número válido: Infinity");
    } finally {
      setLanguage("en");
    }
  });

  it("a call refused before the back end took its channel forgets the channel", async () => {
    be.on("refused", () => {
      throw "Command refused not found";
    });
    const ch = new Channel();
    await expect(invoke("refused", { onEvent: ch })).rejects.toBe("Command refused not found");
    expect(isChannelKnown(ch.id)).toBe(false);

    const unsendable = new Channel();
    await invoke("x", { onEvent: unsendable, bad: NaN }).catch(() => {});
    expect(isChannelKnown(unsendable.id)).toBe(false);
  });

  it("a channel that already carries messages outlives its call's rejection until its end", async () => {
    const seen: unknown[] = [];
    const ch = new Channel((m) => seen.push(m));
    const call = invoke("streams_then_fails", { onEvent: ch }).catch((e) => e);
    const { id } = be.callsOf("streams_then_fails")[0];
    be.send({ kind: "channel", channel: ch.id, seq: 1, message: "second" });
    be.reply(id, false, { code: "ai.failed", params: {}, detail: null });
    await call;
    expect(isChannelKnown(ch.id)).toBe(true);
    be.send({ kind: "channel", channel: ch.id, seq: 0, message: "first" });
    be.send({ kind: "channel", channel: ch.id, seq: 2, end: true });
    expect(seen).toEqual(["first", "second"]);
    expect(isChannelKnown(ch.id)).toBe(false);
  });

  it("a call that succeeds keeps its channel for the messages still to come", async () => {
    be.on("shell_open", () => "s1");
    const ch = new Channel();
    await invoke("shell_open", { onEvent: ch });
    expect(isChannelKnown(ch.id)).toBe(true);
  });
});

describe("Channel", () => {
  it("delivers in seq order, survives a throwing handler and is forgotten after end", async () => {
    const seen: unknown[] = [];
    const report = vi.fn();
    vi.stubGlobal("reportError", report);
    const ch = new Channel<number>((m) => {
      seen.push(m);
      if (m === 1) throw new Error("handler failed");
    });
    const order = [3, 1, 4, 0, 2];
    for (const seq of order) {
      const msg = seq === 4 ? { end: true } : { message: seq };
      be.send({ kind: "channel", channel: ch.id, seq, ...msg });
    }
    expect(seen).toEqual([0, 1, 2, 3]);
    expect(report).toHaveBeenCalledTimes(1);
    expect(isChannelKnown(ch.id)).toBe(false);
    expect(ch.closed).toBe(true);
    be.send({ kind: "channel", channel: ch.id, seq: 5, message: 99 });
    expect(seen).toEqual([0, 1, 2, 3]);
    vi.unstubAllGlobals();
  });

  it("holds messages back until the gap before them is filled", () => {
    const seen: unknown[] = [];
    const ch = new Channel((m) => seen.push(m));
    be.send({ kind: "channel", channel: ch.id, seq: 1, message: "b" });
    expect(seen).toEqual([]);
    be.send({ kind: "channel", channel: ch.id, seq: 1, message: "dup" });
    be.send({ kind: "channel", channel: ch.id, seq: 0, message: "a" });
    expect(seen).toEqual(["a", "b"]);
    expect(isChannelKnown(ch.id)).toBe(true);
  });
});

describe("listen", () => {
  it("subscribes, hands { payload } to the handler, and unlistens with the listener id", async () => {
    be.on("plugin:event|listen", () => 7).on("plugin:event|unlisten", () => null);
    const got: unknown[] = [];
    const unlisten = await listen("job-progress", (e) => got.push(e));
    expect(be.callsOf("plugin:event|listen")[0].args).toEqual({ event: "job-progress" });
    be.send({ kind: "event", event: "job-progress", payload: { processed: 3 } });
    be.send({ kind: "event", event: "other", payload: 1 });
    expect(got).toEqual([{ payload: { processed: 3 } }]);
    await unlisten();
    expect(be.callsOf("plugin:event|unlisten")[0].args).toEqual({ event: "job-progress", id: 7 });
    be.send({ kind: "event", event: "job-progress", payload: { processed: 4 } });
    await flush();
    expect(got).toHaveLength(1);
  });
});
