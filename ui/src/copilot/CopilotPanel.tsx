import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { History, Plus, Send, Settings, Sparkles, Square, X } from "lucide-react";
import { Badge, IconButton } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { isComposing } from "../frame/kit/focus";
import { commonDictionary, useLanguage, useTranslator } from "../frame/i18n";
import { aiClient } from "../frame/client";
import { requestConfirm, useAppStore } from "../frame/store";
import { CopilotResizeHandle } from "../frame/layout/CopilotResizeHandle";
import { useCopilotPanel, useCopilotWidth } from "../frame/layout/copilotPanel";
import { AiSettingsDialog } from "./settings/AiSettingsDialog";
import { formFromView, type ApprovalMode, type McpView, type SettingsView } from "./settings/model";
import { useMcpActivity } from "./activity";
import { targetText, type ChatSummary } from "./model";
import { copilotDictionary } from "./texts";
import { useCopilotChat } from "./useCopilotChat";
import { AnswerText } from "./views/AnswerText";
import { ToolRow } from "./views/ToolRow";

const MODES: ApprovalMode[] = ["ask", "dangerous", "auto"];
const EXAMPLES = ["copilot.example1", "copilot.example2", "copilot.example3", "copilot.example4"];

/** The copilot: one chat about the screen in view, the tool calls and their approvals, the MCP activity, the history. */
export function CopilotPanel() {
  const width = useCopilotWidth();
  const setOpen = useCopilotPanel((s) => s.setOpen);
  const pendingPrompt = useCopilotPanel((s) => s.pendingPrompt);
  const common = useTranslator(commonDictionary);
  const t = useTranslator(copilotDictionary);
  const lang = useLanguage();
  const chat = useCopilotChat();
  const [view, setView] = useState<SettingsView | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [history, setHistory] = useState<ChatSummary[] | null>(null);
  const [input, setInput] = useState("");
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const stick = useRef(true);

  useEffect(() => {
    let gone = false;
    aiClient.settings<SettingsView>().then((v) => !gone && setView(v)).catch(() => {});
    const stop = aiClient.onMcpStatus<McpView>((mcp) => setView((v) => (v ? { ...v, mcp } : v)));
    return () => {
      gone = true;
      void stop.then((u) => u()).catch(() => {});
    };
  }, []);

  // A reply that went on while the panel was closed is shown again, with its approvals and Stop.
  useEffect(() => {
    chat.resume().catch(() => {});
  }, []);

  // A prompt handed over by another screen starts a new chat once no reply runs.
  useEffect(() => {
    if (pendingPrompt === null || chat.running) return;
    const prompt = useCopilotPanel.getState().takePrompt();
    if (prompt === null) return;
    chat.newChat();
    setHistory(null);
    stick.current = true;
    chat.send(prompt, null);
  }, [pendingPrompt, chat.running]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [chat.entries, chat.running]);

  useLayoutEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(160, el.scrollHeight)}px`;
  }, [input]);

  const submit = (text: string) => {
    if (!text.trim() || chat.running) return;
    setInput("");
    setHistory(null);
    stick.current = true;
    chat.send(text);
  };

  const startNewChat = () => {
    chat.newChat();
    setHistory(null);
    inputRef.current?.focus();
  };

  const toggleHistory = () => {
    if (history) return setHistory(null);
    aiClient.chats<ChatSummary[]>().then(setHistory).catch(() => {});
  };

  const openChat = (id: string) => {
    chat.openChat(id).then(() => setHistory(null)).catch(() => {});
  };

  const deleteChat = async (c: ChatSummary) => {
    const ok = await requestConfirm({
      title: t("copilot.deleteChat"),
      message: t("copilot.deleteChatMessage", { title: c.title }),
      danger: true,
      confirmText: common("common.delete"),
    });
    if (!ok) return;
    try {
      await aiClient.deleteChat(c.id);
      if (c.id === chat.chatId) chat.newChat();
      setHistory(await aiClient.chats<ChatSummary[]>());
    } catch {
      // The list stays as it was.
    }
  };

  const setMode = (approval: ApprovalMode) => {
    if (!view) return;
    aiClient.saveSettings<SettingsView>({ ...formFromView(view), approval }).then(setView).catch(() => {});
  };

  const activity = useMcpActivity((s) => s.items);
  const mcpApprovals = useMcpActivity((s) => s.approvals);
  const waitingMcp = activity.filter((i) => i.status === "pending").length;
  const connections = useAppStore((s) => s.connections);
  const activeTab = useAppStore((s) => s.tabs.find((x) => x.id === s.activeTabId));
  const target = targetText(connections, activeTab, t("copilot.noConnection"));
  const needsKey = view && view.provider !== "ollama" && !view.keysSaved[view.provider];

  return (
    <aside
      className="flex shrink-0 border-l border-border bg-panel"
      style={{ width }}
      data-testid="copilot-panel"
      aria-label={common("status.copilot")}
    >
      <CopilotResizeHandle width={width} />
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex items-center gap-2 border-b border-border px-2 py-1">
          <Sparkles size={14} className="text-accent" />
          <span className="font-semibold">{common("status.copilot")}</span>
          {view?.mcp.running && (
            <span title={t("copilot.mcpActiveTip", { port: view.mcp.port })}>
              <Badge tone="accent">{t("copilot.mcpActive")}</Badge>
            </span>
          )}
          <span className="flex-1" />
          <IconButton title={t("copilot.newChat")} onClick={startNewChat} data-testid="copilot-new">
            <Plus size={14} />
          </IconButton>
          <IconButton title={t("copilot.history")} onClick={toggleHistory} aria-pressed={!!history} data-testid="copilot-history">
            <History size={14} />
          </IconButton>
          <IconButton title={t("copilot.settings")} onClick={() => setSettingsOpen(true)} data-testid="ai-settings-open">
            <Settings size={14} />
          </IconButton>
          <IconButton title={common("common.close")} onClick={() => setOpen(false)}>
            <X size={14} />
          </IconButton>
        </header>

        <div className="flex items-center gap-2 border-b border-border px-2 py-1 text-[12px]">
          <span className="min-w-0 flex-1 truncate font-mono text-muted" title={t("copilot.targetTip")} data-testid="copilot-target">
            {target}
          </span>
          <select
            className="rounded border border-border bg-panel2 px-1 py-[1px] text-[12px]"
            title={t("copilot.approvalTip")}
            aria-label={t("copilot.approvalTip")}
            value={view?.approval ?? "ask"}
            onChange={(e) => setMode(e.target.value as ApprovalMode)}
            data-testid="copilot-approval"
          >
            {MODES.map((m) => (
              <option key={m} value={m}>
                {t(`copilot.approval.${m}`)}
              </option>
            ))}
          </select>
        </div>

        <div className="relative flex min-h-0 flex-1 flex-col">
          {activity.length > 0 && (
            <section className="max-h-[45%] shrink-0 overflow-auto border-b border-border p-2" data-testid="mcp-activity">
              <div className="mb-1 flex items-center gap-1 text-[11px] uppercase tracking-wider text-muted">
                <span>{t("copilot.mcpActivity")}</span>
                {waitingMcp > 0 && <span className="text-warn">{t("copilot.mcpWaiting", { n: waitingMcp })}</span>}
                <span className="flex-1" />
                <button type="button" className="normal-case hover:text-text" onClick={() => useMcpActivity.getState().clearFinished()}>
                  {t("copilot.clearFinished")}
                </button>
              </div>
              <div className="flex flex-col gap-1">
                {activity.map((item) => {
                  const pending = mcpApprovals[item.id];
                  return (
                    <ToolRow
                      key={item.id}
                      item={item}
                      requestId={pending?.requestId}
                      approval={pending}
                      onAnswer={(requestId, approved) => {
                        void aiClient.approve(requestId, approved).catch(() => {});
                        useMcpActivity.getState().answered(item.id);
                      }}
                    />
                  );
                })}
              </div>
            </section>
          )}

          <div
            ref={scroller}
            className="min-h-0 flex-1 overflow-auto p-2"
            data-testid="copilot-transcript"
            onScroll={(e) => {
              const el = e.currentTarget;
              stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 60;
            }}
          >
            {chat.entries.length === 0 ? (
              <div className="flex flex-col items-center gap-2 px-4 py-8 text-center">
                <Sparkles size={22} className="text-accent" />
                <div className="font-semibold">{t("copilot.emptyTitle")}</div>
                <p className="text-[12px] text-muted">{t("copilot.emptyBody")}</p>
                <div className="mt-2 flex w-full flex-col gap-1">
                  {EXAMPLES.map((k) => (
                    <button
                      key={k}
                      type="button"
                      className="rounded border border-border px-2 py-1 text-left text-[12px] hover:bg-hover"
                      onClick={() => submit(t(k))}
                    >
                      {t(k)}
                    </button>
                  ))}
                </div>
              </div>
            ) : (
              <div className="flex flex-col gap-2">
                {chat.entries.map((e, i) =>
                  e.kind === "user" ? (
                    <div key={i} className="self-end whitespace-pre-wrap rounded bg-accent/15 px-2 py-1 text-[13px]" data-testid="user-entry">
                      {e.text}
                    </div>
                  ) : e.kind === "assistant" ? (
                    <AnswerText key={i} text={e.text} />
                  ) : (
                    <ToolRow key={e.id} item={e} requestId={e.requestId} approval={e.approval} onAnswer={chat.approve} />
                  ),
                )}
                {chat.running && (
                  <div className="flex items-center gap-2 text-[12px] text-muted" data-testid="copilot-working">
                    <span className="flex gap-[3px]">
                      {[0, 1, 2].map((d) => (
                        <span key={d} className="h-1 w-1 animate-bounce rounded-full bg-muted" style={{ animationDelay: `${d * 150}ms` }} />
                      ))}
                    </span>
                    {chat.waiting ? t("copilot.waitingApproval") : t("copilot.thinking")}
                  </div>
                )}
              </div>
            )}
          </div>

          {history && (
            <div className="absolute inset-0 flex flex-col bg-panel" data-testid="copilot-history-layer">
              <div className="flex items-center border-b border-border px-2 py-1">
                <span className="flex-1 font-semibold">{t("copilot.chats")}</span>
                <IconButton title={common("common.close")} onClick={() => setHistory(null)}>
                  <X size={14} />
                </IconButton>
              </div>
              <div className="min-h-0 flex-1 overflow-auto">
                {history.length === 0 && <div className="p-3 text-[12px] text-muted">{t("copilot.noChats")}</div>}
                {history.map((c) => (
                  <div key={c.id} className="group flex items-center border-b border-border hover:bg-hover">
                    <button type="button" className="min-w-0 flex-1 px-2 py-1 text-left" onClick={() => openChat(c.id)} data-testid="history-row">
                      <div className="truncate text-[13px]">{c.title}</div>
                      <div className="truncate text-[11px] text-muted">
                        {new Date(c.updated * 1000).toLocaleString(lang === "pt" ? "pt-BR" : lang === "zh" ? "zh-CN" : lang)}{" "}
                        {c.context ? `· ${c.context} ` : ""}· {t("copilot.items", { n: c.items })}
                      </div>
                    </button>
                    <IconButton title={t("copilot.deleteChat")} danger onClick={() => void deleteChat(c)} className="mr-1">
                      <X size={12} />
                    </IconButton>
                  </div>
                ))}
              </div>
            </div>
          )}
        </div>

        <div className="flex items-end gap-1 border-t border-border p-2">
          <textarea
            ref={inputRef}
            rows={1}
            value={input}
            placeholder={t("copilot.placeholder")}
            className="max-h-40 min-h-[28px] flex-1 resize-none rounded border border-border bg-panel2 px-2 py-1 text-[13px]"
            data-testid="copilot-input"
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !isComposing(e)) {
                e.preventDefault();
                submit(input);
              }
            }}
          />
          {chat.running ? (
            <IconButton title={t("copilot.stop")} onClick={chat.stop} danger data-testid="copilot-stop" className="h-7 w-7">
              <Square size={14} />
            </IconButton>
          ) : (
            <IconButton title={t("copilot.send")} onClick={() => submit(input)} disabled={!input.trim()} data-testid="copilot-send" className="h-7 w-7">
              <Send size={14} />
            </IconButton>
          )}
        </div>
        <div className={cx("flex items-center gap-1 px-2 pb-1 text-[11px] text-muted")} data-testid="copilot-footer">
          {view && (
            <span>
              {view.provider} · {view.models[view.provider]}
            </span>
          )}
          {needsKey && (
            <button type="button" className="text-accent hover:underline" onClick={() => setSettingsOpen(true)}>
              {t("copilot.setupKey")}
            </button>
          )}
        </div>
      </div>
      {settingsOpen && (
        <AiSettingsDialog onClose={() => setSettingsOpen(false)} onSaved={setView} />
      )}
    </aside>
  );
}
