import { useRef, useState } from "react";
import { Plus, Search, Zap } from "lucide-react";
import { api } from "../../frame/client";
import { makeTranslator, useTranslator } from "../../frame/i18n";
import { ContextMenu, IconButton, useFocusKept, type ContextMenuItem } from "../../frame/kit";
import { showToast, useAppStore } from "../../frame/store/appStore";
import { CreateDialog, RenameDialog } from "../CollectionDialogs";
import { sidebarDictionary } from "../sidebarDictionary";
import { ConnectionNode } from "./ConnectionNode";
import type { SidebarDialog } from "./nodeProps";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(sidebarDictionary);

type Menu = { x: number; y: number; items: ContextMenuItem[] } | null;

/** The sidebar: the filter and the tree of open connections, their databases and collections. */
export function SidebarTree() {
  const t = useTranslator(sidebarDictionary);
  const connections = useAppStore((s) => s.connections);
  const [filterText, setFilterText] = useState("");
  const [menu, setMenu] = useState<Menu>(null);
  const [dialog, setDialog] = useState<SidebarDialog>(null);
  const tree = useRef<HTMLDivElement>(null);
  // A dropped collection or database takes its focused row away.
  useFocusKept(tree, '[role="treeitem"]');
  const filter = filterText.trim().toLowerCase();
  const openMenu = (x: number, y: number, items: ContextMenuItem[]) => setMenu({ x, y, items });
  // A dialog closes itself only: one closed while its action ran must not close the next one.
  const closeDialog = (which: SidebarDialog) => () => setDialog((open) => (open === which ? null : open));

  return (
    <aside className="flex w-72 shrink-0 flex-col border-r border-border bg-panel" data-testid="sidebar">
      <div className="flex items-center gap-2 px-3 py-2">
        <Zap size={15} className="text-accent" />
        <span className="flex-1 font-semibold">Orvendix</span>
        <IconButton title={t("sidebar.connect")} onClick={() => useAppStore.getState().setShowConnect(true)}>
          <Plus size={14} />
        </IconButton>
      </div>
      <div className="relative px-2 pb-2">
        <Search size={13} className="pointer-events-none absolute left-4 top-1/2 -translate-y-[calc(50%+4px)] text-muted" />
        <input
          className="field h-7 pl-7 text-[12.5px]"
          value={filterText}
          placeholder={t("sidebar.filterPlaceholder")}
          aria-label={t("sidebar.filterPlaceholder")}
          data-testid="sidebar-filter"
          onChange={(e) => setFilterText(e.target.value)}
        />
      </div>
      <div ref={tree} className="min-h-0 flex-1 overflow-auto px-1 pb-2" role="tree" aria-label={t("sidebar.tree")} data-testid="sidebar-tree">
        {connections.map((c, i) => (
          <ConnectionNode key={c.connId} conn={c} first={i === 0} filter={filter} openMenu={openMenu} openDialog={setDialog} />
        ))}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {dialog?.kind === "create" && <CreateDialog connId={dialog.connId} db={dialog.db} onClose={closeDialog(dialog)} />}
      {dialog?.kind === "rename" && (
        <RenameDialog
          current={dialog.coll}
          onClose={closeDialog(dialog)}
          onRename={async (to) => {
            await api.renameCollection(dialog.connId, dialog.db, dialog.coll, to);
            // The page keeps these by database and collection name: they follow the collection.
            // Loaded here, so the sidebar does not bring the collection tab's code at start.
            const [{ moveHistory }, { moveSaved }] = await Promise.all([
              import("../../documents/queryModel"),
              import("../../aggregation/stages"),
            ]);
            moveHistory(dialog.db, dialog.coll, to);
            moveSaved(dialog.db, dialog.coll, to);
            const store = useAppStore.getState();
            store.closeTabsWhere((x) => x.connId === dialog.connId && x.db === dialog.db && x.coll === dialog.coll);
            store.refresh(dialog.connId);
            showToast("success", () => text("sidebar.renamed", { name: to }));
          }}
        />
      )}
    </aside>
  );
}
