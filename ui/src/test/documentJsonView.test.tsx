import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, waitFor } from "./library";
import { DocumentJsonView } from "../documents/DocumentJsonView";
import { printDocuments } from "../documents/ejson";
import { FakeBackend } from "./fakeBackend";
import { installMonacoShims } from "./queryMonacoShims";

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
  document.getSelection()?.removeAllRanges();
});

const LINE_HEIGHT = 17;
// About 4,500 lines: far more than a view holds.
const docs = Array.from({ length: 500 }, (_, i) => ({
  _id: { $numberInt: String(i) },
  name: `doc ${i}`,
  tags: ["a", "b"],
  inner: { n: { $numberInt: String(i) }, deep: [{ k: "v" }] },
}));
const text = printDocuments(docs);
const textLines = text.split("\n");

function renderView() {
  const view = render(<DocumentJsonView docs={docs} />);
  const scroller = view.getByRole("textbox");
  const lines = () => [...view.container.querySelectorAll<HTMLElement>(".view-lines [data-line]")];
  const lineEl = (i: number) => view.container.querySelector<HTMLElement>(`.view-lines [data-line="${i}"]`)!;
  // The view's height is the window's here (jsdom has no layout); the end is a view's height above the last line's foot.
  const scrollToEnd = () => scrollTo(textLines.length * LINE_HEIGHT - window.innerHeight);
  function scrollTo(top: number) {
    Object.defineProperty(scroller, "scrollTop", { value: top, configurable: true });
    fireEvent.scroll(scroller);
  }
  return { ...view, scroller, lines, lineEl, scrollToEnd };
}

/** Selects from (line a, column) to (line b, column), in the lines' text nodes, as a drag would. */
function select(el: (i: number) => HTMLElement, a: [number, number], b: [number, number]) {
  const point = ([line, col]: [number, number]): [Node, number] => {
    const walker = document.createTreeWalker(el(line), NodeFilter.SHOW_TEXT);
    let left = col;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const n = node.textContent!.length;
      if (left <= n) return [node, left];
      left -= n;
    }
    throw new Error("column past the line");
  };
  document.getSelection()!.setBaseAndExtent(...point(a), ...point(b));
  document.dispatchEvent(new Event("selectionchange"));
}

function copied(target: Element): string | undefined {
  let data: string | undefined;
  const event = new Event("copy", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { setData: (_: string, v: string) => (data = v) } });
  fireEvent(target, event);
  return data;
}

