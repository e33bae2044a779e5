import type { Translator } from "../frame/i18n";
import { orderedKeyPattern } from "../documents/storedOrder";
import type { QueryPattern } from "./types";

// Names, shapes and server names come from the servers' logs. Inside a "//" comment a line
// terminator would end the comment and turn the rest into code the user then runs, so every
// terminator JavaScript knows is written as its escape (and backslashes, to keep it unambiguous).
export function inert(text: string): string {
  return text
    .replace(/\\/g, "\\\\")
    .replace(/\r/g, "\\r")
    .replace(/\n/g, "\\n")
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");
}

/** A JSON string literal that older parsers also read as one line. */
function literal(text: string): string {
  return JSON.stringify(text).replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
}

/** The key document as code: the back end's compact JSON when it is an object, else parsed at run time. */
function keysCode(keys: string): string {
  try {
    const v: unknown = JSON.parse(keys);
    if (v && typeof v === "object" && !Array.isArray(v)) return keys.replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
  } catch {
    /* below */
  }
  return `JSON.parse(${literal(keys)})`;
}

/** The mongosh script that creates the pattern's index in every database that lacks it. */
export function patternScript(p: QueryPattern, t: Translator): string {
  const s = p.suggestion;
  if (!s) return "";
  // A key such as "2" would come first in an object: the keys go as a Map, which only
  // runCommand sends in order.
  const ordered = orderedKeyPattern(s.keys);
  const create = ordered
    ? `(db.getSiblingDB(dbName).runCommand({ createIndexes: ${literal(p.coll)}, indexes: [{ key: keys, ...options }] }).ok && options.name)`
    : `db.getSiblingDB(dbName).getCollection(${literal(p.coll)}).createIndex(keys, options)`;
  const lines = [
    `// ${t("script.header", { op: inert(p.op), coll: inert(p.coll), n: p.dbCount })}`,
    `// ${t("script.shape", { shape: inert(p.shape) })}`,
    `const keys = ${ordered ?? keysCode(s.keys)};`,
    `const options = { name: ${literal(s.name)} };`,
  ];
  const order: string[] = [];
  for (const d of p.databases) if (!order.includes(d.connId)) order.push(d.connId);
  for (const connId of order) {
    const dbs = p.databases.filter((d) => d.connId === connId);
    const have = dbs.filter((d) => d.existingIndex !== null);
    const todo = dbs.filter((d) => d.existingIndex === null);
    lines.push("");
    lines.push(`// ${t("script.server", { name: inert(dbs[0].server) })}`);
    if (have.length > 0) lines.push(`// ${t("script.skipped", { dbs: inert(have.map((d) => d.db).join(", ")) })}`);
    if (todo.length > 0) {
      lines.push(`for (const dbName of [${todo.map((d) => literal(d.db)).join(",")}]) {`);
      lines.push(`  print(dbName + ": " + ${create});`);
      lines.push("}");
    }
  }
  return lines.join("\n");
}
