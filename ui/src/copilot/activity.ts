import { useEffect } from "react";
import { create } from "zustand";
import { aiClient } from "../frame/client";
import { useCopilotPanel } from "../frame/layout/copilotPanel";
import { unfinished, withActivity, type ApprovalDetails, type ToolItem } from "./model";

// The tool calls of outside MCP clients, newest first, and the approvals they wait for. Lives as
// long as the window.
interface ActivityState {
  items: ToolItem[];
  approvals: Record<string, { requestId: string } & ApprovalDetails>;
  clearFinished: () => void;
  answered: (toolId: string) => void;
}

export const useMcpActivity = create<ActivityState>()((set) => ({
  items: [],
  approvals: {},
  clearFinished: () => set((s) => ({ items: unfinished(s.items) })),
  answered: (toolId) =>
    set((s) => {
      const rest = { ...s.approvals };
      delete rest[toolId];
      return { approvals: rest };
    }),
}));

/** Listens to "agent-activity" and "agent-approval" for the window's life; an approval opens the panel. */
export function useMcpActivityListeners(): void {
  useEffect(() => {
    const stops: Promise<() => Promise<void>>[] = [
      aiClient.onActivity<ToolItem>((item) => {
        if (item) useMcpActivity.setState((s) => ({ items: withActivity(s.items, item) }));
      }),
      aiClient.onApproval<{ requestId: string; item: ToolItem } & ApprovalDetails>((req) => {
        if (!req?.item) return;
        useMcpActivity.setState((s) => ({
          items: withActivity(s.items, req.item),
          approvals: { ...s.approvals, [req.item.id]: { requestId: req.requestId, target: req.target, arguments: req.arguments } },
        }));
        useCopilotPanel.getState().setOpen(true);
      }),
    ];
    return () => {
      for (const stop of stops) void stop.then((u) => u()).catch(() => {});
    };
  }, []);
}
