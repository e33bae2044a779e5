import { useEffect } from "react";
import { aiClient } from "../client/aiClient";
import { errorText } from "../store/errorText";
import { showToast } from "../store/appStore";

/**
 * Shows an error toast for every "mcp-status" event that carries an error. The start-up status is
 * announced before the window listens, so once listening the stored state is asked for once: its
 * error is toasted unless a status event came first.
 */
export function useMcpErrorToasts(): void {
  useEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    let heard = false;
    const toast = (error: unknown) => {
      if (error !== null && error !== undefined) showToast("error", () => `MCP: ${errorText(error)}`);
    };
    aiClient
      .onMcpStatus<{ error?: unknown }>((view) => {
        heard = true;
        toast(view?.error);
      })
      .then((u) => {
        if (gone) return void u();
        unlisten = u;
        return aiClient.settings<{ mcp?: { error?: unknown } }>().then((v) => {
          if (!gone && !heard) toast(v?.mcp?.error);
        });
      })
      .catch(() => {});
    return () => {
      gone = true;
      if (unlisten) void unlisten();
    };
  }, []);
}
