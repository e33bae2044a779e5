// jsdom has no canvas: charts are built on this stand-in, which keeps what it was handed.
export class FakePlot {
  static made: FakePlot[] = [];
  data: unknown;
  destroyed = false;
  constructor(public opts: unknown, data: unknown, public el: HTMLElement) {
    this.data = data;
    FakePlot.made.push(this);
  }
  setData(data: unknown) {
    this.data = data;
  }
  setSize() {}
  destroy() {
    this.destroyed = true;
  }
}
