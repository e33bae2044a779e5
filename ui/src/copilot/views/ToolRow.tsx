import { useEffect, useState } from "react";
import {
  Activity, ChevronDown, ChevronRight, Database, Eye, FileSearch, ListTree, PenLine, Search, Sparkles,
} from "lucide-react";
import { Badge } from "../../frame/kit";
import { cx } from "../../frame/kit/cx";
import { useTranslator } from "../../frame/i18n";
import type { ApprovalDetails, ToolItem } from "../model";
import { copilotDictionary } from "../texts";

const ICONS: [string[], typeof Sparkles][] = [
  [["user_view"], Eye],
  [["connections", "databases", "collections"], Database],
  [["index"], ListTree],
  [["schema"], FileSearch],
  [["find", "count", "aggregate", "explain"], Search],
  [["status", "ops", "slow"], Activity],
  [["insert", "update", "create"], PenLine],
];

const STATUS_TONE: Record<ToolItem["status"], string> = {
  pending: "text-warn",
  running: "text-info",
  done: "text-accent",
  denied: "text-muted",
  error: "text-danger",
};

export function toolIcon(tool: string) {
  return ICONS.find(([names]) => names.some((n) => tool.includes(n)))?.[1] ?? Sparkles;
}

/** One tool call: its header, its output on demand, and the approval card while it waits. */
export function ToolRow({
  item,
  requestId,
  approval,
  onAnswer,
}: {
  item: ToolItem;
  requestId?: string;
  approval?: ApprovalDetails;
  onAnswer?: (requestId: string, approved: boolean) => void;
}) {
  const t = useTranslator(copilotDictionary);
  const [open, setOpen] = useState(item.status === "error");
  useEffect(() => {
    if (item.status === "error") setOpen(true);
  }, [item.status]);
  const Icon = toolIcon(item.tool);
  const hasOutput = !!item.output;
  const target = approval?.target;
  return (
    <div className="rounded border border-border bg-panel2 text-[12px]" data-testid="tool-row" data-status={item.status}>
      <button
        type="button"
        className="flex w-full min-w-0 items-center gap-2 px-2 py-1 text-left"
        aria-expanded={hasOutput ? open : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon size={13} className="shrink-0 text-muted" />
        <span className="shrink-0 font-mono text-text">{item.tool}</span>
        <span className="min-w-0 flex-1 truncate font-mono text-muted">{item.summary}</span>
        {item.source === "mcp" && <Badge tone="info">{t("copilot.viaMcp")}</Badge>}
        <span className={cx("shrink-0", STATUS_TONE[item.status])}>{t(`copilot.status.${item.status}`)}</span>
        {hasOutput && (open ? <ChevronDown size={12} /> : <ChevronRight size={12} />)}
      </button>
      {requestId && item.status === "pending" && onAnswer && (
        <div className="border-t border-border px-2 py-2" data-testid="approval-card">
          {target && (
            <div className="mb-1 text-muted">
              {t("copilot.target")}:{" "}
              <span className="font-mono text-text">
                {target.connectionName}
                {target.database ? ` › ${target.database}${target.collection ? `.${target.collection}` : ""}` : ""}
              </span>
            </div>
          )}
          {approval?.arguments !== undefined && (
            <details className="mb-2" open>
              <summary className="cursor-pointer text-muted">{t("copilot.arguments")}</summary>
              <pre className="max-h-40 overflow-auto whitespace-pre-wrap break-all font-mono text-[11px] text-text">
                {JSON.stringify(approval.arguments, null, 2)}
              </pre>
            </details>
          )}
          <div className="flex items-center gap-2">
            <span className="flex-1 text-warn">{t("copilot.approvePrompt")}</span>
            <button
              type="button"
              className="rounded border border-border px-2 py-[2px] hover:bg-hover"
              onClick={() => onAnswer(requestId, false)}
            >
              {t("copilot.deny")}
            </button>
            <button
              type="button"
              className="rounded bg-accent px-2 py-[2px] text-[#062a14] hover:bg-accent-dim"
              onClick={() => onAnswer(requestId, true)}
            >
              {t("copilot.approve")}
            </button>
          </div>
        </div>
      )}
      {open && hasOutput && (
        <pre className="max-h-64 overflow-auto whitespace-pre-wrap break-words border-t border-border px-2 py-1 font-mono text-[11px] text-text">
          {item.output}
        </pre>
      )}
    </div>
  );
}
