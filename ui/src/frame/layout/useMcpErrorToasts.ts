import { useEffect } from "react";
import { aiClient } from "../client/aiClient";
import { errorText } from "../store/errorText";
import { showToast } from "../store/appStore";

/** Shows an error toast for every "mcp-status" event that carries an error. */
export function useMcpErrorToasts(): void {
  useEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    aiClient
      .onMcpStatus<{ error?: unknown }>((view) => {
        const error = view?.error;
        if (error !== null && error !== undefined) showToast("error", () => `MCP: ${errorText(error)}`);
      })
      .then((u) => {
        if (gone) void u();
        else unlisten = u;
      })
      .catch(() => {});
    return () => {
      gone = true;
      if (unlisten) void unlisten();
    };
  }, []);
}
