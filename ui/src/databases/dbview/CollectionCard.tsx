import { memo } from "react";
import { Trash2 } from "lucide-react";
import { Badge, IconButton, ROW_ACTIONS, Spinner } from "../../frame/kit";
import type { Translator } from "../../frame/i18n";
import { STAT_KEYS, type ListedCollection, type StatsEntry } from "../collectionSort";
import { formatStat, isCapped, KindIcon, STAT_LABELS } from "./statCells";

/** One collection as a card; it renders again only when its own figures change. */
export const CollectionCard = memo(function CollectionCard(props: {
  x: ListedCollection;
  st: StatsEntry | undefined;
  t: Translator;
  deleteLabel: string;
  onOpen: (coll: string) => void;
  onDrop: (coll: string) => void;
}) {
  const { x, st, t } = props;
  return (
    <div className="group cursor-pointer rounded border border-border bg-panel p-3 hover:border-[#34475a]" onClick={() => props.onOpen(x.name)} data-testid="dbview-card">
      <div className="flex items-center gap-2">
        <KindIcon kind={x.kind} />
        <button type="button" className="min-w-0 flex-1 truncate text-left font-medium hover:underline" onClick={(e) => (e.stopPropagation(), props.onOpen(x.name))}>
          {x.name}
        </button>
        {x.kind !== "collection" && <Badge tone="info">{x.kind}</Badge>}
        {isCapped(st) && <Badge tone="warn">{t("dbview.capped")}</Badge>}
        <span className={ROW_ACTIONS} onClick={(e) => e.stopPropagation()}>
          <IconButton title={`${props.deleteLabel} ${x.name}`} danger onClick={() => props.onDrop(x.name)}>
            <Trash2 size={13} />
          </IconButton>
        </span>
      </div>
      <div className="mt-2 text-[12px]">
        {x.kind === "view" ? (
          <span className="text-muted">{t("dbview.viewOn", { source: String(x.options?.viewOn ?? "?") })}</span>
        ) : st === "error" ? (
          <span className="text-muted">{t("dbview.statsUnavailable")}</span>
        ) : st ? (
          <div className="grid grid-cols-3 gap-2">
            {STAT_KEYS.map((k) => (
              <div key={k}>
                <div className="text-[10.5px] uppercase text-muted">{t(STAT_LABELS[k])}</div>
                <div className="tabular-nums">{formatStat(k, st[k])}</div>
              </div>
            ))}
          </div>
        ) : (
          <Spinner size={12} />
        )}
      </div>
    </div>
  );
});
