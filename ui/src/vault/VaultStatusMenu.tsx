import { useEffect, useRef, useState } from "react";
import { KeyRound, Lock, LockOpen, ShieldOff } from "lucide-react";
import { useVaultPrompt, vaultApi, type VaultPromptMode } from "../frame/client";
import { ContextMenu, type ContextMenuItem } from "../frame/kit";
import { makeTranslator, useTranslator } from "../frame/i18n";
import { errorText, showToast } from "../frame/store";
import { statusButtonBase } from "../frame/layout/statusButton";
import { vaultDictionary } from "./vaultDictionary";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(vaultDictionary);

const ITEM_HEIGHT = 36;

/** The vault's state in the status bar; its menu offers what that state allows. */
export function VaultStatusMenu() {
  const status = useVaultPrompt((s) => s.status);
  const refresh = useVaultPrompt((s) => s.refresh);
  const t = useTranslator(vaultDictionary);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  if (!status) return null;

  const ask = (mode: VaultPromptMode) => () => void useVaultPrompt.getState().ask(mode);
  const lock = async () => {
    try {
      useVaultPrompt.getState().setInfo(await vaultApi.lock());
      showToast("info", () => text("vault.locked"));
    } catch (e) {
      // The vault is locked before the desktop keyring is asked to forget its key: only that may
      // have failed, and the key may still be there.
      void refresh();
      showToast("error", () => errorText(e));
    }
  };

  const items: ContextMenuItem[] =
    status === "missing"
      ? [
          { label: t("vault.menu.create"), icon: <KeyRound size={13} />, onClick: ask("create") },
          { label: t("vault.menu.restore"), icon: <LockOpen size={13} />, onClick: ask("restore") },
        ]
      : status === "locked"
        ? [{ label: t("vault.menu.unlock"), icon: <LockOpen size={13} />, onClick: ask("unlock") }]
        : [
            { label: t("vault.menu.lock"), icon: <Lock size={13} />, onClick: () => void lock() },
            { label: t("vault.menu.change"), icon: <KeyRound size={13} />, separator: true, onClick: ask("change") },
            { label: t("vault.menu.backup"), icon: <KeyRound size={13} />, onClick: ask("backup") },
            { label: t("vault.menu.restore"), icon: <LockOpen size={13} />, onClick: ask("restore") },
          ];

  const look =
    status === "unlocked"
      ? { icon: <LockOpen size={11} />, color: "text-accent" }
      : status === "locked"
        ? { icon: <Lock size={11} />, color: "text-warn" }
        : { icon: <ShieldOff size={11} />, color: "text-muted" };
  const title = t(`vault.status.${status}`);

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        title={title}
        aria-label={title}
        aria-haspopup="menu"
        data-testid="vault-status"
        data-status={status}
        className={`${statusButtonBase} ${look.color}`}
        onClick={() => {
          const r = buttonRef.current!.getBoundingClientRect();
          setMenu({ x: r.left, y: r.top - 8 - ITEM_HEIGHT * items.length });
        }}
      >
        {look.icon}
      </button>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={items} onClose={() => setMenu(null)} />}
    </>
  );
}
