import { useEffect, useState, type MouseEvent } from "react";
import {
  Activity,
  Download,
  FileDown,
  FileUp,
  Upload,
  ChevronDown,
  ChevronRight,
  Clock,
  Database,
  Eye,
  FolderPlus,
  Pencil,
  Plus,
  RefreshCw,
  Search,
  Server,
  Table,
  Terminal,
  Trash2,
  Unplug,
  Wrench,
  Zap,
} from "lucide-react";
import { api } from "../frame/client";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { ContextMenu, ErrorBox, IconButton, Spinner, nameChallenge, type ContextMenuItem } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { requestConfirm, showToast, useAppStore, type OpenConnection } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { formatBytes } from "../frame/store/format";
import { CreateDialog, RenameDialog } from "./CollectionDialogs";
import { navigationDictionary } from "./navigationDictionary";
import { sidebarDictionary } from "./sidebarDictionary";

interface DatabaseInfo {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
}
interface CollectionInfo {
  name: string;
  kind: string;
  readOnly: boolean;
}

type Menu = { x: number; y: number; items: ContextMenuItem[] } | null;
type Dialog = { kind: "create"; connId: string; db?: string } | { kind: "rename"; connId: string; db: string; coll: string } | null;

interface NodeProps {
  filter: string;
  openMenu: (e: MouseEvent, items: ContextMenuItem[]) => void;
  openDialog: (d: Dialog) => void;
}

const rowClass = "group flex h-7 cursor-pointer items-center gap-1 rounded px-1 text-[12.5px] hover:bg-hover";

function CollectionNode({ connId, db, info, openMenu, openDialog }: { connId: string; db: string; info: CollectionInfo } & Omit<NodeProps, "filter">) {
  const t = useTranslator(sidebarDictionary);
  const active = useAppStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab?.kind === "collection" && tab.connId === connId && tab.db === db && tab.coll === info.name;
  });
  const open = () => useAppStore.getState().openTab({ kind: "collection", connId, db, coll: info.name });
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
      const store = useAppStore.getState();
      store.closeTabsWhere((x) => x.connId === connId && x.db === db && x.coll === info.name);
      showToast("success", t("sidebar.collDropped", { name: info.name }));
      store.refresh(connId);
    } catch (e) {
      showToast("error", errorText(e));
    }
  };
  const rename = () => openDialog({ kind: "rename", connId, db, coll: info.name });
  const store = useAppStore.getState;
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
      onContextMenu={(e) => openMenu(e, menu)}
    >
      <Icon size={13} className={cx("shrink-0", active ? "text-accent" : "text-muted")} />
      <span className="min-w-0 flex-1 truncate">{info.name}</span>
      <span className="hidden gap-[2px] group-hover:flex" onClick={(e) => e.stopPropagation()}>
        {info.kind === "collection" && (
          <IconButton title={t("sidebar.rename")} onClick={rename} data-testid="rename-collection">
            <Pencil size={12} />
          </IconButton>
        )}
        <IconButton title={t("sidebar.dropColl")} danger onClick={drop} data-testid="drop-collection">
          <Trash2 size={12} />
        </IconButton>
      </span>
    </div>
  );
}

