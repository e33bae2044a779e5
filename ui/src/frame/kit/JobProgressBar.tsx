import type { JobProgress } from "../client/types";
import { useTranslator } from "../i18n";
import { formatNumber } from "../store";
import { jobProgressDictionary } from "./jobProgressDictionary";

/** One job's progress: "{processed} {label} of {total}" with a percentage and a filled bar when the
 *  total is known (not absent, null or 0); otherwise the count alone and a pulsing bar. */
export function JobProgressBar({ progress, label }: { progress: Pick<JobProgress, "processed" | "total" | "failed"> | null; label: string }) {
  const t = useTranslator(jobProgressDictionary);
  const processed = progress?.processed ?? 0;
  const total = progress?.total ? progress.total : null;
  const fraction = total ? Math.min(1, processed / total) : null;
  const failed = progress?.failed ?? 0;
  const text =
    total !== null
      ? t("job.progressOf", { processed: formatNumber(processed), label, total: formatNumber(total) })
      : t("job.progress", { processed: formatNumber(processed), label });
  return (
    <div className="flex flex-col gap-1" data-testid="job-progress">
      <div className="flex items-center justify-between text-[12px] text-muted">
        <span>
          {text}
          {failed > 0 && <span className="text-danger"> · {t("job.failed", { failed: formatNumber(failed) })}</span>}
        </span>
        {fraction !== null && <span className="tabular-nums">{Math.round(fraction * 100)}%</span>}
      </div>
      <div className="relative h-[6px] overflow-hidden rounded bg-hover" role="progressbar" aria-valuenow={fraction === null ? undefined : Math.round(fraction * 100)}>
        {fraction !== null ? (
          <div className="h-full rounded bg-accent transition-[width] duration-300" style={{ width: `${fraction * 100}%` }} />
        ) : (
          <div className="h-full w-1/3 animate-pulse rounded bg-accent/70" />
        )}
      </div>
    </div>
  );
}
