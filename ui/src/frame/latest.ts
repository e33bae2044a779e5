import { useEffect, useRef, useState } from "react";

/**
 * Orders the requests of one screen: the newest request wins, the answers of older ones are dropped,
 * and the busy flag follows the newest request only.
 */
export class LatestOnly {
  private counter = 0;
  constructor(private readonly onBusy: (busy: boolean) => void = () => {}) {}

  /** Starts a request and returns its number; every older request stops counting. */
  begin(): number {
    this.onBusy(true);
    return ++this.counter;
  }
  isCurrent(request: number): boolean {
    return request === this.counter;
  }
  /** Ends a request; clears the busy flag when it was the newest. */
  end(request: number): void {
    if (this.isCurrent(request)) this.onBusy(false);
  }
  /** Drops every request that is out (the screen went away, or what it asked for no longer matters). */
  drop(): void {
    this.counter++;
    this.onBusy(false);
  }
  /** Runs `call` as the newest request; `onAnswer` or `onError` run only while it still is. */
  async run<T>(call: () => Promise<T>, onAnswer: (value: T) => void, onError?: (e: unknown) => void): Promise<void> {
    const request = this.begin();
    try {
      const value = await call();
      if (this.isCurrent(request)) onAnswer(value);
    } catch (e) {
      if (this.isCurrent(request)) onError?.(e);
    } finally {
      this.end(request);
    }
  }
}

/** One `LatestOnly` per mounted screen, and its busy flag; answers that come after unmount are dropped. */
export function useLatest(): [LatestOnly, boolean] {
  const [busy, setBusy] = useState(false);
  const ref = useRef<LatestOnly | null>(null);
  ref.current ??= new LatestOnly(setBusy);
  useEffect(() => {
    const latest = ref.current!;
    return () => latest.drop();
  }, []);
  return [ref.current, busy];
}
