import { useCallback, useRef, useState } from "react";
import { aiClient, withVault } from "../frame/client";
import { errorText } from "../frame/store/errorText";
import { makeTranslator } from "../frame/i18n";
import { applyEvent, emptyTranscript, type AgentEvent, type ChatSummary, type ChatView, type Transcript } from "./model";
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
  // The reply stopped (Stop, or a new chat) before its chat id came: stopped when the id comes.
  const stopOnId = useRef<number | null>(null);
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
      if (e.type === "chat" && stopOnId.current === n) {
        stopOnId.current = null;
        void aiClient.stop(e.id).catch(() => {});
      }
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

  const stopRunning = useCallback(() => {
    const { running, chatId } = current.current;
    if (running && chatId) void aiClient.stop(chatId).catch(() => {});
    else if (running) stopOnId.current = run.current;
  }, []);

  const stop = useCallback(() => {
    const id = current.current.chatId;
    if (id) void aiClient.stop(id).catch(() => {});
    else stopRunning();
  }, [stopRunning]);

  const newChat = useCallback(() => {
    stopRunning();
    run.current++;
    current.current = emptyTranscript;
    setState(emptyTranscript);
  }, [stopRunning]);

  // A chat whose reply runs opens as the back end has it now (the waiting approvals, Stop) and
  // follows the reply; messages that come before the view are applied on top of it.
  const openChat = useCallback(async (id: string) => {
    const n = ++run.current;
    let early: AgentEvent[] | null = [];
    const onEvent = (e: AgentEvent) => {
      if (run.current !== n) return;
      if (early) early.push(e);
      else setState((s) => applyEvent(s, e, errorEntry));
    };
    const view = await aiClient.chat<ChatView, AgentEvent>(id, onEvent);
    if (run.current !== n) return;
    let next: Transcript = { chatId: view.id, entries: view.items, running: view.running === true, waiting: false };
    for (const e of [...(view.approvals ?? []), ...early]) next = applyEvent(next, e, errorEntry);
    early = null;
    current.current = next;
    setState(next);
  }, []);

  /** When the panel opens: a chat whose reply still runs is shown again, unless the panel has moved on. */
  const resume = useCallback(async () => {
    const n = run.current;
    const chats = await aiClient.chats<ChatSummary[]>();
    const live = chats.find((c) => c.running);
    if (!live || run.current !== n || current.current.chatId || current.current.entries.length) return;
    await openChat(live.id);
  }, [openChat]);

  const approve = useCallback((requestId: string, approved: boolean) => {
    void aiClient.approve(requestId, approved).catch(() => {});
  }, []);

  return { ...state, send, stop, newChat, openChat, resume, approve };
}
