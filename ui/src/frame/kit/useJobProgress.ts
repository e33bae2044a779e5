import { useEffect, useState } from "react";
import { api, type JobProgress } from "../client";

/** The latest "job-progress" payload of `jobId`, or null before the first; follows the id. */
export function useJobProgress(jobId: string | null | undefined): JobProgress | null {
  const [progress, setProgress] = useState<JobProgress | null>(null);
  useEffect(() => {
    setProgress(null);
    if (!jobId) return;
    let gone = false;
    let unlisten: (() => void) | null = null;
    api
      .onJobProgress((p) => {
        if (!gone && p.jobId === jobId) setProgress(p);
      })
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [jobId]);
  return progress;
}
