/**
 * Runs `task` once the next frame has been painted and the page is idle: for work the screen on
 * show does not need yet. Without idle callbacks it waits a second, past the splash's first time.
 */
export function whenIdleAfterPaint(task: () => void): void {
  const start = () => {
    if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(task, { timeout: 4000 });
    else setTimeout(task, 1000);
  };
  // The second animation frame begins after the first one has been painted.
  requestAnimationFrame(() => requestAnimationFrame(start));
}

/** Runs `task` right after the next frame has been painted: for a change that must not delay it. */
export function afterNextPaint(task: () => void): void {
  // A task queued from an animation frame callback runs once that frame is painted.
  requestAnimationFrame(() => setTimeout(task, 0));
}
