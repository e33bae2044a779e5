// The view context: one JSON document describing what the window shows, for the assistant and MCP.
import type { LangCode } from "../frame/i18n";
import type { OpenConnection, Tab } from "../frame/store";
import { viewDictionary } from "./viewTexts";

export interface ViewInputs {
  tabs: readonly Tab[];
  activeTabId: string | null;
  connections: readonly OpenConnection[];
  connectionScreen: boolean;
  parts: Readonly<Record<string, Record<string, unknown>>>;
  lang: LangCode;
  now: Date;
}

export interface ViewTab {
  kind: string;
  ns: string;
  connection?: string;
}

export interface View {
  capturedAt: string;
  screen: string;
  connId: string | null;
  connectionName: string | null;
  server: { version: string | null; topology: string | null; setName: string | null } | null;
  db: string | null;
  coll: string | null;
  openTabs: ViewTab[];
  openConnections: { connId: string; name: string }[];
  content: Record<string, unknown>;
}

const SUB_TAB_KEYS: Record<string, string> = {
  documents: "view.documents",
  aggregations: "view.aggregations",
  schema: "view.schema",
  indexes: "view.indexes",
};

const KIND_KEYS: Record<string, string> = {
  database: "view.database",
  performance: "view.performance",
  cluster: "view.cluster",
  tools: "view.tools",
  shell: "view.shell",
};

function screenKey(tab: Tab | null, connectionScreen: boolean): string {
  if (connectionScreen) return "view.connectionScreen";
  if (!tab) return "view.noTab";
  if (tab.kind === "collection") return SUB_TAB_KEYS[tab.subTab ?? "documents"] ?? "view.documents";
  return KIND_KEYS[tab.kind] ?? "view.noTab";
}

export function screenText(key: string, lang: LangCode): string {
  return viewDictionary[lang]?.[key] ?? viewDictionary.en[key] ?? key;
}

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

function nsOf(tab: Tab): string {
  return [text(tab.db), text(tab.coll)].filter((x) => x !== null).join(".");
}

/** Builds the view; keys stay in the order the back end and the tools expect to read them. */
export function buildView(input: ViewInputs): View {
  const { tabs, connections, parts, lang } = input;
  const active = tabs.find((t) => t.id === input.activeTabId) ?? null;
  const byId = new Map(connections.map((c) => [c.connId, c]));
  // The active tab's connection when it is still open, else the only open connection.
  const focused =
    (active && byId.get(active.connId)) || (connections.length === 1 ? connections[0] : undefined) || null;
  const server = focused?.server;
  return {
    capturedAt: input.now.toISOString(),
    screen: screenText(screenKey(active, input.connectionScreen), lang),
    connId: focused?.connId ?? null,
    connectionName: focused?.name ?? null,
    server: focused
      ? {
          version: server?.version ?? null,
          topology: server?.topology ?? null,
          setName: server?.setName ?? null,
        }
      : null,
    db: text(active?.db),
    coll: text(active?.coll),
    openTabs: tabs.map((t) => {
      const conn = byId.get(t.connId);
      return conn ? { kind: t.kind, ns: nsOf(t), connection: conn.name } : { kind: t.kind, ns: nsOf(t) };
    }),
    openConnections: connections.map((c) => ({ connId: c.connId, name: c.name })),
    content: active ? { ...(parts[active.id] ?? {}) } : {},
  };
}
