import { useEffect, useRef, useState } from "react";
import { Eye, EyeOff, Plug, Plus, Zap } from "lucide-react";
import { Button, Checkbox, ErrorBox, Field, IconButton, SegmentedControl, useFocusKept } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { isComposing } from "../frame/kit/focus";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { useAppStore } from "../frame/store";
import { navigationDictionary } from "../frame/i18n/navigationDictionary";
import { vaultDictionary } from "../vault/vaultDictionary";
import { hasPassword, hasSecret, hidePassword } from "./connectionString";
import { useConnectionStore } from "./connectionStore";
import { FieldsForm } from "./FieldsForm";
import { inputClass, PALETTE } from "./palette";
import { SavedRow } from "./SavedRow";
import { useSavedListVersion } from "./savedListSignal";

export type { SavedConnection } from "./connectionStore";

/** The start page: saved connections on the left, one connection's form on the right. */
export function ConnectionScreen() {
  const t = useTranslator(navigationDictionary);
  const tc = useTranslator(commonDictionary);
  const tv = useTranslator(vaultDictionary);
  const hasOpen = useAppStore((s) => s.connections.length > 0);
  const { list, form, action, openingId, error, showPassword } = useConnectionStore();
  const store = useConnectionStore.getState();
  const [mode, setMode] = useState<"uri" | "fields">("uri");
  const [uriFocused, setUriFocused] = useState(false);
  // A removed saved connection takes its focused row away.
  const savedList = useRef<HTMLDivElement>(null);
  useFocusKept(savedList, '[data-testid="saved-row"]', '[data-testid="saved-edit"]');

  const listVersion = useSavedListVersion((s) => s.version);
  useEffect(() => {
    void useConnectionStore.getState().loadList();
  }, [listVersion]);

  const set = store.patchForm;
  const run = (which: "test" | "save" | "connect") => void store.run(which);
  const keepHint = !!form.id && form.keepPassword && !hasPassword(form.uri);
  // A password in the string (or an option's) is shown only while the string is being edited or
  // on request.
  const uriMasked = !showPassword && !uriFocused && hasSecret(form.uri);

  return (
    <div className="flex min-h-0 flex-1" data-testid="connection-screen">
      <aside className="flex w-80 shrink-0 flex-col border-r border-border bg-panel">
        <div className="flex items-center justify-between px-3 py-2">
          <span className="text-[11px] font-semibold uppercase tracking-wide text-muted">{t("connect.savedList")}</span>
          <Button
            variant="ghost"
            size="sm"
            icon={<Plus size={14} />}
            data-testid="connect-new"
            onClick={store.newForm}
          >
            {t("connect.new")}
          </Button>
        </div>
        <div ref={savedList} className="min-h-0 flex-1 overflow-auto px-2 pb-2" data-testid="saved-list">
          {list.length === 0 && <p className="px-2 py-3 text-[12px] text-muted">{t("connect.noSaved")}</p>}
          {list.map((entry) => (
            <SavedRow
              key={entry.id}
              entry={entry}
              active={form.id === entry.id}
              opening={openingId === entry.id}
              t={t}
              tc={tc}
              onOpen={() => void store.openSaved(entry)}
              onEdit={() => void store.editSaved(entry)}
              onDelete={() => void store.deleteSaved(entry)}
              onFavorite={() => void store.toggleFavorite(entry)}
            />
          ))}
        </div>
      </aside>

      <div className="min-h-0 flex-1 overflow-auto">
        <div className="mx-auto flex max-w-3xl flex-col gap-4 p-6">
          <header className="flex items-start gap-3">
            <span className="flex h-9 w-9 items-center justify-center rounded-md bg-accent/15 text-accent">
              <Zap size={18} />
            </span>
            <div className="min-w-0 flex-1">
              <h1 className="m-0 text-[16px] font-semibold" data-testid="connect-title">
                {t(form.id ? "connect.editTitle" : "connect.newTitle")}
              </h1>
              <p className="m-0 text-[12px] text-muted">{t("connect.subtitle")}</p>
            </div>
            {hasOpen && (
              <Button variant="ghost" onClick={() => useAppStore.getState().setShowConnect(false)} data-testid="connect-back">
                {tc("common.back")}
              </Button>
            )}
          </header>

          <div className="flex flex-wrap items-end gap-4">
            <div className="min-w-60 flex-1">
              <Field label={t("connect.name")}>
                <input
                  className={inputClass}
                  name="name"
                  placeholder={t("connect.namePlaceholder")}
                  value={form.name}
                  onChange={(e) => set({ name: e.target.value })}
                />
              </Field>
            </div>
            <div className="flex flex-col gap-1">
              <span className="text-[12px] font-medium text-muted">{t("connect.color")}</span>
              <div className="flex h-8 items-center gap-2" role="group" aria-label={t("connect.color")}>
                {PALETTE.map((c) => (
                  <button
                    key={c}
                    type="button"
                    title={c}
                    aria-label={c}
                    aria-pressed={form.color === c}
                    className={cx("h-5 w-5 rounded-full border-2", form.color === c ? "border-white" : "border-transparent")}
                    style={{ background: c }}
                    onClick={() => set({ color: form.color === c ? null : c })}
                  />
                ))}
              </div>
            </div>
          </div>

          <div className="flex items-center justify-between gap-2">
            <SegmentedControl
              value={mode}
              onChange={setMode}
              options={[
                { value: "uri", label: t("connect.modeUri") },
                { value: "fields", label: t("connect.modeFields") },
              ]}
            />
            <Checkbox checked={form.favorite} onChange={(v) => set({ favorite: v })} label={t("connect.favoriteLabel")} />
          </div>

          {mode === "uri" ? (
            <Field
              label={t("connect.uri")}
              hint={
                keepHint ? (
                  <span data-testid="keep-hint">
                    {tv("vault.form.keep")}{" "}
                    <button
                      type="button"
                      className="text-accent hover:underline"
                      data-testid="reveal-password"
                      onClick={(e) => {
                        e.preventDefault();
                        void store.reveal();
                      }}
                    >
                      {tv("vault.form.reveal")}
                    </button>
                  </span>
                ) : (
                  t("connect.uriHint")
                )
              }
            >
              <span className="relative flex">
                <textarea
                  name="uri"
                  data-testid="connect-uri"
                  data-masked={uriMasked || undefined}
                  rows={6}
                  spellCheck={false}
                  autoCapitalize="off"
                  autoCorrect="off"
                  className="w-full resize-none rounded border border-border bg-bg p-2 pr-9 font-mono text-[12.5px] text-text outline-none focus:border-accent"
                  value={uriMasked ? hidePassword(form.uri) : form.uri}
                  onFocus={() => setUriFocused(true)}
                  onBlur={() => setUriFocused(false)}
                  onChange={(e) => {
                    // The masked text is never taken for the string: it would replace the password.
                    if (!uriMasked) set({ uri: e.target.value });
                  }}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !isComposing(e)) {
                      e.preventDefault();
                      run("connect");
                    }
                  }}
                />
                {hasSecret(form.uri) && (
                  <IconButton
                    className="absolute right-2 top-2"
                    data-testid="uri-password-toggle"
                    title={t(showPassword ? "connect.hidePassword" : "connect.showPassword")}
                    onClick={(e) => {
                      e.preventDefault();
                      store.setShowPassword(!showPassword);
                    }}
                  >
                    {showPassword ? <EyeOff size={13} /> : <Eye size={13} />}
                  </IconButton>
                )}
              </span>
            </Field>
          ) : (
            <FieldsForm
              uri={form.uri}
              t={t}
              showPassword={showPassword}
              onTogglePassword={() => store.setShowPassword(!showPassword)}
              onChange={(uri) => set({ uri })}
            />
          )}

          <ErrorBox error={error} />

          <div className="flex items-center gap-2 border-t border-border pt-4">
            <Button loading={action === "test"} disabled={!!action} onClick={() => run("test")} data-testid="connect-test">
              {t("connect.test")}
            </Button>
            <Button loading={action === "save"} disabled={!!action} onClick={() => run("save")} data-testid="connect-save">
              {tc("common.save")}
            </Button>
            <span className="flex-1" />
            <Button
              variant="primary"
              icon={<Plug size={14} />}
              loading={action === "connect"}
              disabled={!!action}
              onClick={() => run("connect")}
              data-testid="connect-submit"
            >
              {t(form.id ? "connect.saveAndConnect" : "connect.connect")}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}

