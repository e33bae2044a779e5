import { useEffect, useState } from "react";
import { api } from "../client";
import type { JobProgress } from "../client/types";

/** The latest "job-progress" payload of `jobId`, or null before the first one. Listens while the
 *  component is mounted and starts afresh when the id changes. */
export function useJobProgress(jobId: string): JobProgress | null {
  const [progress, setProgress] = useState<JobProgress | null>(null);
  useEffect(() => {
    setProgress(null);
    let unlisten: (() => void) | null = null;
    let gone = false;
    void api
      .onJobProgress((p) => {
        if (!gone && p.jobId === jobId) setProgress(p);
      })
      .then((u) => {
        if (gone) u();
        else unlisten = u;
      });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [jobId]);
  return progress;
}
