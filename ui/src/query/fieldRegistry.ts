// Field names seen per collection, which the editor's completion offers.
// Lives as long as the page: filled by recording, never pruned.

const MAX_DOCUMENTS = 200;
const MAX_DEPTH = 3; // objects deeper than this are not walked: paths have at most 4 segments

const fieldsByCollection = new Map<string, Set<string>>();
let activeKey = "";

/** The registry key of a collection: "db.coll". */
export function collectionKey(db: string, coll: string): string {
  return `${db}.${coll}`;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function walk(value: unknown, parent: string, depth: number, into: Set<string>): void {
  if (!isPlainObject(value) || depth > MAX_DEPTH) return;
  for (const key of Object.keys(value)) {
    // An operator or Extended-JSON wrapper ({$oid: ...}) ends the object: its
    // keys are not field names.
    if (key.startsWith("$")) return;
    const path = parent === "" ? key : `${parent}.${key}`;
    into.add(path);
    walk(value[key], path, depth + 1, into);
  }
}

/** Adds the field paths of the first 200 documents; fields inside arrays are not recorded. */
export function recordFields(key: string, documents: readonly unknown[]): void {
  let fields = fieldsByCollection.get(key);
  if (!fields) {
    fields = new Set();
    fieldsByCollection.set(key, fields);
  }
  for (const doc of documents.slice(0, MAX_DOCUMENTS)) walk(doc, "", 0, fields);
}

/** Makes the collection whose fields the completion offers. */
export function setActiveCollection(key: string): void {
  activeKey = key;
}

export function activeCollection(): string {
  return activeKey;
}

/** The collection's recorded paths, in ascending order of UTF-16 code units. */
export function listFields(key: string): string[] {
  const fields = fieldsByCollection.get(key);
  // The default sort compares UTF-16 code units, not the locale.
  return fields ? [...fields].sort() : [];
}
