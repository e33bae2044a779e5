import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "./library";
import { useVaultPrompt, type VaultPromptMode } from "../frame/client";
import { liveText, setLanguage } from "../frame/i18n";
import { useAppStore } from "../frame/store";
import { VaultDialog } from "../vault/VaultDialog";
import { VaultStatusMenu } from "../vault/VaultStatusMenu";
import { FakeBackend } from "./fakeBackend";

const appInitial = useAppStore.getState();
const vaultInitial = useVaultPrompt.getState();
let backend: FakeBackend;

beforeEach(() => {
  useAppStore.setState(appInitial, true);
  useVaultPrompt.setState(vaultInitial, true);
  backend = new FakeBackend();
});
afterEach(() => {
  cleanup();
  backend.dispose();
  setLanguage("en");
});

const err = (code: string, params: Record<string, string> = {}) => ({ code, params });
const toasts = () => useAppStore.getState().toasts.map((t) => `${t.kind}: ${liveText(t.message)}`);

function ask(mode: VaultPromptMode) {
  let answer!: Promise<boolean>;
  act(() => {
    answer = useVaultPrompt.getState().ask(mode);
  });
  return answer;
}

const field = (name: string) => screen.getByRole("dialog").querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const submit = () => fireEvent.click(screen.getByTestId("vault-submit"));

