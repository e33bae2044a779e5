import { useEffect, useRef, useState, type FormEvent, type Ref } from "react";
import { platform, useVaultPrompt, vaultApi, type VaultInfo, type VaultPromptMode } from "../frame/client";
import { Button, Checkbox, Dialog, ErrorBox, Field } from "../frame/kit";
import { commonDictionary, makeTranslator, type Translator, useTranslator } from "../frame/i18n";
import { isAppError } from "../frame/errors";
import { errorText, showToast } from "../frame/store";
import { useSavedListVersion } from "../connections/savedListSignal";
import { vaultDictionary } from "./vaultDictionary";

// Texts kept for later (toasts, errors) are worded when shown, in the language current then.
const text = makeTranslator(vaultDictionary);

export const MIN_PASSWORD = 8;
const FOCUS_DELAY_MS = 30;
const BACKUP_NAME = "orvendix.qnvault";

interface RestoreResult {
  connections: number;
  vault: VaultInfo & { migrated?: number };
}

// Off by default: the vault key goes to the desktop keyring only when the user asks for it.
// The choice lasts while the window lives.
let rememberChoice = false;

const inputClass =
  "h-8 rounded border border-border bg-bg px-2 text-[13px] text-text outline-none focus:border-accent";

function afterOpen(info: VaultInfo) {
  useVaultPrompt.getState().setInfo(info);
  const migrated = Number(info.migrated ?? 0);
  if (migrated > 0) showToast("success", () => text("vault.migrated", { n: migrated }));
}

function backupFilters(t: Translator) {
  return [{ name: t("vault.filterName"), extensions: ["qnvault"] }];
}

/** Runs the mode's command; false when the user backed out of the file dialog. */
async function runMode(mode: VaultPromptMode, pw: { password: string; current: string; remember: boolean }, t: Translator) {
  switch (mode) {
    case "create":
      afterOpen(await vaultApi.create(pw.password, pw.remember));
      return true;
    case "unlock":
      afterOpen(await vaultApi.unlock(pw.password, pw.remember));
      return true;
    case "authorize":
      useVaultPrompt.getState().setInfo(await vaultApi.authorize(pw.password));
      return true;
    case "change":
      useVaultPrompt.getState().setInfo(await vaultApi.changePassword(pw.current, pw.password));
      showToast("success", () => text("vault.changed"));
      return true;
    case "backup": {
      const path = await platform.saveDialog({ defaultPath: BACKUP_NAME, filters: backupFilters(t) });
      if (!path) return false;
      const n = await vaultApi.backup(pw.password, path);
      showToast("success", () => text("vault.backupDone", { n }));
      return true;
    }
    case "restore": {
      const picked = await platform.openDialog({ multiple: false, filters: backupFilters(t) });
      const path = Array.isArray(picked) ? (picked.length === 1 ? picked[0] : null) : picked;
      if (!path) return false;
      const res = await vaultApi.restore<RestoreResult>(pw.password, path, pw.remember);
      afterOpen(res.vault);
      useSavedListVersion.getState().bump();
      showToast("success", () => text("vault.restoreDone", { n: res.connections }));
      return true;
    }
  }
}

/** Creating, unlocking or adopting a backup opens the vault and then has the desktop keyring keep
 * or forget its key. When only that last step failed (no Secret Service, say), the vault is open
 * all the same: the dialog's work is done and the failure is told in a toast. */
async function openedDespiteKeyring(mode: VaultPromptMode, err: unknown): Promise<boolean> {
  if (!isAppError(err) || err.code !== "keyring" || !(mode === "create" || mode === "unlock" || mode === "restore"))
    return false;
  await useVaultPrompt.getState().refresh();
  if (useVaultPrompt.getState().status !== "unlocked") return false;
  showToast("error", () => errorText(err));
  if (mode === "restore") useSavedListVersion.getState().bump();
  return true;
}

