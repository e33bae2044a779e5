import { useEffect, useState, type ReactNode } from "react";
import { aiClient, withVault } from "../../frame/client";
import { Badge, Button, Checkbox, Dialog, ErrorBox, Field, SegmentedControl, copyText } from "../../frame/kit";
import { commonDictionary, liveText, makeTranslator, useTranslator, type LiveText } from "../../frame/i18n";
import { requestConfirm, showToast } from "../../frame/store";
import { errorText } from "../../frame/store/errorText";
import {
  APPROVAL_MODES,
  MASK,
  MODEL_PRESETS,
  formFromView,
  needsKey,
  portFromText,
  snippets,
  type McpView,
  type ProviderKind,
  type SettingsInput,
  type SettingsView,
} from "./model";
import { aiSettingsDictionary } from "./texts";

// Texts kept for later (toasts, errors) are worded when shown, in the language current then.
const text = makeTranslator(aiSettingsDictionary);
const commonText = makeTranslator(commonDictionary);

const inputClass =
  "h-8 w-full rounded border border-border bg-bg px-2 text-[13px] text-text outline-none focus:border-accent";
const monoInput = `${inputClass} font-mono`;
const TEST_REPLY_UNITS = 120;

type Busy = null | "save" | "test";

/** The AI settings: provider, model and key, the approval mode and the local MCP endpoint. */
export function AiSettingsDialog({ onClose, onSaved }: { onClose: () => void; onSaved?: (view: SettingsView) => void }) {
  const t = useTranslator(aiSettingsDictionary);
  const common = useTranslator(commonDictionary);
  const [view, setView] = useState<SettingsView | null>(null);
  const [form, setForm] = useState<SettingsInput | null>(null);
  const [keyText, setKeyText] = useState("");
  const [busy, setBusy] = useState<Busy>(null);
  const [testResult, setTestResult] = useState<{ text: LiveText; ok: boolean } | null>(null);
  const [showToken, setShowToken] = useState(false);

  // Each opening starts afresh; the endpoint's status follows "mcp-status" while open.
  useEffect(() => {
    let gone = false;
    let unlisten: (() => Promise<void>) | null = null;
    aiClient
      .settings<SettingsView>()
      .then((v) => {
        if (gone) return;
        setView(v);
        setForm(formFromView(v));
      })
      .catch((e) => showToast("error", () => errorText(e)));
    aiClient
      .onMcpStatus<McpView>((mcp) => setView((v) => (v ? { ...v, mcp } : v)))
      .then((u) => (gone ? void u() : (unlisten = u)))
      .catch(() => {});
    return () => {
      gone = true;
      if (unlisten) void unlisten();
    };
  }, []);

  if (!view || !form) return null;
  const edit = (patch: Partial<SettingsInput>) => setForm({ ...form, ...patch });
  const provider = form.provider;
  const keySaved = provider !== "ollama" && view.keysSaved[provider];

  const save = async () => {
    setBusy("save");
    try {
      let next = await aiClient.saveSettings<SettingsView>(form);
      const typed = keyText.trim() !== "";
      if (typed && needsKey(provider)) await withVault(() => aiClient.setKey(provider, keyText));
      if (typed) next = await aiClient.settings<SettingsView>();
      setView(next);
      setKeyText("");
      onSaved?.(next);
      showToast("success", () => text("aiSettings.saved"));
    } catch (e) {
      showToast("error", () => errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const test = async () => {
    setBusy("test");
    setTestResult(null);
    try {
      const reply = await withVault(() => aiClient.test(form, keyText === "" ? undefined : keyText));
      setTestResult({ ok: true, text: () => text("aiSettings.testReply", { text: String(reply).slice(0, TEST_REPLY_UNITS) }) });
    } catch (e) {
      setTestResult({ ok: false, text: () => errorText(e) });
    } finally {
      setBusy(null);
    }
  };

  const removeKey = async () => {
    const ok = await requestConfirm({
      title: t("aiSettings.removeKeyTitle"),
      message: t("aiSettings.removeKeyMessage", { provider }),
      confirmText: common("common.remove"),
      danger: true,
    });
    if (!ok) return;
    try {
      setView(await withVault(() => aiClient.setKey<SettingsView>(provider)));
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };

  const newToken = async () => {
    const ok = await requestConfirm({
      title: t("aiSettings.regenTitle"),
      message: t("aiSettings.regenMessage"),
      confirmText: t("aiSettings.regenConfirm"),
    });
    if (!ok) return;
    try {
      setView(await aiClient.regenerateToken<SettingsView>());
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };

  const copy = async (text: string) => {
    try {
      await copyText(text);
      showToast("info", () => commonText("common.copied"));
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };

  // The token is shown masked; only the copied text holds it whole.
  const real = snippets(form.mcpPort, view.mcp.token);
  const shown = snippets(form.mcpPort, MASK);
  const providerLabels: Record<ProviderKind, string> = {
    anthropic: "Anthropic",
    openai: "OpenAI",
    ollama: t("aiSettings.ollamaLocal"),
  };

  return (
    <Dialog
      title={t("aiSettings.title")}
      onClose={onClose}
      width={720}
      testId="ai-settings"
      footer={
        <>
          <Button onClick={onClose}>{common("common.close")}</Button>
          <Button variant="primary" loading={busy === "save"} disabled={busy !== null} onClick={save} data-testid="ai-save">
            {common("common.save")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-5">
        <Section title={t("aiSettings.model")}>
          <SegmentedControl
            value={provider}
            options={(["anthropic", "openai", "ollama"] as const).map((p) => ({ value: p, label: providerLabels[p] }))}
            onChange={(p) => {
              edit({ provider: p });
              setTestResult(null);
            }}
          />
          <div className="grid grid-cols-2 gap-3">
            <Field label={t("aiSettings.modelField")}>
              <input
                className={monoInput}
                list="ai-model-presets"
                value={form.models[provider]}
                onChange={(e) => edit({ models: { ...form.models, [provider]: e.target.value } })}
                data-testid="ai-model"
              />
              <datalist id="ai-model-presets">
                {MODEL_PRESETS[provider].map((m) => (
                  <option key={m} value={m} />
                ))}
              </datalist>
            </Field>
            {provider !== "anthropic" && (
              <Field label={t("aiSettings.baseUrl")}>
                <input
                  className={monoInput}
                  value={provider === "openai" ? form.openaiBaseUrl : form.ollamaBaseUrl}
                  onChange={(e) =>
                    edit(provider === "openai" ? { openaiBaseUrl: e.target.value } : { ollamaBaseUrl: e.target.value })
                  }
                  data-testid="ai-base-url"
                />
              </Field>
            )}
          </div>
          {needsKey(provider) && (
            <Field label={t("aiSettings.apiKey")} hint={t("aiSettings.apiKeyHint")}>
              <div className="flex items-center gap-2">
                <input
                  type="password"
                  autoComplete="off"
                  className={inputClass}
                  placeholder={keySaved ? t("aiSettings.keySavedPlaceholder") : t("aiSettings.keyPlaceholder")}
                  value={keyText}
                  onChange={(e) => setKeyText(e.target.value)}
                  data-testid="ai-key"
                />
                {keySaved && (
                  <>
                    <span className="shrink-0 whitespace-nowrap" data-testid="ai-key-saved">
                      <Badge tone="accent">{t("aiSettings.keySaved")}</Badge>
                    </span>
                    <Button size="sm" variant="ghost" onClick={removeKey}>
                      {common("common.remove")}
                    </Button>
                  </>
                )}
              </div>
            </Field>
          )}
          <div className="flex items-center gap-3">
            <Button size="sm" loading={busy === "test"} disabled={busy !== null} onClick={test}>
              {t("aiSettings.test")}
            </Button>
            {testResult && (
              <span className={testResult.ok ? "text-accent" : "text-danger"} data-testid="ai-test-result">
                {liveText(testResult.text)}
              </span>
            )}
          </div>
        </Section>

        <Section title={t("aiSettings.approval")}>
          <select
            className={inputClass}
            value={form.approval}
            onChange={(e) => edit({ approval: e.target.value as SettingsInput["approval"] })}
            data-testid="ai-approval"
          >
            {APPROVAL_MODES.map((m) => (
              <option key={m} value={m}>
                {t(`aiSettings.approval.${m}`)}
              </option>
            ))}
          </select>
          <p className="m-0 text-[12px] text-muted">{t("aiSettings.approvalHint")}</p>
        </Section>

        <Section
          title={
            <span className="flex items-center gap-2">
              {t("aiSettings.mcpServer")}
              <span data-testid="mcp-status">
                {view.mcp.running ? (
                  <Badge tone="accent">{t("aiSettings.mcpRunning", { port: view.mcp.port })}</Badge>
                ) : view.mcp.error ? (
                  <Badge tone="danger">{t("aiSettings.mcpFailed")}</Badge>
                ) : (
                  <Badge>{t("aiSettings.mcpStopped")}</Badge>
                )}
              </span>
            </span>
          }
        >
          <p className="m-0 text-[12px] text-muted">{t("aiSettings.mcpHint")}</p>
          <div className="flex items-end gap-4">
            <Checkbox checked={form.mcpEnabled} onChange={(v) => edit({ mcpEnabled: v })} label={t("aiSettings.mcpEnable")} />
            <div className="w-28">
              <Field label={t("aiSettings.port")}>
                <input
                  className={monoInput}
                  inputMode="numeric"
                  value={String(form.mcpPort)}
                  onChange={(e) => edit({ mcpPort: portFromText(e.target.value) })}
                  data-testid="mcp-port"
                />
              </Field>
            </div>
          </div>
          <ErrorBox error={view.mcp.error ? errorText(view.mcp.error) : null} />
          <Field label="Token (Authorization: Bearer)">
            <div className="flex items-center gap-2">
              <input
                readOnly
                type={showToken ? "text" : "password"}
                className={monoInput}
                value={view.mcp.token}
                data-testid="mcp-token"
              />
              <Button size="sm" variant="ghost" onClick={() => setShowToken(!showToken)}>
                {showToken ? t("aiSettings.hide") : t("aiSettings.show")}
              </Button>
              <Button size="sm" variant="ghost" onClick={() => copy(view.mcp.token)}>
                {common("common.copy")}
              </Button>
              <Button size="sm" variant="ghost" onClick={newToken}>
                {t("aiSettings.newToken")}
              </Button>
            </div>
          </Field>
          <Snippet label="Claude Code" shown={shown.claude} onCopy={() => copy(real.claude)} copyLabel={common("common.copy")} />
          <Snippet label={t("aiSettings.jsonConfig")} shown={shown.json} onCopy={() => copy(real.json)} copyLabel={common("common.copy")} />
        </Section>
      </div>
    </Dialog>
  );
}

function Section({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h3 className="m-0 text-[13px] font-semibold">{title}</h3>
      {children}
    </section>
  );
}

function Snippet({ label, shown, onCopy, copyLabel }: { label: string; shown: string; onCopy: () => void; copyLabel: string }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <span className="text-[12px] font-medium text-muted">{label}</span>
        <Button size="sm" variant="ghost" onClick={onCopy}>
          {copyLabel}
        </Button>
      </div>
      <pre className="selectable m-0 max-h-64 overflow-auto whitespace-pre-wrap [overflow-wrap:anywhere] rounded border border-border bg-bg p-2 font-mono text-[12px]">
        {shown}
      </pre>
    </div>
  );
}
