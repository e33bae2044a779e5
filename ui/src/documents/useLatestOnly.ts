import { useRef } from "react";

/** Numbers requests so that only the newest one may change the screen. */
export class LatestOnly {
  private counter = 0;
  begin(): number {
    return ++this.counter;
  }
  isCurrent(request: number): boolean {
    return request === this.counter;
  }
}

export function useLatestOnly(): LatestOnly {
  const ref = useRef<LatestOnly | null>(null);
  ref.current ??= new LatestOnly();
  return ref.current;
}