function DatabaseNode({ connId, info, filter, openMenu, openDialog }: { connId: string; info: DatabaseInfo } & NodeProps) {
  const t = useTranslator(sidebarDictionary);
  const [expanded, setExpanded] = useState(false);
  const [colls, setColls] = useState<CollectionInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const active = useAppStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return tab?.kind === "database" && tab.connId === connId && tab.db === info.name;
  });
  const nameMatches = filter === "" || info.name.toLowerCase().includes(filter);
  const shown = expanded || !nameMatches;

  useEffect(() => {
    if (!shown) return;
    let live = true;
    api.listCollections<CollectionInfo[]>(connId, info.name).then(
      (list) => {
        if (!live) return;
        setColls(list);
        setError(null);
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [shown, connId, info.name, refreshKey]);

  const visible = (colls ?? []).filter((c) => nameMatches || `${info.name}.${c.name}`.toLowerCase().includes(filter));
  if (!nameMatches && colls !== null && visible.length === 0) return null;

  const openDb = () => useAppStore.getState().openTab({ kind: "database", connId, db: info.name });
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
      const store = useAppStore.getState();
      store.closeTabsWhere((x) => x.connId === connId && x.db === info.name);
      showToast("success", t("sidebar.dbDropped", { db: info.name }));
      store.refresh(connId);
    } catch (e) {
      showToast("error", errorText(e));
    }
  };
  const store = useAppStore.getState;
  const menu: ContextMenuItem[] = [
    { label: t("menu.openDb"), onClick: openDb },
    { label: t("menu.dumpDb"), icon: <Download size={13} />, separator: true, onClick: () => store().openTab({ kind: "tools", connId, db: info.name, tool: "dump" }) },
    { label: t("menu.restoreDb"), icon: <Upload size={13} />, onClick: () => store().openTab({ kind: "tools", connId, db: info.name, tool: "restore" }) },
    { label: t("menu.shellHere"), icon: <Terminal size={13} />, separator: true, onClick: () => store().openTab({ kind: "shell", connId, db: info.name }) },
    { label: t("sidebar.createCollection"), icon: <Plus size={13} />, onClick: createColl },
    { label: t("sidebar.dropDb"), icon: <Trash2 size={13} />, danger: true, separator: true, onClick: drop },
  ];

  return (
    <div>
      <div
        className={cx(rowClass, "pl-4", active && "bg-hover")}
        data-testid="sidebar-database"
        data-name={info.name}
        onClick={() => setExpanded(!expanded)}
        onContextMenu={(e) => openMenu(e, menu)}
      >
        {shown ? <ChevronDown size={13} className="shrink-0 text-muted" /> : <ChevronRight size={13} className="shrink-0 text-muted" />}
        <Database size={13} className="shrink-0 text-muted" />
        <span
          className="min-w-0 flex-1 truncate"
          onClick={(e) => {
            e.stopPropagation();
            setExpanded(true);
            openDb();
          }}
        >
          {info.name}
        </span>
        {info.sizeOnDisk > 0 && <span className="text-[11px] text-muted group-hover:hidden">{formatBytes(info.sizeOnDisk)}</span>}
        <span className="hidden gap-[2px] group-hover:flex" onClick={(e) => e.stopPropagation()}>
          <IconButton title={t("sidebar.createCollection")} onClick={createColl} data-testid="create-collection">
            <Plus size={12} />
          </IconButton>
          <IconButton title={t("sidebar.dropDb")} danger onClick={drop} data-testid="drop-database">
            <Trash2 size={12} />
          </IconButton>
        </span>
      </div>
      {shown && (
        <div>
          {error && <ErrorBox error={error} className="ml-9 mr-1" />}
          {colls === null && !error && <Spinner size={12} className="ml-9" />}
          {colls !== null && colls.length === 0 && <div className="pl-9 text-[12px] italic text-muted">{t("sidebar.noCollections")}</div>}
          {visible.map((c) => (
            <CollectionNode key={c.name} connId={connId} db={info.name} info={c} openMenu={openMenu} openDialog={openDialog} />
          ))}
        </div>
      )}
    </div>
  );
}

