import { useLayoutEffect, useRef, type KeyboardEvent } from "react";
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

/** The DOM id of a tab in the strip; its layer in the content area points back at it. */
export const tabElementId = (tabId: string) => `tab-${tabId}`;
export const tabPanelId = (tabId: string) => `tabpanel-${tabId}`;

export function TabBar() {
  useLanguage();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const connections = useAppStore((s) => s.connections);
  const strip = useRef<HTMLDivElement>(null);
  const refocus = useRef(false);

  useLayoutEffect(() => {
    const active = strip.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    // The active tab is always in sight, however many tabs are open.
    active?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    // A tab switched or closed from the keyboard hands the focus to the tab now active.
    if (!refocus.current) return;
    refocus.current = false;
    active?.focus({ focusVisible: true } as FocusOptions);
  }, [tabs, activeTabId]);

  if (tabs.length === 0) return null;

  // Arrows, Home and End switch tabs; Delete closes the focused tab.
  const onKeyDown = (e: KeyboardEvent) => {
    const focused = (e.target as HTMLElement).closest<HTMLElement>('[role="tab"]')?.dataset.tabId;
    if (!focused) return;
    const at = tabs.findIndex((t) => t.id === focused);
    const { setActiveTab, closeTab } = useAppStore.getState();
    let next: number | null = null;
    if (e.key === "ArrowRight") next = (at + 1) % tabs.length;
    else if (e.key === "ArrowLeft") next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = tabs.length - 1;
    else if (e.key !== "Delete") return;
    e.preventDefault();
    // Only a change renders the strip again, and only then is the flag read and cleared.
    if (next !== null && tabs[next].id === focused) return;
    refocus.current = true;
    if (next === null) closeTab(focused);
    else setActiveTab(tabs[next].id);
  };

  return (
    <div
      ref={strip}
      data-testid="tab-strip"
      role="tablist"
      onKeyDown={onKeyDown}
      onWheel={(e) => {
        // A plain wheel scrolls the strip sideways.
        if (e.deltaX === 0 && e.deltaY !== 0) e.currentTarget.scrollLeft += e.deltaY;
      }}
      className="no-scrollbar flex h-9 shrink-0 items-end gap-px overflow-x-auto overflow-y-hidden border-b border-border bg-panel px-1"
    >
      {tabs.map((tab) => (
        <TabItem
          key={tab.id}
          tab={tab}
          active={tab.id === activeTabId}
          connection={connections.find((c) => c.connId === tab.connId)}
          onKeyboardClose={() => {
            refocus.current = true;
          }}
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

function TabItem({
  tab,
  active,
  connection,
  onKeyboardClose,
}: {
  tab: Tab;
  active: boolean;
  connection?: { name: string; color?: string | null };
  onKeyboardClose: () => void;
}) {
  const setActiveTab = useAppStore((s) => s.setActiveTab);
  const closeTab = useAppStore((s) => s.closeTab);
  const t = useTranslator(commonDictionary);
  const Icon = icons[tab.kind] ?? Table2;
  const tooltip = `${connection?.name ?? ""} › ${tab.db ?? ""}${tab.coll ? `.${tab.coll}` : ""}`;
  const second = secondLine(tab, connection?.name);
  return (
    <div
      role="tab"
      id={tabElementId(tab.id)}
      aria-selected={active}
      aria-controls={tabPanelId(tab.id)}
      tabIndex={active ? 0 : -1}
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
        "group relative flex h-8 min-w-28 max-w-56 shrink-0 cursor-pointer items-center gap-2 rounded-t px-[10px] outline-none focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-accent-dim",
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
        tabIndex={active ? 0 : -1}
        className={cx("shrink-0 rounded p-[1px] hover:bg-hover hover:text-text", active ? "visible" : "invisible group-hover:visible")}
        onClick={(e) => {
          e.stopPropagation();
          // Pressed from the keyboard (a click without a pointer): the focus moves to the tab now active.
          if (e.detail === 0) onKeyboardClose();
          closeTab(tab.id);
        }}
      >
        <X size={12} />
      </button>
    </div>
  );
}
