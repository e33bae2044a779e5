// The copilot's records as the back end sends them and the pure rules of the panel: how a
// reply's stream messages change the transcript, the MCP activity list, the target text.

export type ToolStatus = "pending" | "running" | "done" | "denied" | "error";

export interface ToolItem {
  id: string;
  tool: string;
  summary: string;
  status: ToolStatus;
  output: string | null;
  source: "copilot" | "mcp";
}

/** The approval card's details: the target the call was fixed to and its whole arguments. */
export interface ApprovalDetails {
  target?: { connectionId: string; connectionName: string; database: string | null; collection: string | null } | null;
  arguments?: unknown;
}

export type ChatEntry =
  | { kind: "user"; text: string }
  | { kind: "assistant"; text: string }
  | ({ kind: "tool"; requestId?: string; approval?: ApprovalDetails } & ToolItem);

export type AgentEvent =
  | { type: "chat"; id: string; title: string }
  | { type: "text"; text: string }
  | { type: "tool"; item: ToolItem }
  | ({ type: "approval"; requestId: string; toolId: string } & ApprovalDetails)
  | { type: "error"; error: unknown }
  | { type: "done" };

export interface ChatSummary {
  id: string;
  title: string;
  updated: number;
  context: string | null;
  items: number;
  /** A reply of this chat runs in the back end. */
  running?: boolean;
}

export interface ChatView {
  id: string;
  title: string;
  items: ChatEntry[];
  /** Opened while its reply runs: the reply's "approval" messages for the calls still waiting. */
  running?: boolean;
  approvals?: AgentEvent[];
}

export interface Transcript {
  chatId: string | null;
  entries: ChatEntry[];
  running: boolean;
  waiting: boolean;
}

export const emptyTranscript: Transcript = { chatId: null, entries: [], running: false, waiting: false };

/** One stream message applied; `errorEntry` words an error as the transcript shows it. */
export function applyEvent(t: Transcript, e: AgentEvent, errorEntry: (error: unknown) => string): Transcript {
  switch (e.type) {
    case "chat":
      return { ...t, chatId: e.id };
    case "text": {
      const last = t.entries[t.entries.length - 1];
      if (last?.kind === "assistant")
        return { ...t, entries: [...t.entries.slice(0, -1), { kind: "assistant", text: last.text + e.text }] };
      return { ...t, entries: [...t.entries, { kind: "assistant", text: e.text }] };
    }
    case "tool": {
      const waiting = e.item.status === "pending" ? t.waiting : false;
      const at = t.entries.findIndex((x) => x.kind === "tool" && x.id === e.item.id);
      if (at < 0) return { ...t, waiting, entries: [...t.entries, { kind: "tool", ...e.item }] };
      const old = t.entries[at] as Extract<ChatEntry, { kind: "tool" }>;
      const keep = e.item.status === "pending" ? { requestId: old.requestId, approval: old.approval } : {};
      const entries = t.entries.slice();
      entries[at] = { kind: "tool", ...e.item, ...keep };
      return { ...t, waiting, entries };
    }
    case "approval": {
      const entries = t.entries.map((x) =>
        x.kind === "tool" && x.id === e.toolId
          ? { ...x, requestId: e.requestId, approval: { target: e.target ?? null, arguments: e.arguments } }
          : x,
      );
      return { ...t, waiting: true, entries };
    }
    case "error":
      return { ...t, entries: [...t.entries, { kind: "assistant", text: errorEntry(e.error) }] };
    case "done":
      return { ...t, running: false, waiting: false };
  }
  return t;
}

export const MAX_ACTIVITY = 50;

/** The MCP activity list with one item changed: replaced where it is, else put first; 50 at most. */
export function withActivity(list: ToolItem[], item: ToolItem): ToolItem[] {
  const at = list.findIndex((x) => x.id === item.id);
  const next = at >= 0 ? list.map((x, i) => (i === at ? item : x)) : [item, ...list];
  return next.slice(0, MAX_ACTIVITY);
}

/** What "clear finished" keeps. */
export const unfinished = (list: ToolItem[]) => list.filter((x) => x.status === "pending" || x.status === "running");

/** The connection of the active tab (else the first open one), its database and collection. */
export function targetText(
  connections: { connId: string; name: string }[],
  tab: { connId: string; db?: string; coll?: string } | undefined,
  none: string,
): string {
  const conn = connections.find((c) => c.connId === tab?.connId) ?? connections[0];
  if (!conn) return none;
  let text = conn.name;
  if (tab && tab.connId === conn.connId && tab.db) {
    text += ` › ${tab.db}`;
    if (tab.coll) text += `.${tab.coll}`;
  }
  return text;
}
