// What the editor needs of a browser that jsdom lacks. Only the tests load
// this; in the product the web view has the real ones.

export function installMonacoShims(): void {
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
    dispatchEvent: () => false,
  })) as typeof window.matchMedia;

  // The editor's automatic layout watches its box; jsdom never resizes anything.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;

  // jsdom has no 2D canvas; the editor draws its overview ruler on one. A
  // context whose drawing calls do nothing is enough for these tests.
  const noop = () => {};
  const context = new Proxy(
    {
      createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
      measureText: () => ({ width: 0 }),
      getImageData: (_x: number, _y: number, w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    } as Record<string | symbol, unknown>,
    { get: (target, key) => (key in target ? target[key] : noop), set: () => true },
  );
  HTMLCanvasElement.prototype.getContext = (() => context) as unknown as typeof HTMLCanvasElement.prototype.getContext;
}
