import { useMemo, useRef } from "react";
import { useStore } from "zustand";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Copy } from "lucide-react";
import { commonDictionary, useTranslator } from "../../frame/i18n";
import { Button, EmptyState, ErrorBox, IconButton } from "../../frame/kit";
import { copyText } from "../../frame/kit/clipboard";
import { formatMs, formatNumber } from "../../frame/store/format";
import { aggregationDictionary } from "../aggregationDictionary";
import { RUN_LIMIT, type BuilderStore } from "../builderStore";
import { prettyPrint } from "../../documents/ejson";
import { inStoredOrder } from "../../documents/storedOrder";


function ResultDoc({ doc }: { doc: unknown }) {
  const c = useTranslator(commonDictionary);
  const text = useMemo(() => prettyPrint(inStoredOrder(doc)), [doc]);
  return (
    <div className="group relative rounded border border-border bg-panel2">
      <IconButton
        title={c("common.copy")}
        className="absolute right-1 top-1 opacity-0 group-hover:opacity-100 focus:opacity-100"
        onClick={() => copyText(text).catch(() => {})}
      >
        <Copy size={13} />
      </IconButton>
      <pre className="selectable m-0 overflow-auto p-2 font-mono text-[12px]">{text}</pre>
    </div>
  );
}

// Up to 1000 documents: only those in view are printed and laid out.
function ResultList({ docs }: { docs: readonly unknown[] }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 120,
    overscan: 6,
  });
  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto p-3" data-testid="result-docs">
      <div className="relative w-full" style={{ height: rows.getTotalSize() }}>
        {rows.getVirtualItems().map((row) => (
          <div
            key={row.key}
            ref={rows.measureElement}
            data-index={row.index}
            className="absolute left-0 top-0 w-full pb-2"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            <ResultDoc doc={docs[row.index]} />
          </div>
        ))}
      </div>
    </div>
  );
}

export function ResultView({ store, onExport }: { store: BuilderStore; onExport?: () => void }) {
  const t = useTranslator(aggregationDictionary);
  const result = useStore(store, (s) => s.result);
  const runError = useStore(store, (s) => s.runError);
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-3 border-b border-border px-3 py-2">
        <Button size="sm" onClick={store.getState().backToPipeline} data-testid="agg-back">
          {t("agg.backToPipeline")}
        </Button>
        {result && (
          <span className="text-[12.5px]" data-testid="result-count">
            {t("agg.resultCount", { n: result.docs.length, count: formatNumber(result.docs.length) })}
            {result.capped && t("agg.resultCapped", { count: formatNumber(RUN_LIMIT) })}
            {" · "}
            {formatMs(result.elapsedMs)}
          </span>
        )}
        <span className="flex-1" />
        <Button size="sm" disabled={!onExport} onClick={onExport}>
          {t("agg.exportFull")}
        </Button>
      </div>
      {(runError || result?.docs.length === 0) && (
        <div className="p-3">
          <ErrorBox error={runError} />
          {result && result.docs.length === 0 && <EmptyState title={t("agg.emptyResult")} />}
        </div>
      )}
      {result && result.docs.length > 0 && <ResultList docs={result.docs} />}
    </div>
  );
}

/** The aggregation builder of one collection. */
