import { memo } from "react";
import type { LiveText, Translator } from "../frame/i18n";
import { cx } from "../frame/kit/cx";
import { formatNumber } from "../frame/store";
import { NotReported } from "./NotReported";
import type { PerfView } from "./perfModel";
import { td, th } from "./tableClasses";

/** The collections with the most load. */
export const HotPanel = memo(function HotPanel({ t, hot, unavailable }: { t: Translator; hot: PerfView["hot"]; unavailable: LiveText | null }) {
  return (
    <div className="mt-3 rounded-md border border-border bg-panel p-3">
      <div className="mb-2 text-[13px] font-semibold">{t("perf.hot.title")}</div>
      {hot.length === 0 && unavailable ? (
        <NotReported t={t} why={unavailable} />
      ) : hot.length === 0 ? (
        <div className="text-[12px] text-muted">{t("perf.hot.empty")}</div>
      ) : (
        <table className="w-full text-[12px]">
          <thead><tr><th className={th}>{t("perf.col.ns")}</th><th className={th}>{t("perf.hot.load")}</th><th className={th}>{t("perf.hot.reads")}</th><th className={th}>{t("perf.hot.writes")}</th></tr></thead>
          <tbody>
            {hot.map((h) => (
              <tr key={h.ns} className="border-t border-border">
                <td className={cx(td, "font-mono")}>{h.ns}</td>
                <td className={td}>
                  <div className="flex items-center gap-2">
                    <div className="h-[6px] w-32 rounded bg-hover"><div className="h-full rounded bg-accent" style={{ width: `${Math.min(100, h.load * 100)}%` }} /></div>
                    {formatNumber(h.load * 100)}%
                  </div>
                </td>
                <td className={td}>{formatNumber(h.reads, 1)}</td>
                <td className={td}>{formatNumber(h.writes, 1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
});
