import { Trash2 } from "lucide-react";
import { commonDictionary, useTranslator } from "../../frame/i18n";
import { IconButton, OnEscape } from "../../frame/kit";
import { aggregationDictionary } from "../aggregationDictionary";
import { readSaved, removeSaved, type SavedPipeline } from "../stages";


/** The saved pipelines of the collection: load one, or remove it. */
export function OpenPanel({ db, coll, onLoad, onClose }: { db: string; coll: string; onLoad: (p: SavedPipeline) => void; onClose: () => void }) {
  const t = useTranslator(aggregationDictionary);
  const c = useTranslator(commonDictionary);
  const list = readSaved(db, coll);
  return (
    <div
      className="absolute right-0 top-full z-20 mt-1 w-[18rem] rounded border border-border bg-panel p-1 shadow-xl"
      onMouseLeave={onClose}
      data-testid="saved-panel"
    >
      <OnEscape onClose={onClose} />
      {list.length === 0 && <div className="p-2 text-[12px] text-muted">{t("agg.noSaved")}</div>}
      {list.map((p) => (
        <div key={p.name} className="group flex items-center gap-2 rounded px-2 py-1 hover:bg-hover">
          <button type="button" className="flex min-w-0 flex-1 flex-col items-start text-left" onClick={() => onLoad(p)}>
            <span className="truncate text-[12.5px]">{p.name}</span>
            <span className="text-[11px] text-muted">{t("agg.savedStages", { n: p.stages.length })}</span>
          </button>
          <IconButton
            title={c("common.remove")}
            danger
            className="opacity-0 group-hover:opacity-100 focus:opacity-100"
            onClick={() => {
              removeSaved(db, coll, p.name);
              onClose();
            }}
          >
            <Trash2 size={13} />
          </IconButton>
        </div>
      ))}
    </div>
  );
}