describe("vault dialog", () => {
  it("create checks length in UTF-16 units and the confirmation before calling; remember starts unticked", async () => {
    render(<VaultDialog />);
    backend.on("vault_create", () => ({ status: "unlocked", authorized: false, migrated: 2 }));
    const answer = ask("create");
    expect(screen.getByText("Create vault", { selector: "h2" })).toBeInTheDocument();
    await waitFor(() => expect(field("password")).toHaveFocus());
    expect(screen.getByRole("checkbox")).not.toBeChecked();

    type("password", "1234567");
    type("confirm", "1234567");
    submit();
    expect(screen.getByRole("alert")).toHaveTextContent("Use at least 8 characters");
    type("password", "12345678");
    submit();
    expect(screen.getByRole("alert")).toHaveTextContent("Passwords do not match");
    expect(backend.callsOf("vault_create")).toHaveLength(0);

    // Four characters outside the BMP are eight units: the dialog lets the back end judge.
    type("password", "𝄞𝄞𝄞𝄞");
    type("confirm", "𝄞𝄞𝄞𝄞");
    fireEvent.submit(field("confirm").form!);
    await expect(answer).resolves.toBe(true);
    expect(backend.callsOf("vault_create")[0].args).toEqual({ password: "𝄞𝄞𝄞𝄞", remember: false });
    expect(useVaultPrompt.getState().status).toBe("unlocked");
    expect(toasts()).toContain("success: 2 passwords moved from the desktop keyring into the Orvendix vault");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a refused password keeps what was typed, stays open and may be retried; remember carries over", async () => {
    render(<VaultDialog />);
    let tries = 0;
    backend.on("vault_unlock", () => {
      if (++tries === 1) throw err("vault.wrongPassword");
      return { status: "unlocked", migrated: 1 };
    });
    const answer = ask("unlock");
    fireEvent.click(screen.getByRole("checkbox"));
    type("password", "wrong one");
    submit();
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Wrong vault password"));
    expect(field("password").value).toBe("wrong one");
    expect(screen.getByTestId("vault-submit")).toBeEnabled();
    type("password", "right one");
    submit();
    await expect(answer).resolves.toBe(true);
    expect(backend.callsOf("vault_unlock").map((c) => c.args)).toEqual([
      { password: "wrong one", remember: true },
      { password: "right one", remember: true },
    ]);
    expect(toasts()).toContain("success: 1 password moved from the desktop keyring into the Orvendix vault");

    // The next request starts with empty fields but the same remember choice.
    void ask("restore");
    expect(field("password").value).toBe("");
    expect(screen.getByRole("checkbox")).toBeChecked();
  });

  it("shows the back end's refusal in the user's language", async () => {
    setLanguage("es");
    render(<VaultDialog />);
    backend.on("vault_change_password", () => {
      throw err("vault.passwordTooShort", { n: "8" });
    });
    void ask("change");
    expect(screen.getByTestId("vault-submit")).toBeDisabled();
    await waitFor(() => expect(field("current")).toHaveFocus());
    type("current", "old password");
    type("password", "𝄞𝄞𝄞𝄞");
    type("confirm", "𝄞𝄞𝄞𝄞");
    submit();
    await waitFor(() =>
      expect(screen.getByRole("alert")).toHaveTextContent("La contraseña de la bóveda debe tener al menos 8 caracteres"),
    );
    expect(backend.callsOf("vault_change_password")[0].args).toEqual({ current: "old password", new: "𝄞𝄞𝄞𝄞" });
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("backup: a cancelled file dialog leaves it open and idle; a chosen file is written", async () => {
    render(<VaultDialog />);
    let path: string | null = null;
    backend.on("plugin:dialog|save", () => path);
    backend.on("vault_backup", () => 1);
    const answer = ask("backup");
    type("password", "vault password");
    submit();
    await waitFor(() => expect(backend.callsOf("plugin:dialog|save")).toHaveLength(1));
    await waitFor(() => expect(screen.getByTestId("vault-submit")).toBeEnabled());
    expect(backend.callsOf("plugin:dialog|save")[0].args).toEqual({
      defaultPath: "orvendix.qnvault",
      filters: [{ name: "Orvendix backup", extensions: ["qnvault"] }],
    });
    expect(backend.callsOf("vault_backup")).toHaveLength(0);
    path = "/tmp/x.qnvault";
    submit();
    await expect(answer).resolves.toBe(true);
    expect(backend.callsOf("vault_backup")[0].args).toEqual({ password: "vault password", path: "/tmp/x.qnvault" });
    expect(toasts()).toEqual(["success: Backup saved with 1 connection"]);
  });

  it("restore takes one chosen file and reports what was merged", async () => {
    render(<VaultDialog />);
    backend.on("plugin:dialog|open", () => ["/a.qnvault", "/b.qnvault"]);
    backend.on("vault_restore", () => ({ connections: 3, vault: { status: "unlocked", migrated: 0 } }));
    const answer = ask("restore");
    const remember = (screen.getByRole("checkbox") as HTMLInputElement).checked;
    type("password", "pw");
    submit();
    await waitFor(() => expect(screen.getByTestId("vault-submit")).toBeEnabled());
    expect(backend.callsOf("vault_restore")).toHaveLength(0);
    backend.on("plugin:dialog|open", () => "/a.qnvault");
    submit();
    await expect(answer).resolves.toBe(true);
    expect(backend.callsOf("vault_restore")[0].args).toEqual({ password: "pw", path: "/a.qnvault", remember });
    expect(toasts()).toEqual(["success: 3 connections restored"]);
  });

  it("a vault opened whose key the desktop keyring could not forget is open: the dialog closes and tells it", async () => {
    render(<VaultDialog />);
    // The back end opens the vault, then fails to reach the keyring (no Secret Service).
    let status = "locked";
    backend.on("vault_status", () => ({ status }));
    backend.on("vault_unlock", () => {
      status = "unlocked";
      throw err("keyring");
    });
    const answer = ask("unlock");
    type("password", "vault password");
    submit();
    await expect(answer).resolves.toBe(true);
    expect(useVaultPrompt.getState().status).toBe("unlocked");
    expect(toasts()).toEqual(["error: Could not access the operating system's credential vault"]);
    expect(screen.queryByRole("dialog")).toBeNull();

    // A keyring failure that left the vault closed stays in the dialog.
    status = "missing";
    backend.on("vault_create", () => {
      throw err("keyring");
    });
    void ask("create");
    type("password", "vault password");
    type("confirm", "vault password");
    submit();
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("credential vault"));
    expect(useVaultPrompt.getState().status).toBe("missing");
  });

  it("cancel, Escape and a newer request answer false", async () => {
    render(<VaultDialog />);
    const first = ask("unlock");
    const second = ask("authorize");
    await expect(first).resolves.toBe(false);
    expect(screen.getByText("Confirm vault password", { selector: "h2" })).toBeInTheDocument();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await expect(second).resolves.toBe(false);
    const third = ask("create");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await expect(third).resolves.toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("vault indicator", () => {
  const openMenu = () => {
    fireEvent.click(screen.getByTestId("vault-status"));
    return within(screen.getByRole("menu")).getAllByRole("menuitem").map((b) => b.textContent);
  };

  it("shows nothing until a status arrives, then offers what the status allows", async () => {
    backend.on("vault_status", () => ({ status: "missing" }));
    render(<VaultStatusMenu />);
    expect(screen.queryByTestId("vault-status")).toBeNull();
    await waitFor(() => expect(screen.getByTestId("vault-status")).toHaveAttribute("title", "No vault"));
    expect(openMenu()).toEqual(["Create vault…", "Restore backup…"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Create vault…" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(useVaultPrompt.getState().request?.mode).toBe("create");

    act(() => useVaultPrompt.getState().setInfo({ status: "locked" }));
    expect(openMenu()).toEqual(["Unlock…"]);
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });

    act(() => useVaultPrompt.getState().setInfo({ status: "unlocked" }));
    expect(openMenu()).toEqual(["Lock and forget on this computer", "Change password…", "Backup…", "Restore backup…"]);
  });

  it("locks with an info toast; a lock whose key the keyring could not forget shows the locked vault and says so", async () => {
    let status = "unlocked";
    backend.on("vault_status", () => ({ status }));
    // The back end locks first, then fails to reach the keyring.
    backend.on("vault_lock", () => {
      status = "locked";
      throw err("keyring");
    });
    render(<VaultStatusMenu />);
    await waitFor(() => screen.getByTestId("vault-status"));
    openMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "Lock and forget on this computer" }));
    await waitFor(() => expect(screen.getByTestId("vault-status")).toHaveAttribute("data-status", "locked"));
    expect(toasts()).toEqual(["error: Could not access the operating system's credential vault"]);

    act(() => useVaultPrompt.getState().setInfo({ status: "unlocked" }));
    act(() => useAppStore.setState({ toasts: [] }));
    backend.on("vault_lock", () => ({ status: "locked" }));
    openMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "Lock and forget on this computer" }));
    await waitFor(() => expect(screen.getByTestId("vault-status")).toHaveAttribute("data-status", "locked"));
    expect(toasts()).toEqual(["info: Vault locked"]);
  });
});
