import { useEffect } from "react";
import { create } from "zustand";
import { aiClient } from "../frame/client";
import { useCopilotPanel } from "../frame/layout/copilotPanel";
import { unfinished, withActivity, type ApprovalDetails, type ToolItem } from "./model";

/** An outside client's call waiting for the user: what "agent-approval" and ai_approvals carry. */
export type McpApprovalRequest = { requestId: string; item: ToolItem } & ApprovalDetails;

// The tool calls of outside MCP clients, newest first, and the approvals they wait for. Lives as
// long as the window.
interface ActivityState {
  items: ToolItem[];
  approvals: Record<string, { requestId: string } & ApprovalDetails>;
  /** The requests this page has answered, newest last (a listing made before the answer must not show them again). */
  answeredRequests: string[];
  clearFinished: () => void;
  answered: (toolId: string) => void;
}

const MAX_ANSWERED = 50;

export const useMcpActivity = create<ActivityState>()((set) => ({
  items: [],
  approvals: {},
  answeredRequests: [],
  clearFinished: () => set((s) => ({ items: unfinished(s.items) })),
  answered: (toolId) =>
    set((s) => {
      const rest = { ...s.approvals };
      const requestId = rest[toolId]?.requestId;
      delete rest[toolId];
      const answeredRequests = requestId ? [...s.answeredRequests, requestId].slice(-MAX_ANSWERED) : s.answeredRequests;
      return { approvals: rest, answeredRequests };
    }),
}));

/**
 * The approval cards with these requests taken in, from an event or from the listing of those
 * still waiting; null when none is new. A request is left out when its card is shown already, when
 * this page answered it, or when the page has seen its call move past "pending" (it ended between
 * the listing and its arrival).
 */
export function withApprovals(
  s: Pick<ActivityState, "items" | "approvals" | "answeredRequests">,
  requests: McpApprovalRequest[],
): Pick<ActivityState, "items" | "approvals"> | null {
  let { items, approvals } = s;
  for (const req of requests) {
    if (!req?.item || approvals[req.item.id]?.requestId === req.requestId || s.answeredRequests.includes(req.requestId)) continue;
    const known = items.find((x) => x.id === req.item.id);
    if (known && known.status !== "pending") continue;
    items = withActivity(items, req.item);
    approvals = { ...approvals, [req.item.id]: { requestId: req.requestId, target: req.target, arguments: req.arguments } };
  }
  return approvals === s.approvals ? null : { items, approvals };
}

/** New approval cards, if any; they open the panel. */
function takeApprovals(requests: McpApprovalRequest[]): void {
  const next = withApprovals(useMcpActivity.getState(), requests);
  if (!next) return;
  useMcpActivity.setState(next);
  useCopilotPanel.getState().setOpen(true);
}

/**
 * Listens to "agent-activity" and "agent-approval" for the window's life; an approval opens the
 * panel. Once both listen, asks for the approvals still waiting: those announced before (in the
 * window's first moment, or before this page was loaded) reached no one.
 */
export function useMcpActivityListeners(): void {
  useEffect(() => {
    let gone = false;
    const stops: Promise<() => Promise<void>>[] = [
      aiClient.onActivity<ToolItem>((item) => {
        if (item) useMcpActivity.setState((s) => ({ items: withActivity(s.items, item) }));
      }),
      aiClient.onApproval<McpApprovalRequest>((req) => {
        if (req) takeApprovals([req]);
      }),
    ];
    void Promise.allSettled(stops)
      .then(() => (gone ? null : aiClient.approvals<McpApprovalRequest[]>()))
      .then((waiting) => {
        if (!gone && Array.isArray(waiting)) takeApprovals(waiting);
      })
      .catch(() => {});
    return () => {
      gone = true;
      for (const stop of stops) void stop.then((u) => u()).catch(() => {});
    };
  }, []);
}
