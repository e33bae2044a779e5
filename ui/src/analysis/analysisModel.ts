import type { Translator } from "../frame/i18n";
import { formatNumber } from "../frame/store/format";
import type { SlowOp } from "../performance/types";
import { prettyPrint } from "../documents/ejson";
import { orderedKeyPattern, parseKeepingOrder } from "../documents/storedOrder";
import { RawJson } from "../frame/bridge";

export interface Finding {
  code: string;
  severity: "good" | "info" | "warn" | "bad";
  params: Record<string, string>;
}

export interface Analysis {
  op: string;
  db: string;
  coll: string;
  verdict: "good" | "warn" | "bad" | "na";
  indexUsed: string | null;
  indexUsedKeys: unknown;
  planStages: string[];
  docsExamined: number | null;
  keysExamined: number | null;
  returned: number | null;
  findings: Finding[];
  suggestion: { keys: string; name: string; existing: string | null; extends: string | null } | null;
  explain: unknown;
  explainError: unknown;
}

/** A getMore is analysed as the command that opened its cursor. */
export function analysedCommand(op: SlowOp): unknown {
  const text = analysedText(op);
  if (text !== undefined) {
    try {
      return parseKeepingOrder(text);
    } catch {
      /* the object below */
    }
  }
  if (isGetMore(op)) return op.originatingCommand;
  return op.command;
}

const isGetMore = (op: SlowOp) => op.op === "getMore" && op.originatingCommand !== null && op.originatingCommand !== undefined;
const analysedText = (op: SlowOp) => (isGetMore(op) ? op.originatingCommandText : op.commandText);

/** The analysed command as a call argument: its logged text where an object has lost a sort's order. */
export function analysedArgument(op: SlowOp): unknown {
  const text = analysedText(op);
  return text !== undefined ? new RawJson(text) : analysedCommand(op);
}

export function createCommandText(a: Analysis): string | null {
  if (!a.suggestion) return null;
  const name = JSON.stringify(a.suggestion.name);
  // createIndex would take {b: 1, "2": 1} as {"2": 1, b: 1}; a Map through runCommand keeps the order.
  const ordered = orderedKeyPattern(a.suggestion.keys);
  if (ordered) return `db.runCommand({ createIndexes: ${JSON.stringify(a.coll)}, indexes: [{ key: ${ordered}, name: ${name} }] })`;
  return `db.getCollection(${JSON.stringify(a.coll)}).createIndex(${a.suggestion.keys}, { name: ${name} })`;
}

export function examinedRatio(a: Analysis): number | null {
  if (a.returned === null || a.returned === undefined || a.returned === 0) return null;
  return (a.docsExamined ?? 0) / a.returned;
}

/**
 * A code fence that no backtick run inside `text` can close: the logged command holds other
 * clients' values, which must reach the assistant as data only.
 */
export function fenceFor(text: string): string {
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return "`".repeat(Math.max(3, longest + 1));
}

export function copilotPrompt(op: SlowOp, a: Analysis, t: Translator): string {
  const command = prettyPrint(analysedCommand(op));
  const plan = op.planSummary || (a.planStages.length > 0 ? a.planStages.join(" → ") : "—");
  return t("copilotPrompt", {
    ns: `${a.db}.${a.coll}`,
    op: a.op,
    ms: formatNumber(op.durationMs),
    plan,
    docs: formatNumber(op.docsExamined),
    keys: formatNumber(op.keysExamined),
    returned: formatNumber(op.nreturned),
    command,
    fence: fenceFor(command),
    findings: a.findings.map((f) => t(f.code, f.params)).join(" "),
  });
}
