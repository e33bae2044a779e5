import "@testing-library/jest-dom/vitest";
import "../frame/reactSemantics";

// jsdom lacks these; uPlot and the charts need them.
import { vi } from "vitest";
vi.mock("uplot", async () => ({ default: (await import("./fakeUplot")).FakePlot }));
if (!window.matchMedia)
  window.matchMedia = ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {}, onchange: null, dispatchEvent: () => false })) as unknown as typeof window.matchMedia;
if (!("ResizeObserver" in window))
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = class { observe() {} unobserve() {} disconnect() {} };

// A busy machine (CI may have two cores shared with the other suites) can take over a second to
// load a lazily imported screen: waiting for what must appear allows for that.
import { configure } from "@testing-library/dom";
configure({ asyncUtilTimeout: 5000 });
