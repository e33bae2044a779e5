import { Activity, Database, Server, SquareTerminal, Table2, Wrench, X, type LucideIcon } from "lucide-react";
import { commonDictionary, useLanguage, useTranslator } from "../i18n";
import { useAppStore } from "../store/appStore";
import type { Tab, TabKind } from "../store/tabs";
import { cx } from "../kit/cx";
import { connectionColor } from "./connectionColor";
import { tabTitle } from "./tabTitle";

const icons: Record<TabKind, LucideIcon> = {
  collection: Table2,
  database: Database,
  performance: Activity,
  cluster: Server,
  tools: Wrench,
  shell: SquareTerminal,
};

export function TabBar() {
  useLanguage();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const connections = useAppStore((s) => s.connections);
  if (tabs.length === 0) return null;
  return (
    <div
      data-testid="tab-strip"
      role="tablist"
      className="flex h-9 shrink-0 items-end gap-px overflow-x-auto overflow-y-hidden border-b border-border bg-panel px-1"
    >
      {tabs.map((tab) => (
        <TabItem
          key={tab.id}
          tab={tab}
          active={tab.id === activeTabId}
          connection={connections.find((c) => c.connId === tab.connId)}
        />
      ))}
    </div>
  );
}

function secondLine(tab: Tab, connName: string | undefined): string | null {
  if (tab.kind === "collection") return tab.db ?? "";
  if (tab.kind === "performance") return connName ?? "";
  return null;
}

function TabItem({ tab, active, connection }: { tab: Tab; active: boolean; connection?: { name: string; color?: string | null } }) {
  const setActiveTab = useAppStore((s) => s.setActiveTab);
  const closeTab = useAppStore((s) => s.closeTab);
  const t = useTranslator(commonDictionary);
  const Icon = icons[tab.kind] ?? Table2;
  const tooltip = `${connection?.name ?? ""} › ${tab.db ?? ""}${tab.coll ? `.${tab.coll}` : ""}`;
  const second = secondLine(tab, connection?.name);
  return (
    <div
      role="tab"
      aria-selected={active}
      data-testid="tab"
      data-tab-id={tab.id}
      data-kind={tab.kind}
      title={tooltip}
      onClick={() => setActiveTab(tab.id)}
      onMouseDown={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          closeTab(tab.id);
        }
      }}
      onAuxClick={(e) => e.button === 1 && e.preventDefault()}
      className={cx(
        "group relative flex h-8 min-w-28 max-w-56 shrink-0 cursor-pointer items-center gap-2 rounded-t px-[10px]",
        active ? "bg-bg text-text" : "text-muted hover:bg-hover",
      )}
    >
      {active && (
        <span className="absolute inset-x-0 top-0 h-[2px] rounded-t" style={{ background: connectionColor(connection) }} />
      )}
      <Icon size={13} className="shrink-0" />
      <div className="flex min-w-0 flex-1 flex-col leading-tight">
        <span className="truncate text-[12.5px]">{tabTitle(tab)}</span>
        {second !== null && <span className="truncate text-[10px] text-muted">{second}</span>}
      </div>
      <button
        type="button"
        data-testid="tab-close"
        aria-label={t("common.close")}
        className={cx("shrink-0 rounded p-[1px] hover:bg-hover hover:text-text", active ? "visible" : "invisible group-hover:visible")}
        onClick={(e) => {
          e.stopPropagation();
          closeTab(tab.id);
        }}
      >
        <X size={12} />
      </button>
    </div>
  );
}
