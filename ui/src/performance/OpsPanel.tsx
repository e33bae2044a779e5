import { memo } from "react";
import { Skull } from "lucide-react";
import type { LiveText, Translator } from "../frame/i18n";
import { Checkbox, DataTable, IconButton, type DataColumn } from "../frame/kit";
import { formatDuration, formatNumber } from "../frame/store";
import { NotReported } from "./NotReported";
import type { CurrentOp } from "./types";

const running = (op: CurrentOp) =>
  op.microsecsRunning >= 1_000_000 ? formatDuration(op.secsRunning) : `${formatNumber(op.microsecsRunning / 1000, 1)} ms`;

/** The running operations: Enter or a click opens an operation's details; Kill sits at the row's end. */
export const OpsPanel = memo(function OpsPanel({ t, ops, unavailable, includeIdle, setIncludeIdle, onKill, onOpen }: {
  t: Translator; ops: CurrentOp[]; unavailable: LiveText | null; includeIdle: boolean; setIncludeIdle: (v: boolean) => void;
  onKill: (op: CurrentOp) => void; onOpen: (op: CurrentOp) => void;
}) {
  const columns: DataColumn<CurrentOp>[] = [
    { key: "op", label: t("perf.col.op"), cell: (op) => <>{op.op}{op.waitingForLock && <span className="ml-1 text-warn">{t("perf.ops.lock")}</span>}</> },
    { key: "ns", label: t("perf.col.ns"), cell: (op) => op.ns, className: "font-mono" },
    { key: "time", label: t("perf.ops.time"), cell: running },
    { key: "client", label: t("perf.ops.client"), cell: (op) => op.appName || op.client },
    { key: "plan", label: t("perf.ops.plan"), cell: (op) => op.planSummary, className: "font-mono" },
  ];
  return (
    <div>
      <div className="mb-2 flex items-center justify-between">
        <div className="text-[13px] font-semibold">{t("perf.ops.title")}</div>
        <Checkbox checked={includeIdle} onChange={setIncludeIdle} label={t("perf.ops.includeIdle")} />
      </div>
      {ops.length === 0 && unavailable ? (
        <NotReported t={t} why={unavailable} />
      ) : ops.length === 0 ? (
        <div className="text-[12px] text-muted">{t("perf.ops.empty")}</div>
      ) : (
        <DataTable
          label={t("perf.ops.title")}
          columns={columns}
          rows={ops}
          rowKey={(_op, i) => String(i)}
          onOpen={onOpen}
          actions={(op) => (
            <IconButton title={t("perf.kill.confirm")} danger data-testid="kill-op" onClick={() => onKill(op)}>
              <Skull size={14} />
            </IconButton>
          )}
          testId="ops-table"
          rowTestId="op-row"
        />
      )}
    </div>
  );
});
