import type { JobProgress } from "../client";
import { useTranslator } from "../i18n";
import { formatNumber } from "../store/format";
import { jobProgressDictionary } from "./jobProgressDictionary";

/** A job's count line ("1,000 exported of 2,500 · 3 failed", with the percentage) over its bar;
 *  without a total (absent, null or 0) the bar pulses a third wide. */
export function JobProgressBar({ progress, label }: { progress: Pick<JobProgress, "processed" | "total" | "failed"> | null; label: string }) {
  const t = useTranslator(jobProgressDictionary);
  const processed = progress?.processed ?? 0;
  const total = progress?.total || null;
  const fraction = total ? Math.min(processed / total, 1) : null;
  const params = { processed: formatNumber(processed), total: formatNumber(total), label };
  let text = t(total ? "ie.progress.countOf" : "ie.progress.count", params);
  if (progress && progress.failed > 0) text += t("ie.progress.failed", { failed: formatNumber(progress.failed) });
  return (
    <div className="flex flex-col gap-1" data-testid="job-progress">
      <div className="flex justify-between text-[12px] text-muted">
        <span aria-live="polite">{text}</span>
        {fraction !== null && <span>{Math.round(fraction * 100)}%</span>}
      </div>
      <div
        className="relative h-1.5 overflow-hidden rounded bg-border"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={fraction !== null ? Math.round(fraction * 100) : undefined}
      >
        {fraction !== null ? (
          <div className="h-full rounded bg-accent transition-[width] duration-300" style={{ width: `${fraction * 100}%` }} />
        ) : (
          <div className="h-full w-1/3 animate-pulse rounded bg-accent" />
        )}
      </div>
    </div>
  );
}
