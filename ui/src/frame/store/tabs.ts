// Pure tab rules of the application store: identity, opening, closing.
import { newId } from "./newId";

export type TabKind = "collection" | "database" | "performance" | "cluster" | "shell" | "tools";
export type SubTab = "documents" | "aggregations" | "schema" | "indexes";
export type ToolKind = "dump" | "restore" | "export" | "import";

export interface TabRequest {
  kind: TabKind;
  connId: string;
  db?: string;
  coll?: string;
  subTab?: SubTab;
  tool?: ToolKind;
  [extra: string]: unknown;
}

export interface Tab extends TabRequest {
  id: string;
  nonce: number;
}

export function isSameTab(a: TabRequest, b: TabRequest): boolean {
  if (a.kind !== b.kind || a.connId !== b.connId) return false;
  if (a.kind === "cluster" || a.kind === "tools") return true;
  return (a.db ?? undefined) === (b.db ?? undefined) && (a.coll ?? undefined) === (b.coll ?? undefined);
}

export interface TabsState {
  tabs: Tab[];
  activeTabId: string | null;
}

export function openTabIn(state: TabsState, req: TabRequest, now = Date.now()): TabsState {
  const found = state.tabs.find((t) => isSameTab(t, req));
  if (found) {
    let updated: Tab = found;
    if (req.subTab !== undefined) updated = { ...updated, subTab: req.subTab };
    if (req.kind === "tools") updated = { ...updated, db: req.db, coll: req.coll, tool: req.tool, nonce: now };
    const tabs = updated === found ? state.tabs : state.tabs.map((t) => (t === found ? updated : t));
    return { tabs, activeTabId: found.id };
  }
  const tab: Tab = { ...req, id: newId(), nonce: now };
  // A request whose subTab is left undefined still starts on the documents view.
  if (req.kind === "collection" && req.subTab === undefined) tab.subTab = "documents";
  return { tabs: [...state.tabs, tab], activeTabId: tab.id };
}

export function closeTabIn(state: TabsState, id: string): TabsState {
  const index = state.tabs.findIndex((t) => t.id === id);
  if (index < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  if (state.activeTabId !== id) return { tabs, activeTabId: state.activeTabId };
  const next = tabs[index] ?? tabs[tabs.length - 1] ?? null;
  return { tabs, activeTabId: next ? next.id : null };
}

export function closeTabsWhereIn(state: TabsState, pred: (t: Tab) => boolean): TabsState {
  const tabs = state.tabs.filter((t) => !pred(t));
  const survives = tabs.some((t) => t.id === state.activeTabId);
  return { tabs, activeTabId: survives ? state.activeTabId : (tabs[tabs.length - 1]?.id ?? null) };
}
