// The small Markdown the copilot's answers are drawn from: code blocks, headings, lists and
// paragraphs, with inline code, bold and italic. Nothing else is interpreted (no links, images,
// tables or HTML), so a model's answer can never add markup of its own. Pure.

export type Inline = { kind: "text" | "code" | "bold" | "italic"; text: string };

export type Block =
  | { kind: "code"; code: string; lang: string | null }
  | { kind: "heading"; level: number; content: Inline[] }
  | { kind: "list"; ordered: boolean; items: Inline[][] }
  | { kind: "paragraph"; lines: Inline[][] };

const FENCE = /^\s*```(\w*)\s*$/;
const CLOSE = /^\s*```\s*$/;
const HEADING = /^(#{1,4})\s+(.*)$/;
const ITEM = /^\s*(?:[-*]|(\d+)[.)])\s+(.*)$/;
const blank = (line: string) => line.trim() === "";

/** The spans of one line: backticks, then double asterisks, single asterisks, underscores. */
export function inline(line: string): Inline[] {
  const out: Inline[] = [];
  const pattern = /`([^`\n]+)`|\*\*([^*\n]+)\*\*|\*([^*\n]+)\*|_([^_\n]+)_/g;
  let at = 0;
  for (let m = pattern.exec(line); m; m = pattern.exec(line)) {
    if (m.index > at) out.push({ kind: "text", text: line.slice(at, m.index) });
    if (m[1] !== undefined) out.push({ kind: "code", text: m[1] });
    else if (m[2] !== undefined) out.push({ kind: "bold", text: m[2] });
    else out.push({ kind: "italic", text: m[3] ?? m[4] });
    at = m.index + m[0].length;
  }
  if (at < line.length) out.push({ kind: "text", text: line.slice(at) });
  return out;
}

export function parseMarkdown(text: string): Block[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      const code: string[] = [];
      i++;
      while (i < lines.length && !CLOSE.test(lines[i])) code.push(lines[i++]);
      i++;  // the closing fence, when there is one
      blocks.push({ kind: "code", code: code.join("\n"), lang: fence[1] || null });
      continue;
    }
    if (blank(line)) {
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length, content: inline(heading[2]) });
      i++;
      continue;
    }
    if (ITEM.test(line)) {
      const ordered = ITEM.exec(line)![1] !== undefined;
      const items: Inline[][] = [];
      while (i < lines.length && ITEM.test(lines[i])) items.push(inline(ITEM.exec(lines[i++])![2]));
      blocks.push({ kind: "list", ordered, items });
      continue;
    }
    const para: Inline[][] = [];
    while (i < lines.length && !blank(lines[i]) && !FENCE.test(lines[i]) && !HEADING.test(lines[i]) && !ITEM.test(lines[i]))
      para.push(inline(lines[i++]));
    blocks.push({ kind: "paragraph", lines: para });
  }
  return blocks;
}
