// A stand-in for xterm.js in jsdom (which cannot lay out or measure a terminal): it records what
// is written and lets a test type, paste and resize as the terminal would report them.
type Listener<T> = (v: T) => void;

export class FakeTerminal {
  static last: FakeTerminal | null = null;
  cols = 80;
  rows = 24;
  written = "";
  selection = "";
  focused = false;
  disposed = false;
  keyHandler: ((e: KeyboardEvent) => boolean) | null = null;
  private dataListeners: Listener<string>[] = [];
  private resizeListeners: Listener<{ cols: number; rows: number }>[] = [];
  constructor(public options: Record<string, unknown>) {
    FakeTerminal.last = this;
  }
  loadAddon() {}
  open() {}
  write(s: string) {
    this.written += s;
  }
  clear() {
    this.written = "";
  }
  focus() {
    this.focused = true;
  }
  dispose() {
    this.disposed = true;
  }
  getSelection() {
    return this.selection;
  }
  hasSelection() {
    return this.selection !== "";
  }
  clearSelection() {
    this.selection = "";
  }
  paste(text: string) {
    this.type(text);
  }
  onData(l: Listener<string>) {
    this.dataListeners.push(l);
    return { dispose: () => (this.dataListeners = this.dataListeners.filter((x) => x !== l)) };
  }
  onResize(l: Listener<{ cols: number; rows: number }>) {
    this.resizeListeners.push(l);
    return { dispose: () => (this.resizeListeners = this.resizeListeners.filter((x) => x !== l)) };
  }
  attachCustomKeyEventHandler(h: (e: KeyboardEvent) => boolean) {
    this.keyHandler = h;
  }
  // What the user does:
  type(data: string) {
    for (const l of this.dataListeners) l(data);
  }
  resize(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    for (const l of this.resizeListeners) l({ cols, rows });
  }
}

export class FakeFitAddon {
  fit() {}
}
