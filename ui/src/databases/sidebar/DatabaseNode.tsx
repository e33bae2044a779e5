import { useEffect, useState } from "react";
import { ChevronDown, ChevronRight, Database, Download, Plus, Terminal, Trash2, Upload } from "lucide-react";
import { api } from "../../frame/client";
import { useLatest } from "../../frame/latest";
import { makeTranslator, useTranslator } from "../../frame/i18n";
import { ErrorBox, IconButton, Spinner, nameChallenge, type ContextMenuItem } from "../../frame/kit";
import { cx } from "../../frame/kit/cx";
import { requestConfirm, showToast, useAppStore } from "../../frame/store/appStore";
import { errorText } from "../../frame/store/errorText";
import { formatBytes } from "../../frame/store/format";
import { sidebarDictionary } from "../sidebarDictionary";
import { CollectionNode, type CollectionInfo } from "./CollectionNode";
import { rowActionsClass, rowClass, type NodeProps } from "./nodeProps";
import { treeRowProps, useTreeStop } from "./treeKeys";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(sidebarDictionary);

export interface DatabaseInfo {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
}

/** A database of the tree: opens to list its collections (loaded when first shown). */
export function DatabaseNode({ connId, info, filter, openMenu, openDialog }: { connId: string; info: DatabaseInfo } & NodeProps) {
  const t = useTranslator(sidebarDictionary);
  const [expanded, setExpanded] = useState(false);
  const [colls, setColls] = useState<CollectionInfo[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const active = useAppStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab?.kind === "database" && tab.connId === connId && tab.db === info.name;
  });
  const key = `d:${connId}/${info.name}`;
  const nameMatches = filter === "" || info.name.toLowerCase().includes(filter);
  const shown = expanded || !nameMatches;

  const [requests] = useLatest();
  useEffect(() => {
    if (!shown) return;
    void requests.run(
      () => api.listCollections<CollectionInfo[]>(connId, info.name),
      (list) => {
        setColls(list);
        setError(null);
      },
      (e) => setError(e),
    );
  }, [shown, connId, info.name, refreshKey, requests]);

  const visible = (colls ?? []).filter((c) => nameMatches || `${info.name}.${c.name}`.toLowerCase().includes(filter));
  const filteredOut = !nameMatches && colls !== null && visible.length === 0;
  const stop = useTreeStop(key, false, !filteredOut);
  if (filteredOut) return null;

  const store = useAppStore.getState;
  const openDb = () => {
    setExpanded(true);
    store().openTab({ kind: "database", connId, db: info.name });
  };
  const createColl = () => openDialog({ kind: "create", connId, db: info.name });
  const drop = async () => {
    const ok = await requestConfirm({
      title: t("sidebar.dropDbTitle"),
      message: t("sidebar.dropDbMessage", { db: info.name }),
      danger: true,
      confirmText: t("sidebar.dropDb"),
      challenge: nameChallenge("db", info.name),
    });
    if (!ok) return;
    try {
      await api.dropDatabase(connId, info.name);
      store().closeTabsWhere((x) => x.connId === connId && x.db === info.name);
      showToast("success", () => text("sidebar.dbDropped", { db: info.name }));
      store().refresh(connId);
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };
  const tool = (name: "dump" | "restore") => () => store().openTab({ kind: "tools", connId, db: info.name, tool: name });
  const menu: ContextMenuItem[] = [
    { label: t("menu.openDb"), onClick: openDb },
    { label: t("menu.dumpDb"), icon: <Download size={13} />, separator: true, onClick: tool("dump") },
    { label: t("menu.restoreDb"), icon: <Upload size={13} />, onClick: tool("restore") },
    { label: t("menu.shellHere"), icon: <Terminal size={13} />, separator: true, onClick: () => store().openTab({ kind: "shell", connId, db: info.name }) },
    { label: t("sidebar.createCollection"), icon: <Plus size={13} />, onClick: createColl },
    { label: t("sidebar.dropDb"), icon: <Trash2 size={13} />, danger: true, separator: true, onClick: drop },
  ];

  const row = {
    key,
    level: 2,
    expanded: shown,
    selected: active,
    // A filter that the name does not match holds the row open.
    onToggle: nameMatches ? setExpanded : undefined,
    onActivate: openDb,
    onMenu: (x: number, y: number) => openMenu(x, y, menu),
  };
  return (
    <>
      <div
        className={cx(rowClass, "pl-4", active && "bg-hover")}
        data-testid="sidebar-database"
        data-name={info.name}
        onClick={() => setExpanded(!expanded)}
        {...treeRowProps(row, stop)}
      >
        {shown ? <ChevronDown size={13} className="shrink-0 text-muted" /> : <ChevronRight size={13} className="shrink-0 text-muted" />}
        <Database size={13} className="shrink-0 text-muted" />
        <span
          className="min-w-0 flex-1 truncate"
          onClick={(e) => {
            e.stopPropagation();
            openDb();
          }}
        >
          {info.name}
        </span>
        {info.sizeOnDisk > 0 && <span className="shrink-0 text-[11px] text-muted">{formatBytes(info.sizeOnDisk)}</span>}
        <span className={rowActionsClass} onClick={(e) => e.stopPropagation()}>
          <IconButton title={t("sidebar.createCollection")} tabIndex={-1} onClick={createColl} data-testid="create-collection">
            <Plus size={12} />
          </IconButton>
          <IconButton title={t("sidebar.dropDb")} tabIndex={-1} danger onClick={drop} data-testid="drop-database">
            <Trash2 size={12} />
          </IconButton>
        </span>
      </div>
      {shown && (
        <div role="group">
          {error !== null && <ErrorBox error={error} className="ml-9 mr-1" />}
          {colls === null && !error && <Spinner size={12} className="ml-9" />}
          {colls !== null && colls.length === 0 && <div className="pl-9 text-[12px] italic text-muted">{t("sidebar.noCollections")}</div>}
          {visible.map((c) => (
            <CollectionNode key={c.name} connId={connId} db={info.name} info={c} openMenu={openMenu} openDialog={openDialog} />
          ))}
        </div>
      )}
    </>
  );
}
