// Text as a view takes it: line by line, so that a source can make only the lines asked for;
// and the container ranges of indented shell text, for folding.

/** A text's lines; lines hold no line breaks. */
export interface Lines {
  readonly count: number;
  line(i: number): string;
  /** The whole text, lines joined by "\n". */
  text(): string;
}

export interface Position {
  line: number;
  col: number;
}

/** The text between two positions, in either order. */
export function textBetween(lines: Lines, a: Position, b: Position): string {
  const [from, to] = a.line < b.line || (a.line === b.line && a.col <= b.col) ? [a, b] : [b, a];
  if (from.line === to.line) return lines.line(from.line).slice(from.col, to.col);
  const parts = [lines.line(from.line).slice(from.col)];
  for (let i = from.line + 1; i < to.line; i++) parts.push(lines.line(i));
  parts.push(lines.line(to.line).slice(0, to.col));
  return parts.join("\n");
}

/** Whether line `i` opens a container: it ends in "{" or "[" and the next line is indented deeper. */
export function opensBlock(lines: Lines, i: number): boolean {
  const s = lines.line(i);
  const last = s.charCodeAt(s.length - 1);
  return (last === 0x7b || last === 0x5b) && i + 1 < lines.count && indentOf(lines.line(i + 1)) > indentOf(s);
}

/** The line closing the container that line `i` opens (the next one back at its indentation); -1 when none. */
export function blockEnd(lines: Lines, i: number): number {
  if (!opensBlock(lines, i)) return -1;
  const indent = indentOf(lines.line(i));
  for (let j = i + 2; j < lines.count; j++) if (indentOf(lines.line(j)) <= indent) return j;
  return -1;
}

/** Brackets open where the line starts, in text indented two spaces a level (as the printer writes). */
export function bracketsOpenAt(line: string): number {
  const indent = indentOf(line);
  const first = line.charCodeAt(indent);
  return (indent >> 1) + (first === 0x7d || first === 0x5d || first === 0x29 ? 1 : 0);
}

export function indentOf(s: string): number {
  let i = 0;
  while (s.charCodeAt(i) === 0x20) i++;
  return i;
}
