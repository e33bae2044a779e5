import { memo, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { ROW_ACTIONS } from "../frame/kit/SortHeader";
import { cx } from "../frame/kit/cx";
import { onDocumentKey, type DocumentActions } from "./actions";
import { DocumentActionButtons } from "./DocumentActionButtons";
import { DocumentTree } from "./DocumentTree";
import { useFocusKept } from "./keepFocus";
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
        <DocumentActionButtons doc={doc} actions={actions} look="card" t={t} c={c} />
      </div>
      <DocumentTree doc={doc} />
    </div>
  );
});

/** One card per document; only the cards in sight are built. Memoised like the table. */
export const DocumentListView = memo(function DocumentListView({ docs, actions }: { docs: readonly unknown[]; actions: DocumentActions }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 120,
    overscan: 2,
    gap: 8,
  });
  useFocusKept(scrollRef, docs, "data-index", (i) => `[data-index="${i}"] [data-testid="document-card"]`);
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
});