function PasswordField(props: {
  label: string;
  name: string;
  autoComplete: string;
  value: string;
  onChange: (v: string) => void;
  inputRef?: Ref<HTMLInputElement>;
}) {
  return (
    <Field label={props.label}>
      <input
        ref={props.inputRef}
        type="password"
        name={props.name}
        autoComplete={props.autoComplete}
        className={inputClass}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </Field>
  );
}

export function VaultDialog() {
  const request = useVaultPrompt((s) => s.request);
  const finish = useVaultPrompt((s) => s.finish);
  const t = useTranslator(vaultDictionary);
  const tc = useTranslator(commonDictionary);
  const [password, setPassword] = useState("");
  const [current, setCurrent] = useState("");
  const [confirm, setConfirm] = useState("");
  const [remember, setRemember] = useState(rememberChoice);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const firstRef = useRef<HTMLInputElement>(null);
  const mode = request?.mode;

  useEffect(() => {
    if (!request) return;
    setPassword("");
    setCurrent("");
    setConfirm("");
    setError(null);
    setBusy(false);
    const timer = setTimeout(() => firstRef.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [request]);

  if (!request || !mode) return null;

  const setRememberChoice = (v: boolean) => {
    rememberChoice = v;
    setRemember(v);
  };
  const isNew = mode === "create" || mode === "change";
  const canSubmit = password !== "" && (mode !== "change" || current !== "") && !busy;

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!canSubmit) return;
    setError(null);
    if (isNew && password.length < MIN_PASSWORD) {
      // The outer function is React's updater: the state keeps a text worded when shown.
      setError(() => () => text("vault.tooShort", { n: MIN_PASSWORD }));
      return;
    }
    if (isNew && confirm !== password) {
      setError(() => () => text("vault.mismatch"));
      return;
    }
    setBusy(true);
    const mine = request;
    try {
      const done = await runMode(mode, { password, current, remember }, t);
      // A newer request replaced this one while the command ran: leave the new one alone.
      if (useVaultPrompt.getState().request !== mine) return;
      if (done) finish(true);
      else setBusy(false);
    } catch (err) {
      if (useVaultPrompt.getState().request !== mine) return;
      const opened = await openedDespiteKeyring(mode, err);
      if (useVaultPrompt.getState().request !== mine) return;
      if (opened) {
        finish(true);
        return;
      }
      setError(err);
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t(`vault.${mode}.title`)}
      width={460}
      testId="vault-dialog"
      onClose={() => finish(false)}
      footer={
        <>
          <Button onClick={() => finish(false)}>{tc("common.cancel")}</Button>
          <Button variant="primary" loading={busy} disabled={!canSubmit} onClick={() => void submit()} data-testid="vault-submit">
            {t(`vault.${mode}.action`)}
          </Button>
        </>
      }
    >
      <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)} data-mode={mode}>
        <p className="m-0 text-[12px] text-muted">{t(`vault.${mode}.hint`)}</p>
        {mode === "change" && (
          <PasswordField
            label={t("vault.currentPassword")}
            name="current"
            autoComplete="current-password"
            inputRef={firstRef}
            value={current}
            onChange={setCurrent}
          />
        )}
        <PasswordField
          label={t(mode === "change" ? "vault.newPassword" : "vault.password")}
          name="password"
          autoComplete={isNew ? "new-password" : "current-password"}
          inputRef={mode === "change" ? undefined : firstRef}
          value={password}
          onChange={setPassword}
        />
        {isNew && (
          <PasswordField
            label={t("vault.confirmPassword")}
            name="confirm"
            autoComplete="new-password"
            value={confirm}
            onChange={setConfirm}
          />
        )}
        {(mode === "create" || mode === "unlock" || mode === "restore") && (
          <Checkbox checked={remember} onChange={setRememberChoice} label={t("vault.remember")} />
        )}
        <ErrorBox error={error} />
        <button type="submit" hidden tabIndex={-1} aria-hidden="true" />
      </form>
    </Dialog>
  );
}
