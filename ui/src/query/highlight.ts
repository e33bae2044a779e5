import { mongoTokens } from "./mongoLanguage";
import { BRACKET_COLORS, qndxDarkTheme } from "./theme";

// Colouring of single lines of shell text without the editor: the editor's own rules for the
// language, tried in the same order, and the colours of its theme. Used by the light viewer,
// which colours only the lines on screen.

export interface Token {
  text: string;
  /** The theme's colour, or undefined for the plain text colour. */
  color?: string;
}

type Action = string | { cases: Record<string, string> };
type Rule = { re: RegExp; action: Action };

// Printed values hold no comments, so the root state's rules are all a line needs; a rule that
// enters another state colours only what it matched.
const rules: Rule[] = (mongoTokens.tokenizer.root as unknown[]).map((rule) => {
  const [re, action] = rule as [RegExp, Action];
  return { re: new RegExp(re.source, `${re.flags.replace(/[gy]/g, "")}y`), action };
});

const colors = new Map(qndxDarkTheme.rules.map((r) => [r.token, r.foreground ? `#${r.foreground}` : undefined]));

function tokenName(action: Action, text: string): string {
  if (typeof action === "string") return action === "@brackets" ? "bracket" : action;
  for (const [test, name] of Object.entries(action.cases)) {
    if (test === "@default") return name;
    const list = (mongoTokens as unknown as Record<string, unknown>)[test.slice(1)];
    if (Array.isArray(list) && list.includes(text)) return name;
  }
  return "";
}

/**
 * The line cut into runs of one colour. Given the number of brackets open where the line starts,
 * brackets take the colour of their nesting level, as in the editor.
 */
export function highlightLine(line: string, openBrackets?: number): Token[] {
  let level = openBrackets ?? 0;
  const out: Token[] = [];
  const push = (text: string, color: string | undefined) => {
    const last = out[out.length - 1];
    if (last && last.color === color) last.text += text;
    else out.push({ text, color });
  };
  let pos = 0;
  while (pos < line.length) {
    let matched = false;
    for (const { re, action } of rules) {
      re.lastIndex = pos;
      const m = re.exec(line);
      if (!m || m[0].length === 0) continue;
      const name = tokenName(action, m[0]);
      if (name === "bracket" && openBrackets !== undefined) {
        for (const ch of m[0]) {
          const opens = ch === "{" || ch === "[" || ch === "(";
          if (!opens) level--;
          push(ch, BRACKET_COLORS[((level % 3) + 3) % 3]);
          if (opens) level++;
        }
      } else {
        push(m[0], colors.get(name));
      }
      pos += m[0].length;
      matched = true;
      break;
    }
    if (!matched) {
      const width = (line.codePointAt(pos) ?? 0) > 0xffff ? 2 : 1;
      push(line.slice(pos, pos + width), undefined);
      pos += width;
    }
  }
  return out;
}
