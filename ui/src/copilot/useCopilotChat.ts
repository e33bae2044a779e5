import { useCallback, useRef, useState } from "react";
import { aiClient, withVault } from "../frame/client";
import { errorText } from "../frame/store/errorText";
import { makeTranslator } from "../frame/i18n";
import { applyEvent, emptyTranscript, type AgentEvent, type ChatView, type Transcript } from "./model";
import { copilotDictionary } from "./texts";

const t = makeTranslator(copilotDictionary);
const errorEntry = (error: unknown) => t("copilot.errorMessage", { message: errorText(error) });

/**
 * The panel's chat: the transcript, the running reply and its stream. Every reply gets a number;
 * messages of a reply that is no longer the panel's current one change nothing.
 */
export function useCopilotChat() {
  const [state, setState] = useState<Transcript>(emptyTranscript);
  const run = useRef(0);
  const current = useRef(state);
  current.current = state;

  const send = useCallback((text: string, chatOverride?: string | null) => {
    const trimmed = text.trim();
    if (!trimmed || current.current.running) return false;
    const n = ++run.current;
    const chatId = chatOverride === undefined ? current.current.chatId : chatOverride;
    const next: Transcript = {
      ...current.current,
      chatId,
      entries: [...current.current.entries, { kind: "user", text: trimmed }],
      running: true,
      waiting: false,
    };
    current.current = next;
    setState(next);
    const onEvent = (e: AgentEvent) => {
      if (run.current === n) setState((s) => applyEvent(s, e, errorEntry));
    };
    withVault(() => aiClient.send<AgentEvent>(chatId ?? undefined, trimmed, onEvent))
      .then((id) => {
        if (run.current === n) setState((s) => ({ ...s, chatId: id }));
      })
      .catch((err) => {
        if (run.current === n)
          setState((s) => ({ ...s, running: false, waiting: false, entries: [...s.entries, { kind: "assistant", text: errorEntry(err) }] }));
      });
    return true;
  }, []);

  const stop = useCallback(() => {
    const id = current.current.chatId;
    if (id) void aiClient.stop(id).catch(() => {});
  }, []);

  const newChat = useCallback(() => {
    run.current++;
    const { running, chatId } = current.current;
    if (running && chatId) void aiClient.stop(chatId).catch(() => {});
    current.current = emptyTranscript;
    setState(emptyTranscript);
  }, []);

  const openChat = useCallback(async (id: string) => {
    const n = ++run.current;
    const view = await aiClient.chat<ChatView>(id);
    if (run.current !== n) return;
    const next: Transcript = { chatId: view.id, entries: view.items, running: false, waiting: false };
    current.current = next;
    setState(next);
  }, []);

  const approve = useCallback((requestId: string, approved: boolean) => {
    void aiClient.approve(requestId, approved).catch(() => {});
  }, []);

  return { ...state, send, stop, newChat, openChat, approve };
}
