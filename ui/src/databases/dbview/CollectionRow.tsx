import { memo } from "react";
import { Trash2 } from "lucide-react";
import { Badge, IconButton, ROW_ACTIONS } from "../../frame/kit";
import { cx } from "../../frame/kit/cx";
import type { Translator } from "../../frame/i18n";
import { STAT_KEYS, type ListedCollection, type SortKey, type StatsEntry } from "../collectionSort";
import { isCapped, KindIcon, StatValue } from "./statCells";

/** One collection of the grid; it renders again only when its own figures or the sorted column change. */
export const CollectionRow = memo(function CollectionRow(props: {
  x: ListedCollection;
  st: StatsEntry | undefined;
  sortKey: SortKey;
  t: Translator;
  deleteLabel: string;
  onOpen: (coll: string) => void;
  onDrop: (coll: string) => void;
}) {
  const { x, st, sortKey, t } = props;
  return (
    <tr className="group cursor-pointer border-b border-border hover:bg-hover" onClick={() => props.onOpen(x.name)} data-testid="dbview-row" data-name={x.name}>
      <td className="px-3 py-[6px]">
        <span className="flex items-center gap-2">
          <KindIcon kind={x.kind} />
          <button type="button" className="truncate text-left hover:underline" onClick={(e) => (e.stopPropagation(), props.onOpen(x.name))}>
            {x.name}
          </button>
          {isCapped(st) && <Badge tone="warn">{t("dbview.capped")}</Badge>}
        </span>
      </td>
      <td className="px-3 text-muted">{x.kind}</td>
      {STAT_KEYS.map((k) => (
        <td key={k} className={cx("px-3 text-right tabular-nums", sortKey === k && "font-medium")}>
          <StatValue x={x} st={st} k={k} unavailable={t("dbview.statsUnavailable")} />
        </td>
      ))}
      <td className="px-2" onClick={(e) => e.stopPropagation()}>
        <span className={ROW_ACTIONS}>
          <IconButton title={`${props.deleteLabel} ${x.name}`} danger onClick={() => props.onDrop(x.name)} data-testid="dbview-drop">
            <Trash2 size={13} />
          </IconButton>
        </span>
      </td>
    </tr>
  );
});
