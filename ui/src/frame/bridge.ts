// Page side of the bridge to the back end. The bridge script lives in an
// isolated world; page and bridge exchange DOM events whose detail is a string.

const CALL_EVENT = "orvendix:call";
const MESSAGE_EVENT = "orvendix:message";

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

type Incoming =
  | { kind: "reply"; id: number | string; ok: boolean; value?: unknown }
  | { kind: "channel"; channel: string; seq: number; message?: unknown; end?: boolean }
  | { kind: "event"; event: string; payload?: unknown; id?: number | string };

let nextCallId = 1;
const pending = new Map<number, Pending>();
const channels = new Map<string, Channel<unknown>>();
const listeners = new Map<string, Map<unknown, (e: { payload: unknown }) => void>>();
let installed = false;

function surface(error: unknown) {
  // A handler's exception must not stop the bridge; report it on its own.
  if (typeof window.reportError === "function") window.reportError(error);
  else console.error(error);
}

function onMessage(e: Event) {
  const detail = (e as CustomEvent).detail;
  if (typeof detail !== "string") return;
  let m: Incoming;
  try {
    m = JSON.parse(detail);
  } catch {
    return;
  }
  if (!m || typeof m !== "object") return;
  switch (m.kind) {
    case "reply": {
      if (typeof m.id !== "number") return; // string ids belong to the shell's own script
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.value ?? null);
      else p.reject(m.value);
      return;
    }
    case "channel": {
      channels.get(m.channel)?.receive(m.seq, m.end === true, m.message);
      return;
    }
    case "event": {
      const handlers = listeners.get(m.event);
      if (!handlers) return;
      // With a listener id the message is meant for that one listener only.
      const targets = m.id !== undefined ? [handlers.get(m.id)] : [...handlers.values()];
      for (const h of targets) {
        if (!h) continue;
        try {
          h({ payload: m.payload });
        } catch (err) {
          surface(err);
        }
      }
      return;
    }
  }
}

function install() {
  if (installed) return;
  installed = true;
  window.addEventListener(MESSAGE_EVENT, onMessage);
}

// Failures the page itself reports for a call it cannot send. They take the shape of the back
// end's error values so that the screens word them like any other failure.
function pageError(code: string, params: Record<string, string>, detail: string | null) {
  return { code, params, detail };
}

class NotFinite extends Error {
  constructor(
    readonly key: string,
    readonly value: number,
  ) {
    super(String(value));
  }
}

/**
 * An argument value given as JSON text, sent as it is: a document whose key order a JavaScript
 * object cannot hold (keys that are array indices come first in one).
 */
export class RawJson {
  constructor(readonly text: string) {}
}

// Stands for a RawJson in the text JSON.stringify writes, until the text takes its place. Random,
// so that no string of the arguments can be taken for it.
const RAW_MARK = `orvendix-raw-${crypto.randomUUID()}-`;
const RAW_MARKS = new RegExp(`"${RAW_MARK}(\\d+)"`, "g");

/** Calls a command or built-in operation; resolves with its value, rejects with the error value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  install();
  const id = nextCallId++;
  const sent: Channel<unknown>[] = [];
  const raws: string[] = [];
  let detail: string;
  try {
    // JSON.stringify leaves undefined members out and turns channels into references.
    detail = JSON.stringify({ id, cmd, args }, function (this: unknown, key: string, value: unknown) {
      const original = (this as Record<string, unknown>)[key];
      if (original instanceof Channel) sent.push(original);
      if (original instanceof RawJson) {
        JSON.parse(original.text); // refused here, not by the back end, when it is not JSON
        return RAW_MARK + (raws.push(original.text) - 1);
      }
      // JSON would write NaN and the infinities as null: the back end would read another value.
      if (typeof value === "number" && !Number.isFinite(value)) throw new NotFinite(key, value);
      return value;
    });
    if (raws.length > 0) detail = detail.replace(RAW_MARKS, (_, n: string) => raws[Number(n)]);
  } catch (err) {
    // Arguments that cannot be sent (a cycle, a BigInt, NaN) fail the call, never the caller.
    for (const ch of sent) ch.release();
    if (err instanceof NotFinite) return Promise.reject(pageError("call.notFinite", { name: err.key }, err.message));
    return Promise.reject(pageError("call.notSendable", {}, err instanceof Error ? err.message : String(err)));
  }
  return new Promise<T>((resolve, reject) => {
    pending.set(id, {
      resolve: resolve as (v: unknown) => void,
      reject: (error) => {
        // Refused before the back end took its channels: no end message will ever come for them.
        for (const ch of sent) ch.release();
        reject(error);
      },
    });
    window.dispatchEvent(new CustomEvent(CALL_EVENT, { detail }));
  });
}

/** A message channel the back end can send to; messages reach onmessage in sequence order. */
export class Channel<T = unknown> {
  readonly id: string = crypto.randomUUID();
  onmessage: (message: T) => void = () => {};
  private nextSeq = 0;
  private endSeq: number | null = null;
  private buffered = new Map<number, { end: boolean; message: unknown }>();

  constructor(onmessage?: (message: T) => void) {
    install();
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** @internal Called by the bridge for each transport message. */
  receive(seq: number, end: boolean, message: unknown) {
    if (!Number.isInteger(seq) || seq < this.nextSeq || this.buffered.has(seq)) return;
    this.buffered.set(seq, { end, message });
    while (this.buffered.has(this.nextSeq)) {
      const item = this.buffered.get(this.nextSeq)!;
      this.buffered.delete(this.nextSeq);
      this.nextSeq++;
      if (item.end) {
        this.endSeq = this.nextSeq;
        this.buffered.clear();
        channels.delete(this.id);
        return;
      }
      try {
        this.onmessage(item.message as T);
      } catch (err) {
        surface(err);
      }
    }
  }

  /**
   * Forgets the channel when nothing has reached it yet. A channel the back end took is always
   * ended by it, and what it sent before a call's answer arrives before that answer.
   */
  release() {
    if (this.nextSeq === 0 && this.buffered.size === 0) channels.delete(this.id);
  }

  /** True once the back end has closed the channel and every message was delivered. */
  get closed(): boolean {
    return this.endSeq !== null;
  }

  toJSON() {
    return { __channel: this.id };
  }
}

/** Subscribes to an application event; resolves to the function that ends the subscription. */
export async function listen<T = unknown>(
  event: string,
  handler: (e: { payload: T }) => void,
): Promise<() => Promise<void>> {
  install();
  const id = await invoke<number | string>("plugin:event|listen", { event });
  let handlers = listeners.get(event);
  if (!handlers) listeners.set(event, (handlers = new Map()));
  handlers.set(id, handler as (e: { payload: unknown }) => void);
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    const set = listeners.get(event);
    set?.delete(id);
    if (set && set.size === 0) listeners.delete(event);
    await invoke("plugin:event|unlisten", { event, id }).catch(() => {});
  };
}

/** For tests: whether the page still knows a channel. */
export function isChannelKnown(id: string): boolean {
  return channels.has(id);
}
