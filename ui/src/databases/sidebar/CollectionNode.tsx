import { Clock, Download, Eye, FileDown, FileUp, Pencil, Table, Terminal, Trash2, Upload } from "lucide-react";
import { api } from "../../frame/client";
import { makeTranslator, useTranslator } from "../../frame/i18n";
import { IconButton, nameChallenge, type ContextMenuItem } from "../../frame/kit";
import { cx } from "../../frame/kit/cx";
import { requestConfirm, showToast, useAppStore } from "../../frame/store/appStore";
import { errorText } from "../../frame/store/errorText";
import { sidebarDictionary } from "../sidebarDictionary";
import { rowActionsClass, rowClass, type NodeProps } from "./nodeProps";
import { treeRowProps, useTreeStop } from "./treeKeys";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(sidebarDictionary);

export interface CollectionInfo {
  name: string;
  kind: string;
  readOnly: boolean;
}

/** A collection of the tree: Enter or a click opens its tab; its menu holds every action. */
export function CollectionNode({ connId, db, info, openMenu, openDialog }: { connId: string; db: string; info: CollectionInfo } & Omit<NodeProps, "filter">) {
  const t = useTranslator(sidebarDictionary);
  const active = useAppStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab?.kind === "collection" && tab.connId === connId && tab.db === db && tab.coll === info.name;
  });
  const key = `k:${connId}/${db}/${info.name}`;
  const stop = useTreeStop(key);
  const store = useAppStore.getState;
  const open = () => store().openTab({ kind: "collection", connId, db, coll: info.name });
  const Icon = info.kind === "view" ? Eye : info.kind === "timeseries" ? Clock : Table;
  const drop = async () => {
    const ok = await requestConfirm({
      title: t("sidebar.dropColl"),
      message: t("sidebar.dropCollMessage", { ns: `${db}.${info.name}` }),
      danger: true,
      confirmText: t("sidebar.dropColl"),
      challenge: nameChallenge("coll", info.name),
    });
    if (!ok) return;
    try {
      await api.dropCollection({ connId, db, coll: info.name });
      store().closeTabsWhere((x) => x.connId === connId && x.db === db && x.coll === info.name);
      showToast("success", () => text("sidebar.collDropped", { name: info.name }));
      store().refresh(connId);
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };
  const rename = () => openDialog({ kind: "rename", connId, db, coll: info.name });
  const tool = (name: "dump" | "restore" | "export" | "import") => () =>
    store().openTab({ kind: "tools", connId, db, coll: info.name, tool: name });
  const menu: ContextMenuItem[] = [
    { label: t("menu.openColl"), onClick: open },
    { label: t("menu.dumpColl"), icon: <Download size={13} />, separator: true, onClick: tool("dump") },
    { label: t("menu.restoreColl"), icon: <Upload size={13} />, onClick: tool("restore") },
    { label: t("menu.exportColl"), icon: <FileDown size={13} />, separator: true, onClick: tool("export") },
    { label: t("menu.importColl"), icon: <FileUp size={13} />, onClick: tool("import") },
    { label: t("menu.shellHere"), icon: <Terminal size={13} />, separator: true, onClick: () => store().openTab({ kind: "shell", connId, db }) },
    ...(info.kind === "collection" ? [{ label: t("sidebar.rename"), icon: <Pencil size={13} />, onClick: rename }] : []),
    { label: t("sidebar.dropColl"), icon: <Trash2 size={13} />, danger: true, separator: true, onClick: drop },
  ];
  return (
    <div
      className={cx(rowClass, "pl-9", active && "bg-hover text-accent")}
      title={info.kind !== "collection" ? info.kind : undefined}
      data-testid="sidebar-collection"
      data-name={info.name}
      onClick={open}
      {...treeRowProps({ key, level: 3, selected: active, onActivate: open, onMenu: (x, y) => openMenu(x, y, menu) }, stop)}
    >
      <Icon size={13} className={cx("shrink-0", active ? "text-accent" : "text-muted")} />
      <span className="min-w-0 flex-1 truncate">{info.name}</span>
      <span className={rowActionsClass} onClick={(e) => e.stopPropagation()}>
        {info.kind === "collection" && (
          <IconButton title={t("sidebar.rename")} tabIndex={-1} onClick={rename} data-testid="rename-collection">
            <Pencil size={12} />
          </IconButton>
        )}
        <IconButton title={t("sidebar.dropColl")} tabIndex={-1} danger onClick={drop} data-testid="drop-collection">
          <Trash2 size={12} />
        </IconButton>
      </span>
    </div>
  );
}
