// The back end cannot run inside jsdom, so tests answer the bridge's
// "orvendix:call" events themselves, exactly as the native bridge would.

export interface Call {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
  raw: string;
}

type Answer = (args: Record<string, unknown>, call: Call) => unknown;

export class FakeBackend {
  calls: Call[] = [];
  private handlers = new Map<string, Answer>();
  private onCall = (e: Event) => {
    const raw = (e as CustomEvent).detail as string;
    const call = { ...JSON.parse(raw), raw } as Call;
    this.calls.push(call);
    const h = this.handlers.get(call.cmd);
    if (!h) return; // left pending; a test may answer it by hand
    Promise.resolve()
      .then(() => h(call.args, call))
      .then(
        (value) => this.reply(call.id, true, value),
        (err) => this.reply(call.id, false, err),
      );
  };

  constructor() {
    window.addEventListener("orvendix:call", this.onCall);
  }

  /** Answers a command; throw (or reject) to make the call fail with that value. */
  on(cmd: string, answer: Answer): this {
    this.handlers.set(cmd, answer);
    return this;
  }

  send(message: Record<string, unknown>) {
    window.dispatchEvent(new CustomEvent("orvendix:message", { detail: JSON.stringify(message) }));
  }

  reply(id: number, ok: boolean, value: unknown) {
    this.send({ kind: "reply", id, ok, value: value ?? null });
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  dispose() {
    window.removeEventListener("orvendix:call", this.onCall);
  }
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
