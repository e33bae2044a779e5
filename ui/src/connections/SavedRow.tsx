import { Pencil, Plug, Star, Trash2 } from "lucide-react";
import { Button, IconButton, ROW_ACTIONS } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import type { Translator } from "../frame/i18n";
import { maskPassword } from "./connectionString";
import type { SavedConnection } from "./connectionStore";
import { NO_COLOR } from "./palette";

/** One saved connection in the list: click edits, double click or the plug opens it. */
export function SavedRow(props: {
  entry: SavedConnection;
  active: boolean;
  opening: boolean;
  t: Translator;
  tc: Translator;
  onOpen: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onFavorite: () => void;
}) {
  const { entry, active, opening, t, tc } = props;
  return (
    <div
      data-testid="saved-row"
      data-id={entry.id}
      className={cx("group flex items-center gap-2 rounded px-2 py-[6px]", active ? "bg-hover" : "hover:bg-hover/60")}
      onDoubleClick={props.onOpen}
    >
      <span className="h-[10px] w-[10px] shrink-0 rounded-full" style={{ background: entry.color ?? NO_COLOR }} />
      <button type="button" className="min-w-0 flex-1 text-left" onClick={props.onEdit} data-testid="saved-edit">
        <div className="truncate text-[13px]" data-testid="saved-name">
          {entry.name}
        </div>
        <div className="truncate font-mono text-[11px] text-muted">{maskPassword(entry.uri)}</div>
      </button>
      <IconButton title={t(entry.favorite ? "connect.unfavorite" : "connect.favorite")} onClick={props.onFavorite}>
        <Star size={13} className={entry.favorite ? "fill-warn text-warn" : undefined} />
      </IconButton>
      <span className={cx("flex gap-1", ROW_ACTIONS)}>
        <IconButton title={tc("common.edit")} onClick={props.onEdit}>
          <Pencil size={13} />
        </IconButton>
        <IconButton title={tc("common.remove")} danger onClick={props.onDelete}>
          <Trash2 size={13} />
        </IconButton>
      </span>
      <Button
        variant="primary"
        size="sm"
        loading={opening}
        icon={<Plug size={13} />}
        title={t("connect.open")}
        aria-label={t("connect.open")}
        data-testid="saved-connect"
        onClick={props.onOpen}
      />
    </div>
  );
}
