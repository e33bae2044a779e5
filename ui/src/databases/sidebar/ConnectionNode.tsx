import { useEffect, useState } from "react";
import { Activity, ChevronDown, ChevronRight, FolderPlus, MoreHorizontal, RefreshCw, Server, Terminal, Unplug, Wrench } from "lucide-react";
import { api } from "../../frame/client";
import { useLatest } from "../../frame/latest";
import { commonDictionary, useTranslator } from "../../frame/i18n";
import { ErrorBox, IconButton, Spinner, type ContextMenuItem } from "../../frame/kit";
import { cx } from "../../frame/kit/cx";
import { useAppStore, type OpenConnection } from "../../frame/store/appStore";
import { navigationDictionary } from "../../frame/i18n/navigationDictionary";
import { sidebarDictionary } from "../sidebarDictionary";
import { DatabaseNode, type DatabaseInfo } from "./DatabaseNode";
import { rowClass, type NodeProps } from "./nodeProps";
import { treeRowProps, useTreeStop } from "./treeKeys";

/**
 * An open connection: Enter or a click on its name opens the cluster tab. Its other actions sit in
 * its menu (the ⋯ button, a right click or the keyboard), so hovering the row moves nothing.
 */
export function ConnectionNode({ conn, first, ...props }: { conn: OpenConnection; first: boolean } & NodeProps) {
  const t = useTranslator(sidebarDictionary);
  const c = useTranslator(commonDictionary);
  const nav = useTranslator(navigationDictionary);
  const [expanded, setExpanded] = useState(true);
  const [dbs, setDbs] = useState<DatabaseInfo[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const refreshKey = useAppStore((s) => s.refreshKeys[conn.connId] ?? 0);
  const key = `c:${conn.connId}`;
  const stop = useTreeStop(key, first);
  const store = useAppStore.getState;
  const { connId } = conn;

  const [requests] = useLatest();
  useEffect(() => {
    setError(null);
    void requests.run(
      () => api.listDatabases<DatabaseInfo[]>(connId),
      setDbs,
      (e) => setError(e),
    );
  }, [connId, refreshKey, requests]);

  const disconnect = async () => {
    try {
      await api.disconnect(connId);
    } catch {
      // The connection goes from the screen either way.
    }
    store().removeConnection(connId);
  };

  const openCluster = () => store().openTab({ kind: "cluster", connId });
  const menu: ContextMenuItem[] = [
    { label: t("sidebar.clusterTip"), icon: <Server size={13} />, onClick: openCluster },
    { label: nav("tab.performance"), icon: <Activity size={13} />, onClick: () => store().openTab({ kind: "performance", connId }) },
    { label: t("sidebar.shell"), icon: <Terminal size={13} />, onClick: () => store().openTab({ kind: "shell", connId }) },
    { label: t("sidebar.tools"), icon: <Wrench size={13} />, onClick: () => store().openTab({ kind: "tools", connId }) },
    { label: t("sidebar.createDb"), icon: <FolderPlus size={13} />, separator: true, onClick: () => props.openDialog({ kind: "create", connId }) },
    { label: c("common.refresh"), icon: <RefreshCw size={13} />, onClick: () => store().refresh(connId) },
    { label: t("sidebar.disconnect"), icon: <Unplug size={13} />, danger: true, separator: true, onClick: () => void disconnect() },
  ];
  const openMenu = (x: number, y: number) => props.openMenu(x, y, menu);

  return (
    <div className="mb-1">
      <div
        className={cx(rowClass, "h-auto py-1")}
        data-testid="sidebar-connection"
        {...treeRowProps({ key, level: 1, expanded, onToggle: setExpanded, onActivate: openCluster, onMenu: openMenu }, stop)}
      >
        <button type="button" tabIndex={-1} className="text-muted" aria-hidden onClick={() => setExpanded(!expanded)}>
          {expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        </button>
        <button type="button" tabIndex={-1} className="flex min-w-0 flex-1 items-center gap-2 text-left" title={t("sidebar.clusterTip")} onClick={openCluster}>
          <Server size={14} className="shrink-0" style={{ color: conn.color ?? "#00ed64" }} />
          <span className="min-w-0">
            <span className="block truncate font-medium">{conn.name}</span>
            <span className="block truncate text-[11px] text-muted">
              {conn.server?.topology ?? ""} · v{conn.server?.version ?? ""}
            </span>
          </span>
        </button>
        <IconButton title={c("common.refresh")} tabIndex={-1} onClick={() => store().refresh(connId)} data-testid="sidebar-refresh">
          <RefreshCw size={12} />
        </IconButton>
        <IconButton
          title={t("sidebar.moreActions")}
          tabIndex={-1}
          aria-haspopup="menu"
          data-testid="connection-menu"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openMenu(r.left, r.bottom);
          }}
        >
          <MoreHorizontal size={13} />
        </IconButton>
      </div>
      {expanded && (
        <div role="group">
          {error !== null && <ErrorBox error={error} className="ml-4 mr-1" />}
          {dbs === null && !error && <Spinner size={12} className="ml-5" />}
          {dbs?.map((d) => <DatabaseNode key={d.name} connId={connId} info={d} {...props} />)}
        </div>
      )}
    </div>
  );
}
