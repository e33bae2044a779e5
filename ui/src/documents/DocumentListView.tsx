import { memo, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Copy, CopyPlus, Pencil, Trash2 } from "lucide-react";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { IconButton } from "../frame/kit/IconButton";
import { ROW_ACTIONS } from "../frame/kit/SortHeader";
import { cx } from "../frame/kit/cx";
import { onDocumentKey, type DocumentActions } from "./actions";
import { DocumentTree } from "./DocumentTree";
import { documentsDictionary } from "./documentsDictionary";

/** One document: focusable, Enter edits it, Delete deletes it; its buttons show on hover and on focus. */
const Card = memo(function Card({ doc, index, actions }: { doc: unknown; index: number; actions: DocumentActions }) {
  const t = useTranslator(documentsDictionary);
  const c = useTranslator(commonDictionary);
  return (
    <div
      className="group relative rounded border border-border bg-panel p-2 text-[12.5px] outline-none hover:border-[#34475a] focus-visible:border-accent"
      data-testid="document-card"
      tabIndex={0}
      role="article"
      aria-label={t("docs.docLabel", { n: index + 1 })}
      onDoubleClick={(e) => {
        if (!(e.target as HTMLElement).closest("button")) actions.edit?.(doc);
      }}
      onKeyDown={(e) => onDocumentKey(e, doc, actions)}
    >
      <div className={cx("absolute right-1 top-1 flex gap-1 rounded bg-panel2 p-[2px]", ROW_ACTIONS)} data-testid="card-actions">
        {actions.edit && (
          <IconButton title={c("common.edit")} onClick={() => actions.edit!(doc)}>
            <Pencil size={13} />
          </IconButton>
        )}
        {actions.copy && (
          <IconButton title={c("common.copy")} onClick={() => actions.copy!(doc)}>
            <Copy size={13} />
          </IconButton>
        )}
        {actions.clone && (
          <IconButton title={t("docs.action.clone")} onClick={() => actions.clone!(doc)}>
            <CopyPlus size={13} />
          </IconButton>
        )}
        {actions.delete && (
          <IconButton title={c("common.delete")} danger onClick={() => actions.delete!(doc)}>
            <Trash2 size={13} />
          </IconButton>
        )}
      </div>
      <DocumentTree doc={doc} />
    </div>
  );
});

/** One card per document; only the cards in sight are built. */
export function DocumentListView({ docs, actions }: { docs: readonly unknown[]; actions: DocumentActions }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 120,
    overscan: 6,
    gap: 8,
  });
  return (
    <div ref={scrollRef} className="h-full overflow-auto p-3" data-testid="list-view">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="absolute left-0 top-0 w-full"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <Card doc={docs[item.index]} index={item.index} actions={actions} />
          </div>
        ))}
      </div>
    </div>
  );
}
