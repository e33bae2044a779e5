import { useEffect, useState } from "react";
import { api, type JobProgress, type Unlisten } from "../client";

/** The latest "job-progress" payload of `jobId`, or null before the first; follows the id. */
export function useJobProgress(jobId: string | null | undefined): JobProgress | null {
  const [progress, setProgress] = useState<JobProgress | null>(null);
  useEffect(() => {
    setProgress(null);
    if (!jobId) return;
    let gone = false;
    let unlisten: Unlisten | null = null;
    api
      .onJobProgress((p) => {
        if (!gone && p.jobId === jobId) setProgress(p);
      })
      .then((u) => {
        if (gone) void u();
        else unlisten = u;
      })
      .catch(() => {});
    return () => {
      gone = true;
      void unlisten?.();
    };
  }, [jobId]);
  return progress;
}
