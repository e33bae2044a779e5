import { memo } from "react";
import { Skull } from "lucide-react";
import type { Translator } from "../frame/i18n";
import { Checkbox, IconButton, ROW_ACTIONS } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { formatDuration, formatNumber } from "../frame/store";
import { td, th } from "./tableClasses";
import type { CurrentOp } from "./types";

/** The running operations: a row's details open from its operation button, and Kill from its own. */
export const OpsPanel = memo(function OpsPanel({ t, ops, includeIdle, setIncludeIdle, onKill, onOpen }: {
  t: Translator; ops: CurrentOp[]; includeIdle: boolean; setIncludeIdle: (v: boolean) => void;
  onKill: (op: CurrentOp) => void; onOpen: (op: CurrentOp) => void;
}) {
  return (
    <div>
      <div className="mb-2 flex items-center justify-between">
        <div className="text-[13px] font-semibold">{t("perf.ops.title")}</div>
        <Checkbox checked={includeIdle} onChange={setIncludeIdle} label={t("perf.ops.includeIdle")} />
      </div>
      {ops.length === 0 ? (
        <div className="text-[12px] text-muted">{t("perf.ops.empty")}</div>
      ) : (
        <table className="w-full text-[12px]" data-testid="ops-table">
          <thead><tr><th className={th}>Op</th><th className={th}>Namespace</th><th className={th}>{t("perf.ops.time")}</th><th className={th}>{t("perf.ops.client")}</th><th className={th}>{t("perf.ops.plan")}</th><th className={th} /></tr></thead>
          <tbody>
            {ops.map((op, i) => (
              <tr key={i} className="group cursor-pointer border-t border-border hover:bg-hover" onClick={() => onOpen(op)} data-testid="op-row">
                <td className={td}>
                  <button type="button" className="hover:underline" onClick={(e) => { e.stopPropagation(); onOpen(op); }}>{op.op}</button>
                  {op.waitingForLock && <span className="ml-1 text-warn">lock</span>}
                </td>
                <td className={cx(td, "font-mono")}>{op.ns}</td>
                <td className={td}>{op.microsecsRunning >= 1_000_000 ? formatDuration(op.secsRunning) : `${formatNumber(op.microsecsRunning / 1000, 1)} ms`}</td>
                <td className={td}>{op.appName || op.client}</td>
                <td className={cx(td, "font-mono")}>{op.planSummary}</td>
                <td className={cx(td, "w-8")}>
                  <IconButton title={t("perf.kill.confirm")} danger className={ROW_ACTIONS} data-testid="kill-op"
                    onClick={(e) => { e.stopPropagation(); onKill(op); }}>
                    <Skull size={14} />
                  </IconButton>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
});
