// A text cut into lines by an index of where each line starts, so that a view can take any line
// without splitting the whole text; and the container ranges of indented shell text, for folding.

export interface Position {
  line: number;
  col: number;
}

export class TextLines {
  readonly text: string;
  readonly count: number;
  private readonly starts: Uint32Array;

  constructor(text: string) {
    this.text = text;
    let n = 1;
    for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) n++;
    const starts = new Uint32Array(n);
    let k = 1;
    for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) starts[k++] = i + 1;
    this.count = n;
    this.starts = starts;
  }

  line(i: number): string {
    const end = i + 1 < this.count ? this.starts[i + 1] - 1 : this.text.length;
    return this.text.slice(this.starts[i], end);
  }

  offset({ line, col }: Position): number {
    const start = this.starts[line];
    return Math.min(start + col, line + 1 < this.count ? this.starts[line + 1] - 1 : this.text.length);
  }

  /** The text between two positions, in either order. */
  between(a: Position, b: Position): string {
    const [x, y] = [this.offset(a), this.offset(b)].sort((p, q) => p - q);
    return this.text.slice(x, y);
  }

  /**
   * The line closing the container that `i` opens (a line ending in "{" or "[" whose next line is
   * indented deeper): the next line back at `i`'s indentation. -1 when `i` opens none.
   */
  foldEnd(i: number): number {
    if (!this.opensBlock(i)) return -1;
    const indent = indentOf(this.line(i));
    for (let j = i + 2; j < this.count; j++) if (indentOf(this.line(j)) <= indent) return j;
    return -1;
  }

  opensBlock(i: number): boolean {
    const s = this.line(i);
    const last = s.charCodeAt(s.length - 1);
    return (last === 0x7b || last === 0x5b) && i + 1 < this.count && indentOf(this.line(i + 1)) > indentOf(s);
  }
}

function indentOf(s: string): number {
  let i = 0;
  while (s.charCodeAt(i) === 0x20) i++;
  return i;
}
