import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "./library";
import { DocumentJsonView } from "../documents/DocumentJsonView";

// jsdom lays nothing out: the observer is driven by hand and the box's presence is set per case.
let notify: (() => void) | null = null;
class ManualResizeObserver {
  constructor(callback: () => void) {
    notify = callback;
  }
  observe() {}
  disconnect() {}
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  notify = null;
});

describe("DocumentJsonView", () => {
  it("keeps neither text nor editor while its tab is hidden, and prints again when shown", async () => {
    vi.stubGlobal("ResizeObserver", ManualResizeObserver);
    const docs = [{ _id: { $oid: "65f1c0ff0000000000000001" }, n: { $numberInt: "1" } }];
    const { getByTestId } = render(<DocumentJsonView docs={docs} />);
    const view = getByTestId("json-view");
    expect(Number(view.dataset.textLength)).toBeGreaterThan(0);
    expect(view.children.length).toBe(1);

    const rects = vi.spyOn(view, "getClientRects").mockReturnValue([] as unknown as DOMRectList);
    await act(() => notify!());
    expect(view.dataset.textLength).toBe("0");
    expect(view.children.length).toBe(0);

    rects.mockReturnValue([{}] as unknown as DOMRectList);
    await act(() => notify!());
    expect(Number(view.dataset.textLength)).toBeGreaterThan(0);
    expect(view.children.length).toBe(1);
  });
});