function ConnectionNode({ conn, ...props }: { conn: OpenConnection } & NodeProps) {
  const t = useTranslator(sidebarDictionary);
  const c = useTranslator(commonDictionary);
  const nav = useTranslator(navigationDictionary);
  const [expanded, setExpanded] = useState(true);
  const [dbs, setDbs] = useState<DatabaseInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refreshKey = useAppStore((s) => s.refreshKeys[conn.connId] ?? 0);
  const store = useAppStore.getState;

  useEffect(() => {
    let live = true;
    setError(null);
    api.listDatabases<DatabaseInfo[]>(conn.connId).then(
      (list) => live && setDbs(list),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [conn.connId, refreshKey]);

  const disconnect = async () => {
    try {
      await api.disconnect(conn.connId);
    } catch {
      // The connection goes from the screen either way.
    }
    store().removeConnection(conn.connId);
  };

  return (
    <div className="mb-1">
      <div className={cx(rowClass, "h-auto py-1")} data-testid="sidebar-connection">
        <button type="button" className="text-muted" onClick={() => setExpanded(!expanded)}>
          {expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        </button>
        <button
          type="button"
          className="flex min-w-0 flex-1 items-center gap-2 text-left"
          title={t("sidebar.clusterTip")}
          onClick={() => store().openTab({ kind: "cluster", connId: conn.connId })}
        >
          <Server size={14} className="shrink-0" style={{ color: conn.color ?? "#00ed64" }} />
          <span className="min-w-0">
            <span className="block truncate font-medium">{conn.name}</span>
            <span className="block truncate text-[11px] text-muted">
              {conn.server?.topology ?? ""} · v{conn.server?.version ?? ""}
            </span>
          </span>
        </button>
        <span className="hidden gap-[2px] group-hover:flex">
          <IconButton title={nav("tab.performance")} onClick={() => store().openTab({ kind: "performance", connId: conn.connId })}>
            <Activity size={12} />
          </IconButton>
          <IconButton title={t("sidebar.shell")} onClick={() => store().openTab({ kind: "shell", connId: conn.connId })}>
            <Terminal size={12} />
          </IconButton>
          <IconButton title={t("sidebar.tools")} onClick={() => store().openTab({ kind: "tools", connId: conn.connId })}>
            <Wrench size={12} />
          </IconButton>
          <IconButton title={t("sidebar.createDb")} onClick={() => props.openDialog({ kind: "create", connId: conn.connId })}>
            <FolderPlus size={12} />
          </IconButton>
          <IconButton title={c("common.refresh")} onClick={() => store().refresh(conn.connId)} data-testid="sidebar-refresh">
            <RefreshCw size={12} />
          </IconButton>
          <IconButton title={t("sidebar.disconnect")} danger onClick={disconnect}>
            <Unplug size={12} />
          </IconButton>
        </span>
      </div>
      {expanded && (
        <div>
          {error && <ErrorBox error={error} className="ml-4 mr-1" />}
          {dbs === null && !error && <Spinner size={12} className="ml-5" />}
          {dbs?.map((d) => <DatabaseNode key={d.name} connId={conn.connId} info={d} {...props} />)}
        </div>
      )}
    </div>
  );
}

export function SidebarTree() {
  const t = useTranslator(sidebarDictionary);
  const connections = useAppStore((s) => s.connections);
  const [filterText, setFilterText] = useState("");
  const [menu, setMenu] = useState<Menu>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const filter = filterText.trim().toLowerCase();
  const openMenu = (e: MouseEvent, items: ContextMenuItem[]) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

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
          data-testid="sidebar-filter"
          onChange={(e) => setFilterText(e.target.value)}
        />
      </div>
      <div className="min-h-0 flex-1 overflow-auto px-1 pb-2">
        {connections.map((c) => (
          <ConnectionNode key={c.connId} conn={c} filter={filter} openMenu={openMenu} openDialog={setDialog} />
        ))}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {dialog?.kind === "create" && <CreateDialog connId={dialog.connId} db={dialog.db} onClose={() => setDialog(null)} />}
      {dialog?.kind === "rename" && (
        <RenameDialog
          current={dialog.coll}
          onClose={() => setDialog(null)}
          onRename={async (to) => {
            await api.renameCollection(dialog.connId, dialog.db, dialog.coll, to);
            const store = useAppStore.getState();
            store.closeTabsWhere((x) => x.connId === dialog.connId && x.db === dialog.db && x.coll === dialog.coll);
            store.refresh(dialog.connId);
            showToast("success", t("sidebar.renamed", { name: to }));
          }}
        />
      )}
    </aside>
  );
}
