import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, isChannelKnown, listen } from "../frame/bridge";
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

  it("settles concurrent calls by their own ids and ignores foreign replies", async () => {
    const a = invoke("slow");
    const b = invoke("slow");
    const [ca, cb] = be.callsOf("slow");
    be.send({ kind: "reply", id: "shell-1", ok: true, value: "not ours" });
    be.reply(cb.id, true, "b");
    be.reply(ca.id, true, "a");
    await expect(Promise.all([a, b])).resolves.toEqual(["a", "b"]);
  });

  it("arguments that cannot be serialised reject the call instead of throwing", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    let call!: Promise<unknown>;
    expect(() => (call = invoke("x", { cyclic }))).not.toThrow();
    await expect(call).rejects.toBeInstanceOf(TypeError);
    expect(be.callsOf("x")).toHaveLength(0);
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