describe("DocumentJsonView", () => {
  it("keeps neither text nor view while its tab is hidden, and prints again when shown", async () => {
    vi.stubGlobal("ResizeObserver", ManualResizeObserver);
    const { getByTestId } = render(<DocumentJsonView docs={docs.slice(0, 1)} />);
    const view = getByTestId("json-view");
    expect(Number(view.dataset.lineCount)).toBeGreaterThan(0);
    expect(view.children.length).toBe(1);

    const rects = vi.spyOn(view, "getClientRects").mockReturnValue([] as unknown as DOMRectList);
    await act(() => notify!());
    expect(view.dataset.lineCount).toBe("0");
    expect(view.children.length).toBe(0);

    rects.mockReturnValue([{}] as unknown as DOMRectList);
    await act(() => notify!());
    expect(Number(view.dataset.lineCount)).toBeGreaterThan(0);
    expect(view.children.length).toBe(1);
  });

  it("builds only the lines in view, coloured, and reaches the last document by scrolling", () => {
    const { lines, lineEl, scrollToEnd } = renderView();
    expect(lines().length).toBeLessThan(100);
    expect(lineEl(0).textContent).toBe("[");
    expect(lineEl(3).textContent).toBe(textLines[3]);
    // The key and the string in the theme's colours.
    // The key and the string in the theme's colours; brackets by nesting level.
    const colored = (i: number) =>
      [...lineEl(i).querySelectorAll("span")].filter((s) => s.style.color).map((s) => [s.textContent, s.style.color]);
    expect(colored(3)).toEqual([
      ["name", "rgb(156, 220, 254)"],
      ['"doc 0"', "rgb(165, 214, 167)"],
    ]);
    const [gold, orchid, blue] = ["rgb(255, 215, 0)", "rgb(218, 112, 214)", "rgb(23, 159, 255)"];
    expect(textLines.slice(0, 2).concat(textLines[5], textLines[7], textLines[10])).toEqual(["[", "  {", "    inner: {", "      deep: [", "        }"]);
    expect([0, 1, 5, 7, 10].map((i) => colored(i).at(-1))).toEqual([
      ["[", gold],
      ["{", orchid],
      ["{", blue],
      ["[", gold],
      ["}", orchid],
    ]);

    scrollToEnd();
    const shown = lines().map((l) => l.textContent).join("\n");
    expect(shown).toContain('name: "doc 499"');
    expect(shown.endsWith("  }\n]")).toBe(true);
    expect(lines().length).toBeLessThan(100);
    expect(lineEl(3)).toBeNull();
  });

  it("copies a selection as the text, across lines scrolled away, and all of it after Ctrl+A", () => {
    const { scroller, lineEl, scrollToEnd } = renderView();
    select(lineEl, [3, 4], [5, 2]);
    expect(copied(scroller)).toBe(`${textLines[3].slice(4)}\n${textLines[4]}\n${textLines[5].slice(0, 2)}`);

    // The selection's start stays built while the view scrolls to the end, where it is extended.
    scrollToEnd();
    const last = textLines.length - 1;
    expect(lineEl(3)).not.toBeNull();
    select(lineEl, [3, 4], [last, 1]);
    expect(copied(scroller)).toBe(text.slice(text.indexOf("name")));

    fireEvent.keyDown(scroller, { key: "a", ctrlKey: true });
    expect(document.getSelection()!.toString()).not.toBe("");
    expect(copied(scroller)).toBe(text);
  });

  it("offers Copy and Select all on a right click", async () => {
    // The desktop shell's clipboard command, answered by the test's stand-in for the back end.
    const backend = new FakeBackend().on("plugin:clipboard|write_text", () => null);
    const { scroller, lineEl, getByRole, queryByRole } = renderView();
    const copyItem = () => getByRole("menuitem", { name: "Copy" });

    fireEvent.contextMenu(scroller);
    expect(copyItem()).toBeDisabled();
    fireEvent.click(getByRole("menuitem", { name: "Select all" }));
    expect(queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(scroller);
    fireEvent.click(copyItem());
    select(lineEl, [3, 4], [3, 8]);
    fireEvent.contextMenu(lineEl(3));
    fireEvent.click(copyItem());
    await waitFor(() => expect(backend.callsOf("plugin:clipboard|write_text").map((c) => (c.args as { text: string }).text)).toEqual([text, "name"]));
    backend.dispose();
  });

  it("shows a very long line cut, and copies all of it", () => {
    const long = [{ blob: "x".repeat(200_000) }];
    const { getByRole, container } = render(<DocumentJsonView docs={long} />);
    const line = container.querySelector<HTMLElement>('.view-lines [data-line="2"]')!;
    expect(line.textContent!.length).toBeLessThan(20_000);
    expect(line.textContent).toMatch(/^ {4}blob: "x+$/);
    fireEvent.keyDown(getByRole("textbox"), { key: "a", ctrlKey: true });
    expect(copied(getByRole("textbox"))).toBe(printDocuments(long));
  });

  it("folds a container from the gutter and opens it again", () => {
    const { container, lines, lineEl } = renderView();
    const fold = () => container.querySelector<HTMLElement>('[data-fold="1"]')!;
    // The first document runs from line 1 to its closing line.
    const end = textLines.indexOf("  },");
    fireEvent.click(fold());
    expect(lineEl(2)).toBeNull();
    expect(lineEl(end).style.top).toBe(`${2 * LINE_HEIGHT}px`);
    expect(lines().map((l) => l.textContent)).toContain(textLines[end + 5]);

    fireEvent.click(fold());
    expect(lineEl(2).textContent).toBe(textLines[2]);
    expect(lineEl(end).style.top).toBe(`${end * LINE_HEIGHT}px`);
  });

  it("brings in the full editor with the find box at Ctrl+F, keeping the selection", async () => {
    installMonacoShims();
    const { container, scroller, lineEl } = renderView();
    select(lineEl, [3, 11], [3, 16]);
    fireEvent.keyDown(scroller, { key: "f", ctrlKey: true });
    await waitFor(() => expect(container.querySelector(".find-widget.visible")).not.toBeNull(), { timeout: 60_000 });
    const input = container.querySelector<HTMLTextAreaElement>(".find-widget textarea")!;
    expect(input.value).toBe("doc 0");
    expect(container.querySelector("[data-line]")).toBeNull();
  }, 120_000);
});
