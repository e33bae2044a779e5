import type { Lines } from "../query/textLines";
import { prettyPrint, printedLineCount } from "./ejson";
import { inStoredOrder } from "./storedOrder";

/**
 * The lines of `printDocuments(docs)`, each document printed once, when one of its lines is
 * first asked for. Where every document starts is known from line counts, which cost a fraction of
 * printing, so a view of a large page prints only the documents it shows.
 */
export class PrintedDocuments implements Lines {
  readonly count: number;
  private readonly docs: readonly unknown[];
  // The first line of each document; the page's first line is "[".
  private readonly starts: Uint32Array;
  private readonly printed: (string[] | undefined)[];
  private whole: string | null = null;

  constructor(docs: readonly unknown[]) {
    this.docs = docs;
    this.starts = new Uint32Array(docs.length);
    let line = 1;
    for (let i = 0; i < docs.length; i++) {
      this.starts[i] = line;
      line += printedLineCount(docs[i], 1);
    }
    this.count = docs.length === 0 ? 1 : line + 1;
    this.printed = new Array(docs.length);
  }

  line(i: number): string {
    const n = this.docs.length;
    if (n === 0) return "[]";
    if (i === 0) return "[";
    if (i === this.count - 1) return "]";
    const doc = this.docAt(i);
    return this.linesOf(doc)[i - this.starts[doc]];
  }

  text(): string {
    if (this.whole === null) {
      const n = this.docs.length;
      this.whole = n === 0 ? "[]" : ["[", ...Array.from({ length: n }, (_, d) => this.linesOf(d).join("\n")), "]"].join("\n");
    }
    return this.whole;
  }

  /** The document's lines as the page prints them: indented one level, a comma after all but the last. */
  private linesOf(doc: number): string[] {
    let lines = this.printed[doc];
    if (!lines) {
      // In stored order; the line counts do not depend on the order.
      lines = `  ${prettyPrint(inStoredOrder(this.docs[doc]), 2, 1)}${doc < this.docs.length - 1 ? "," : ""}`.split("\n");
      this.printed[doc] = lines;
    }
    return lines;
  }

  /** The document holding line `i` (a line between the first and the last). */
  private docAt(i: number): number {
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}
