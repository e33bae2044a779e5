import { Channel, invoke, listen } from "../bridge";
import { getLanguage } from "../i18n/languages";
import type { Unlisten } from "./types";

/** AI settings, the copilot chats and the MCP endpoint. */
export const aiClient = {
  settings: <R = unknown>() => invoke<R>("ai_settings"),
  saveSettings: <R = unknown>(settings: unknown) => invoke<R>("ai_save_settings", { settings }),
  setKey: <R = unknown>(provider: string, key?: string) => invoke<R>("ai_set_key", { provider, key }),
  regenerateToken: <R = unknown>() => invoke<R>("ai_regenerate_mcp_token"),
  test: (settings: unknown, apiKey?: string) => invoke<string>("ai_test", { settings, apiKey }),
  setView: (view: unknown) => invoke<null>("ai_set_view", { view }),
  chats: <R = unknown>() => invoke<R>("ai_chats"),
  /** With `onMessage`, a chat whose reply runs opens live and its further messages follow. */
  chat: <R = unknown, E = unknown>(id: string, onMessage?: (event: E) => void) =>
    invoke<R>("ai_chat", { id, onEvent: onMessage ? new Channel<E>(onMessage) : undefined }),
  deleteChat: (id: string) => invoke<null>("ai_delete_chat", { id }),
  approve: (requestId: string, approved: boolean) => invoke<null>("ai_approve", { requestId, approved }),
  /** The outside clients' approvals still waiting, oldest first, as "agent-approval" carries them. */
  approvals: <P = unknown>() => invoke<P>("ai_approvals"),
  send: <E = unknown>(chatId: string | undefined, text: string, onMessage: (event: E) => void) => {
    const onEvent = new Channel<E>(onMessage);
    return invoke<string>("ai_send", { chatId, text, lang: getLanguage(), onEvent });
  },
  stop: (chatId: string) => invoke<null>("ai_stop", { chatId }),
  onMcpStatus: <P = unknown>(handler: (view: P) => void): Promise<Unlisten> =>
    listen<P>("mcp-status", (e) => handler(e.payload)),
  onActivity: <I = unknown>(handler: (item: I) => void): Promise<Unlisten> =>
    listen<{ item: I }>("agent-activity", (e) => handler(e.payload?.item as I)),
  onApproval: <P = unknown>(handler: (request: P) => void): Promise<Unlisten> =>
    listen<P>("agent-approval", (e) => handler(e.payload)),
};
