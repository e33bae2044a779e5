import { useTranslator } from "../frame/i18n";
import { OnEscape } from "../frame/kit";
import { documentsDictionary } from "./documentsDictionary";
import type { QueryForm } from "./queryModel";

/** The collection's query history under its button; Esc closes it, an entry runs again. */
export function HistoryList({ history, onPick, onClose }: { history: readonly QueryForm[]; onPick: (h: QueryForm) => void; onClose: () => void }) {
  const t = useTranslator(documentsDictionary);
  return (
    <div
      className="absolute right-0 top-8 z-30 max-h-96 w-[520px] overflow-auto rounded border border-border bg-panel2 p-1 shadow-lg"
      data-testid="history-list"
    >
      <OnEscape onClose={onClose} />
      {history.length === 0 ? (
        <div className="p-2 text-[12px] text-muted">{t("docs.historyEmpty")}</div>
      ) : (
        history.map((h, i) => (
          <button
            key={i}
            type="button"
            className="block w-full rounded px-2 py-1 text-left font-mono text-[12px] hover:bg-hover"
            onClick={() => onPick(h)}
          >
            <div className="truncate">{h.filter || "{}"}</div>
            {(h.projection || h.sort || h.limit) && (
              <div className="truncate text-muted">
                {h.projection && `project ${h.projection} `}
                {h.sort && `sort ${h.sort} `}
                {h.limit && `limit ${h.limit} `}
              </div>
            )}
          </button>
        ))
      )}
    </div>
  );
}
