import type { ReactElement } from "react";
import { Copy, CopyPlus, Lock, Pencil, Trash2 } from "lucide-react";
import type { Translator } from "../frame/i18n";
import { IconButton } from "../frame/kit/IconButton";
import type { DocumentActions } from "./actions";
import { isEditable } from "./storedOrder";

type Icons = Record<"edit" | "copy" | "clone" | "delete" | "locked", ReactElement>;

// Built once: the renderer skips an element that is the same object as at the last render, so a
// new page of documents does not rebuild the icons of every row in sight.
const iconsOf = (size: number): Icons => ({
  edit: <Pencil size={size} />,
  copy: <Copy size={size} />,
  clone: <CopyPlus size={size} />,
  delete: <Trash2 size={size} />,
  locked: <Lock size={size} />,
});
const ICONS: Record<"row" | "card", Icons> = { row: iconsOf(12), card: iconsOf(13) };

/**
 * The buttons of one document, as its actions allow: edit, copy (cards only), clone, delete. A
 * document that cannot be edited whole has a lock in place of edit and clone, which says why.
 * `t` translates the documents' texts, `c` the common ones.
 */
export function DocumentActionButtons({
  doc,
  actions,
  look,
  t,
  c,
}: {
  doc: unknown;
  actions: DocumentActions;
  look: "row" | "card";
  t: Translator;
  c: Translator;
}) {
  const icons = ICONS[look];
  const locked = !isEditable(doc);
  // The edit or clone of such a document tells the reason.
  const explain = locked ? (actions.edit ?? actions.clone) : undefined;
  return (
    <>
      {explain && (
        <IconButton title={t("docs.notEditable")} onClick={() => explain(doc)}>
          {icons.locked}
        </IconButton>
      )}
      {!locked && actions.edit && (
        <IconButton title={c("common.edit")} onClick={() => actions.edit!(doc)}>
          {icons.edit}
        </IconButton>
      )}
      {look === "card" && actions.copy && (
        <IconButton title={c("common.copy")} onClick={() => actions.copy!(doc)}>
          {icons.copy}
        </IconButton>
      )}
      {!locked && actions.clone && (
        <IconButton title={t("docs.action.clone")} onClick={() => actions.clone!(doc)}>
          {icons.clone}
        </IconButton>
      )}
      {actions.delete && (
        <IconButton title={c("common.delete")} danger onClick={() => actions.delete!(doc)}>
          {icons.delete}
        </IconButton>
      )}
    </>
  );
}
