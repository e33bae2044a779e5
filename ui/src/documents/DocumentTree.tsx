import { memo, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { useTranslator, type Translator } from "../frame/i18n";
import { cx } from "../frame/kit/cx";
import { documentsDictionary } from "./documentsDictionary";
import { isObject, keysOf, shortText, typeColor, typeOf } from "./ejson";
import { inStoredOrder } from "./storedOrder";

// Built once, so that a new page does not rebuild them (see DocumentActionButtons).
const OPEN_ICON = <ChevronDown size={12} />;
const CLOSED_ICON = <ChevronRight size={12} />;

function entries(v: unknown): [string, unknown][] {
  if (Array.isArray(v)) return v.map((x, i) => [String(i), x]);
  return isObject(v) ? keysOf(v).map((k) => [k, v[k]]) : [];
}

// `t` comes from the tree: a hook per field would cost every row of every card on each page.
const Row = memo(function Row({ name, value, depth, index, t }: { name: string; value: unknown; depth: number; index: boolean; t: Translator }) {
  const [open, setOpen] = useState(false);
  const type = typeOf(value);
  const container = type === "Array" || type === "Document";
  const children = container ? entries(value) : [];
  const summary =
    type === "Array" ? `Array (${children.length})` : t("docs.tree.object", { n: children.length });
  return (
    <>
      <div className="flex min-w-0 items-start gap-1 py-[1px] font-mono" style={{ paddingLeft: depth * 16 }}>
        <span className="inline-flex w-4 shrink-0 justify-center pt-[2px]">
          {container && children.length > 0 && (
            <button type="button" className="text-muted hover:text-text" onClick={() => setOpen(!open)} aria-expanded={open}>
              {open ? OPEN_ICON : CLOSED_ICON}
            </button>
          )}
        </span>
        <span className={cx("shrink-0", index ? "text-muted" : "text-[#9cdcfe]")}>{name}</span>
        <span className="shrink-0 text-muted">:</span>
        {container ? (
          <button type="button" className="text-left text-muted hover:text-text" onClick={() => setOpen(!open)}>
            {summary}
          </button>
        ) : (
          <span className={cx("selectable min-w-0 break-all", typeColor(type))} title={type}>
            {shortText(value)}
          </span>
        )}
      </div>
      {open &&
        children.map(([k, v]) => <Row key={k} name={k} value={v} depth={depth + 1} index={type === "Array"} t={t} />)}
    </>
  );
});

/** One document as rows; containers open on demand. */
export const DocumentTree = memo(function DocumentTree({ doc }: { doc: unknown }) {
  const t = useTranslator(documentsDictionary);
  return (
    <div className="min-w-0">
      {entries(inStoredOrder(doc)).map(([k, v]) => (
        <Row key={k} name={k} value={v} depth={0} index={false} t={t} />
      ))}
    </div>
  );
});
