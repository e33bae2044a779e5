import { memo } from "react";
import { Microscope } from "lucide-react";
import { getLocale, type LiveText, type Translator } from "../frame/i18n";
import { Button } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { formatNumber } from "../frame/store";
import { NotReported } from "./NotReported";
import { td, th } from "./tableClasses";
import type { SlowOp } from "./types";

const dash = (v: number | null | undefined) => (v === null || v === undefined ? "—" : formatNumber(v));

/** The slow operations, newest first; a row opens its details, Analyze the analysis panel. */
export const SlowTable = memo(function SlowTable({ t, ta, ops, unavailable, onOpen, onAnalyse }: {
  t: Translator; ta: Translator; ops: SlowOp[]; unavailable: LiveText | null; onOpen: (s: SlowOp) => void; onAnalyse: (s: SlowOp) => void;
}) {
  if (ops.length === 0 && unavailable) return <NotReported t={t} why={unavailable} />;
  if (ops.length === 0) return <div className="text-[12px] text-muted">{t("perf.slow.empty")}</div>;
  return (
    <table className="w-full text-[12px]" data-testid="slow-table">
      <thead>
        <tr>
          <th className={th}>{t("perf.slow.when")}</th><th className={th}>{t("perf.col.op")}</th><th className={th}>{t("perf.col.ns")}</th><th className={th}>{t("perf.slow.duration")}</th>
          <th className={th}>{t("perf.ops.plan")}</th><th className={th}>{t("perf.slow.docsExamined")}</th><th className={th}>{t("perf.slow.keysExamined")}</th>
          <th className={th}>{t("perf.slow.returned")}</th><th className={th}>{t("perf.slow.app")}</th><th className={th} />
        </tr>
      </thead>
      <tbody>
        {ops.map((s, i) => {
          const collscan = s.planSummary.includes("COLLSCAN");
          const when = s.t ? new Date(s.t) : null;
          return (
            <tr key={i} className="cursor-pointer border-t border-border hover:bg-hover" onClick={() => onOpen(s)} data-testid="slow-row">
              <td className={td}>{when && !Number.isNaN(when.getTime()) ? when.toLocaleTimeString(getLocale()) : "—"}</td>
              <td className={td}>{s.op}</td>
              <td className={cx(td, "font-mono")}>
                <button type="button" className="hover:underline" onClick={(e) => { e.stopPropagation(); onOpen(s); }}>{s.ns}</button>
              </td>
              <td className={cx(td, s.durationMs >= 1000 ? "text-danger" : s.durationMs >= 300 ? "text-warn" : "")} data-testid="slow-duration">
                {formatNumber(s.durationMs)} ms
              </td>
              <td className={cx(td, "font-mono", collscan && "text-danger")}>{s.planSummary || "—"}</td>
              <td className={td}>{dash(s.docsExamined)}</td>
              <td className={td}>{dash(s.keysExamined)}</td>
              <td className={td}>{dash(s.nreturned)}</td>
              <td className={td}>{s.appName || s.client}</td>
              <td className={td}>
                <Button size="sm" variant={collscan || s.hasSortStage ? "primary" : "default"} title={ta("slow.analyzeTip")} icon={<Microscope size={13} />}
                  data-testid="analyze-slow" onClick={(e) => { e.stopPropagation(); onAnalyse(s); }}>
                  {ta("slow.analyze")}
                </Button>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
});
