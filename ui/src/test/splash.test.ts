import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hideSplash, splashStart } from "../frame/splash/splash";

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="splash"><div id="splash-status"></div></div>';
});
afterEach(() => vi.useRealTimers());

const el = () => document.getElementById("splash");

describe("hideSplash", () => {
  it("waits until 900 ms after start, fades, and removes the element within 600 ms", () => {
    hideSplash(() => splashStart + 200);
    expect(document.getElementById("splash-status")!.textContent).toBe("Ready");
    vi.advanceTimersByTime(699);
    expect(el()!.classList.contains("done")).toBe(false);
    vi.advanceTimersByTime(1);
    expect(el()!.classList.contains("done")).toBe(true);
    hideSplash(() => splashStart + 2000); // already fading: nothing more
    vi.advanceTimersByTime(600);
    expect(el()).toBeNull();
  });

  it("fades at once after a slow first render; the transition end removes it early", () => {
    hideSplash(() => splashStart + 2000);
    vi.advanceTimersByTime(0);
    const splash = el()!;
    expect(splash.classList.contains("done")).toBe(true);
    splash.dispatchEvent(new Event("transitionend"));
    expect(el()).toBeNull();
  });
});
