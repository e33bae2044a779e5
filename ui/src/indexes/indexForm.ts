// The create-index form to the two texts create_index reads.

export interface KeyRow {
  field: string;
  type: string;
}

export interface IndexForm {
  rows: KeyRow[];
  name: string;
  unique: boolean;
  sparse: boolean;
  hidden: boolean;
  ttl: string;
  partial: string;
  collation: string;
}

export const KEY_TYPES: { value: string; label: string }[] = [
  { value: "1", label: "1 (asc)" },
  { value: "-1", label: "-1 (desc)" },
  { value: "text", label: "text" },
  { value: "2dsphere", label: "2dsphere" },
  { value: "2d", label: "2d" },
  { value: "hashed", label: "hashed" },
];

export const emptyForm = (): IndexForm => ({
  rows: [{ field: "", type: "1" }],
  name: "",
  unique: false,
  sparse: false,
  hidden: false,
  ttl: "",
  partial: "",
  collation: "",
});

export const ttlDigits = (typed: string) => typed.replace(/\D/g, "");

/** The keys text, or null when no row names a field. */
export function keysText(rows: readonly KeyRow[]): string | null {
  const kept = rows.filter((r) => r.field.trim() !== "");
  if (kept.length === 0) return null;
  const parts = kept.map((r) => `${JSON.stringify(r.field.trim())}: ${/^-?\d+$/.test(r.type) ? r.type : JSON.stringify(r.type)}`);
  return `{ ${parts.join(", ")} }`;
}

/** A typed text as it goes inside a larger one: a line comment on its last line must not swallow what follows. */
const embedded = (typed: string) => (typed.slice(typed.lastIndexOf("\n") + 1).includes("//") ? `${typed}\n` : typed);

/** The options text, or undefined when no option is set. */
export function optionsText(f: IndexForm): string | undefined {
  const parts: string[] = [];
  if (f.name.trim()) parts.push(`name: ${JSON.stringify(f.name.trim())}`);
  if (f.unique) parts.push("unique: true");
  if (f.sparse) parts.push("sparse: true");
  if (f.hidden) parts.push("hidden: true");
  if (f.ttl) parts.push(`expireAfterSeconds: ${Number(f.ttl)}`);
  if (f.partial.trim()) parts.push(`partialFilterExpression: ${embedded(f.partial.trim())}`);
  if (f.collation.trim()) parts.push(`collation: ${embedded(f.collation.trim())}`);
  return parts.length > 0 ? `{ ${parts.join(", ")} }` : undefined;
}
