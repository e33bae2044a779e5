import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "./library";
import { useVaultPrompt } from "../frame/client";
import { liveText, setLanguage } from "../frame/i18n";
import { ConfirmDialog } from "../frame/kit";
import { useAppStore } from "../frame/store";
import { ConnectionScreen, type SavedConnection } from "../connections/ConnectionScreen";
import { takeUpOpenConnections, useConnectionStore } from "../connections/connectionStore";
import { VaultDialog } from "../vault/VaultDialog";
import { FakeBackend } from "./fakeBackend";

const appInitial = useAppStore.getState();
const vaultInitial = useVaultPrompt.getState();
const screenInitial = useConnectionStore.getState();
let backend: FakeBackend;

beforeEach(() => {
  useAppStore.setState(appInitial, true);
  useConnectionStore.setState(screenInitial, true);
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
const uriBox = () => screen.getByTestId("connect-uri") as HTMLTextAreaElement;
// Typing happens in the focused box, which shows the whole string; left alone, it hides the password.
function typeUri(value: string) {
  fireEvent.focus(uriBox());
  fireEvent.change(uriBox(), { target: { value } });
  fireEvent.blur(uriBox());
}
function realUri() {
  fireEvent.focus(uriBox());
  const value = uriBox().value;
  fireEvent.blur(uriBox());
  return value;
}
const server = { version: "7.0.2", topology: "replicaSet", hosts: ["a:1"], setName: "rs0" };

const entry = (p: Partial<SavedConnection>): SavedConnection => ({
  id: "s1",
  name: "Prod",
  uri: "mongodb://admin@db:27017",
  color: "#4cc3ff",
  favorite: false,
  lastUsed: null,
  ...p,
});

function mount(saved: SavedConnection[] = []) {
  let list = saved;
  backend.on("list_saved_connections", () => list);
  render(
    <>
      <ConnectionScreen />
      <VaultDialog />
      <ConfirmDialog />
    </>,
  );
  return { setList: (l: SavedConnection[]) => (list = l) };
}

describe("connection screen", () => {
  it("first start: empty list, a new form with the local default, no Back", async () => {
    mount();
    await waitFor(() => expect(screen.getByText("No saved connections yet.")).toBeInTheDocument());
    expect(screen.getByTestId("connect-title")).toHaveTextContent("New connection");
    expect(uriBox().value).toBe("mongodb://localhost:27017");
    expect(screen.queryByTestId("connect-back")).toBeNull();
    expect(screen.getByTestId("connect-submit")).toHaveTextContent("Connect");
  });

  it("the same saved list again changes nothing; a changed one replaces it", async () => {
    let list: SavedConnection[] = [];
    backend.on("list_saved_connections", () => list.map((e) => ({ ...e })));
    const load = () => useConnectionStore.getState().loadList();
    const before = useConnectionStore.getState().list;
    await load();
    expect(useConnectionStore.getState().list).toBe(before);
    list = [entry({})];
    await load();
    const one = useConnectionStore.getState().list;
    expect(one).toEqual([entry({})]);
    await load();
    expect(useConnectionStore.getState().list).toBe(one);
    list = [entry({ favorite: true })];
    await load();
    expect(useConnectionStore.getState().list).toEqual([entry({ favorite: true })]);
  });

  it("what was typed survives the screen being hidden and shown again", async () => {
    mount();
    fireEvent.change(screen.getByPlaceholderText("e.g. Production, Local..."), { target: { value: "Half typed" } });
    typeUri("mongodb://u:p@h/?w=1");
    cleanup();
    mount();
    expect(screen.getByPlaceholderText("e.g. Production, Local...")).toHaveValue("Half typed");
    expect(realUri()).toBe("mongodb://u:p@h/?w=1");
  });

  it("saving a string with a password stores it and shows the keep hint; a reveal needs the vault password", async () => {
    const ctl = mount();
    const saved = entry({ uri: "mongodb://admin@db:27017/?authSource=admin" });
    backend.on("save_connection", () => {
      ctl.setList([saved]);
      return saved;
    });
    fireEvent.change(screen.getByPlaceholderText("e.g. Production, Local..."), { target: { value: "Prod" } });
    typeUri("mongodb://admin:p%40ss@db:27017/?authSource=admin");
    fireEvent.click(screen.getByTestId("connect-save"));
    await waitFor(() => expect(screen.getByTestId("connect-title")).toHaveTextContent("Edit connection"));
    expect(backend.callsOf("save_connection")[0].args.input).toEqual({
      name: "Prod",
      uri: "mongodb://admin:p%40ss@db:27017/?authSource=admin",
      favorite: false,
      keepPassword: false,
    });
    expect(uriBox().value).toBe(saved.uri);
    expect(screen.getByTestId("keep-hint")).toHaveTextContent("Password stored in the vault");
    expect(toasts()).toContain("success: Connection saved");
    await waitFor(() => expect(screen.getAllByTestId("saved-row")).toHaveLength(1));

    // Refused authorisation: nothing changes and nothing is revealed.
    backend.on("vault_reveal_connection", () => "p%40ss");
    fireEvent.click(screen.getByTestId("reveal-password"));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await act(async () => {});
    expect(backend.callsOf("vault_reveal_connection")).toHaveLength(0);
    expect(uriBox().value).toBe(saved.uri);

    backend.on("vault_authorize", () => ({ status: "unlocked", authorized: true }));
    fireEvent.click(screen.getByTestId("reveal-password"));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(dialog.querySelector("input")!, { target: { value: "vault password" } });
    fireEvent.click(screen.getByTestId("vault-submit"));
    await waitFor(() => expect(uriBox().value).toBe("mongodb://admin:p%40ss@db:27017/?authSource=admin"));
    // Shown on request; hidden again with the eye button.
    fireEvent.click(screen.getByTestId("uri-password-toggle"));
    expect(uriBox().value).toBe("mongodb://admin:****@db:27017/?authSource=admin");
    expect(realUri()).toBe("mongodb://admin:p%40ss@db:27017/?authSource=admin");
    expect(screen.queryByTestId("keep-hint")).toBeNull();
  });

  it("hides the value of an option that carries a password as it hides the password", () => {
    mount();
    const typed = "mongodb://h:1/?tls=true&tlsCertificateKeyFilePassword=k3y";
    typeUri(typed);
    expect(uriBox().value).toBe("mongodb://h:1/?tls=true&tlsCertificateKeyFilePassword=****");
    expect(realUri()).toBe(typed);
    fireEvent.click(screen.getByTestId("uri-password-toggle"));
    expect(uriBox().value).toBe(typed);
  });

  it("a locked vault asks to unlock; after Cancel the error shows and the typed string stays", async () => {
    mount();
    backend.on("connect", () => {
      throw err("vault.locked");
    });
    const typed = "mongodb://u:secret@h:1/?tls=true";
    typeUri(typed);
    fireEvent.keyDown(uriBox(), { key: "Enter", ctrlKey: true });
    expect(await screen.findByText("Unlock vault", { selector: "h2" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("The vault is locked"));
    expect(uriBox().value).toBe("mongodb://u:****@h:1/?tls=true");
    // An edit of the masked text is never taken for the string.
    fireEvent.change(uriBox(), { target: { value: "mongodb://u:****@h:1/?tls=true&x=1" } });
    expect(realUri()).toBe(typed);
    expect(backend.callsOf("connect")).toHaveLength(1);
    expect(backend.callsOf("save_connection")).toHaveLength(0);
    expect(useAppStore.getState().connections).toEqual([]);
  });

  it("connect after unlocking runs once more and opens the connection", async () => {
    mount();
    let calls = 0;
    backend.on("connect", () => {
      if (++calls === 1) throw err("vault.locked");
      return { connId: "c1", name: "h:1", server };
    });
    backend.on("vault_unlock", () => ({ status: "unlocked" }));
    fireEvent.click(screen.getByRole("button", { name: "#ffc857" }));
    fireEvent.click(screen.getByTestId("connect-submit"));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(dialog.querySelector("input[name=password]")!, { target: { value: "vault password" } });
    fireEvent.click(screen.getByTestId("vault-submit"));
    await waitFor(() => expect(useAppStore.getState().connections).toHaveLength(1));
    expect(useAppStore.getState().connections[0]).toMatchObject({ connId: "c1", color: "#ffc857", savedId: undefined });
    expect(toasts()).toContain("success: Connected to h:1 (MongoDB 7.0.2)");
    expect(backend.callsOf("connect")[1].args).toEqual({ uri: "mongodb://localhost:27017", color: "#ffc857" });
  });

  it("errors show in the user's language and typing does not clear them", async () => {
    setLanguage("pt");
    mount();
    backend.on("test_connection", () => {
      throw err("mongo.auth");
    });
    typeUri("mongodb://u:wrong@h");
    fireEvent.click(screen.getByTestId("connect-test"));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Falha de autenticação"));
    typeUri("mongodb://u:wrong2@h");
    expect(screen.getByRole("alert")).toBeInTheDocument();
    expect(backend.callsOf("test_connection")[0].args).toEqual({ uri: "mongodb://u:wrong@h" });
    expect(realUri()).toBe("mongodb://u:wrong2@h");
    // The kept error is worded again when the language changes.
    act(() => setLanguage("en"));
    expect(screen.getByRole("alert")).toHaveTextContent("Authentication failed");
    act(() => setLanguage("pt"));

    backend.on("test_connection", () => server);
    fireEvent.click(screen.getByTestId("connect-test"));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(toasts()).toContain("success: Conexão OK — MongoDB 7.0.2 (replicaSet: rs0)");
  });

  it("the fields view rewrites the string and refuses an invalid one", async () => {
    mount();
    typeUri("mongodb://u:p@h/?appName=a%ZZ&TLS=false&w=");
    fireEvent.click(screen.getByRole("button", { name: "Fields" }));
    const fields = screen.getByTestId("connect-fields");
    const tls = within(fields).getByLabelText("TLS/SSL");
    expect(tls).not.toBeChecked();
    fireEvent.click(tls);
    fireEvent.click(screen.getByRole("button", { name: "Connection string" }));
    expect(realUri()).toBe("mongodb://u:p@h/?appName=a%25ZZ&tls=true");

    fireEvent.click(screen.getByRole("button", { name: "Fields" }));
    fireEvent.change(screen.getByTestId("connect-fields").querySelector("input[name=password]")!, { target: { value: "a@b:c" } });
    fireEvent.change(screen.getByTestId("connect-fields").querySelector("input[name=hosts]")!, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Connection string" }));
    expect(realUri()).toBe("mongodb://u:a%40b%3Ac@localhost:27017/?appName=a%25ZZ&tls=true");

    typeUri("postgres://h");
    fireEvent.click(screen.getByRole("button", { name: "Fields" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Invalid URI — fix it in the Connection string tab.");
  });

  it("a saved entry: edit, open, favourite and delete; failures are reported", async () => {
    const ctl = mount([entry({})]);
    const row = await screen.findByTestId("saved-row");
    expect(row).toHaveTextContent("mongodb://admin@db:27017");
    backend.on("get_saved_connection_uri", () => ({ uri: "mongodb://admin@db:27017", hasPassword: true }));
    fireEvent.click(within(row).getByText("Prod"));
    await waitFor(() => expect(screen.getByTestId("connect-submit")).toHaveTextContent("Save and connect"));
    expect(screen.getByTestId("keep-hint")).toBeInTheDocument();

    // Opening a saved entry that fails shows its error in the form.
    backend.on("connect_saved", () => {
      throw err("mongo.unreachable");
    });
    fireEvent.doubleClick(row);
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Could not reach the MongoDB server"));

    // The favourite toggle keeps the stored password; a failed save is not swallowed.
    backend.on("save_connection", () => {
      throw err("io");
    });
    fireEvent.click(within(row).getByRole("button", { name: "Add to favorites" }));
    await waitFor(() => expect(toasts()).toContain("error: File error"));
    expect(backend.callsOf("save_connection")[0].args.input).toEqual({
      id: "s1",
      name: "Prod",
      uri: "mongodb://admin@db:27017",
      color: "#4cc3ff",
      favorite: true,
      keepPassword: true,
    });

    // Delete asks first; a failure is reported and the list stays.
    backend.on("delete_saved_connection", () => {
      throw err("vault.decryptFailed");
    });
    fireEvent.click(within(row).getByRole("button", { name: "Remove" }));
    expect(await screen.findByText('Remove the saved connection "Prod"?')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("confirm-button"));
    await waitFor(() => expect(toasts()).toContain("error: Could not decrypt the vault (was the file changed?)"));
    expect(screen.getAllByTestId("saved-row")).toHaveLength(1);

    backend.on("delete_saved_connection", () => {
      ctl.setList([]);
      return null;
    });
    fireEvent.click(within(screen.getByTestId("saved-row")).getByRole("button", { name: "Remove" }));
    fireEvent.click(await screen.findByTestId("confirm-button"));
    await waitFor(() => expect(screen.getByText("No saved connections yet.")).toBeInTheDocument());
    expect(screen.getByTestId("connect-title")).toHaveTextContent("New connection");
  });

  it("removing a saved entry from the keyboard leaves the focus on the entry now in its place", async () => {
    const ctl = mount([entry({}), entry({ id: "s2", name: "Stage" })]);
    await waitFor(() => expect(screen.getAllByTestId("saved-row")).toHaveLength(2));
    backend.on("delete_saved_connection", () => {
      ctl.setList([entry({})]);
      return null;
    });
    const remove = within(screen.getAllByTestId("saved-row")[1]).getByRole("button", { name: "Remove" });
    act(() => remove.focus());
    fireEvent.click(remove);
    fireEvent.click(await screen.findByTestId("confirm-button"));
    await waitFor(() => expect(screen.getAllByTestId("saved-row")).toHaveLength(1));
    expect(document.activeElement).toBe(screen.getByTestId("saved-edit"));
  });

  it("save and connect sends the typed password to connect and only the saved id with it", async () => {
    mount([entry({})]);
    backend.on("get_saved_connection_uri", () => ({ uri: "mongodb://admin@db:27017", hasPassword: true }));
    backend.on("save_connection", (args) => ({ ...entry({}), uri: "mongodb://admin@db:27017", ...(args.input as object) }));
    backend.on("connect", () => ({ connId: "c9", name: "Prod", server }));
    fireEvent.click(within(await screen.findByTestId("saved-row")).getByText("Prod"));
    await waitFor(() => screen.getByTestId("keep-hint"));
    // With the password kept, a test names the entry so the back end fills the stored one in.
    backend.on("test_connection", () => server);
    fireEvent.click(screen.getByTestId("connect-test"));
    await waitFor(() => expect(backend.callsOf("test_connection")).toHaveLength(1));
    expect(backend.callsOf("test_connection")[0].args).toEqual({ uri: "mongodb://admin@db:27017", savedId: "s1" });
    await waitFor(() => expect(screen.getByTestId("connect-submit")).toBeEnabled());
    typeUri("mongodb://admin:n3w@db:27017");
    fireEvent.click(screen.getByTestId("connect-submit"));
    await waitFor(() => expect(useAppStore.getState().connections).toHaveLength(1));
    expect(backend.callsOf("connect")[0].args).toEqual({ uri: "mongodb://admin:n3w@db:27017", name: "Prod", savedId: "s1", color: "#4cc3ff" });
    expect(useAppStore.getState().connections[0]).toMatchObject({ savedId: "s1", color: "#4cc3ff" });
  });

  it("New pressed while a save is out keeps the blank form blank", async () => {
    mount();
    typeUri("mongodb://db:27017");
    fireEvent.change(screen.getByPlaceholderText("e.g. Production, Local..."), { target: { value: "Staging" } });
    fireEvent.click(screen.getByTestId("connect-save"));
    await waitFor(() => expect(backend.callsOf("save_connection")).toHaveLength(1));
    fireEvent.click(screen.getByTestId("connect-new"));
    await act(async () => {
      backend.reply(backend.callsOf("save_connection")[0].id, true, entry({ id: "s7", name: "Staging", uri: "mongodb://db:27017" }));
    });
    await waitFor(() => expect(screen.getByTestId("connect-save")).toBeEnabled());
    expect(screen.getByTestId("connect-title")).toHaveTextContent("New connection");
    expect(useConnectionStore.getState().form.id).toBeUndefined();
    expect(realUri()).toBe("mongodb://localhost:27017");
  });

  it("a saved entry whose user was taken out no longer claims a stored password", async () => {
    mount([entry({})]);
    backend.on("get_saved_connection_uri", () => ({ uri: "mongodb://admin@db:27017", hasPassword: true }));
    backend.on("save_connection", (args) => ({ ...entry({}), ...(args.input as object) }));
    fireEvent.click(within(await screen.findByTestId("saved-row")).getByText("Prod"));
    await waitFor(() => screen.getByTestId("keep-hint"));
    // The back end removes the password of a string without a user, even with keepPassword.
    typeUri("mongodb://db:27017/?appName=me@laptop");
    fireEvent.click(screen.getByTestId("connect-save"));
    await waitFor(() => expect(toasts()).toContain("success: Connection saved"));
    expect(useConnectionStore.getState().form.keepPassword).toBe(false);
    typeUri("mongodb://admin@db:27017");
    expect(screen.queryByTestId("keep-hint")).toBeNull();
  });

  it("test, save and connect send the string without the spaces or line break pasted around it", async () => {
    mount();
    backend.on("test_connection", () => server);
    backend.on("connect", () => ({ connId: "c1", name: "db:27017", server }));
    typeUri(" mongodb://admin:p%40ss@db:27017/app\n");
    fireEvent.click(screen.getByTestId("connect-test"));
    await waitFor(() => expect(backend.callsOf("test_connection")).toHaveLength(1));
    expect(backend.callsOf("test_connection")[0].args.uri).toBe("mongodb://admin:p%40ss@db:27017/app");
    await waitFor(() => expect(screen.getByTestId("connect-submit")).toBeEnabled());
    fireEvent.click(screen.getByTestId("connect-submit"));
    await waitFor(() => expect(backend.callsOf("connect")).toHaveLength(1));
    expect(backend.callsOf("connect")[0].args.uri).toBe("mongodb://admin:p%40ss@db:27017/app");

    // A save stores the trimmed string and still takes the password out of the form.
    backend.on("save_connection", (args) => ({ ...entry({ id: "s3" }), ...(args.input as object), uri: "mongodb://admin@db:27017/app" }));
    fireEvent.click(screen.getByTestId("connect-save"));
    await waitFor(() => expect(backend.callsOf("save_connection")).toHaveLength(1));
    expect((backend.callsOf("save_connection")[0].args.input as { uri: string }).uri).toBe("mongodb://admin:p%40ss@db:27017/app");
    await waitFor(() => expect(realUri()).toBe("mongodb://admin@db:27017/app"));
  });

  it("a saved entry edited while the vault is locked keeps its password; a reveal unlocks first", async () => {
    mount([entry({})]);
    act(() => useVaultPrompt.getState().setInfo({ status: "locked" }));
    backend.on("get_saved_connection_uri", () => ({ uri: "mongodb://admin@db:27017", hasPassword: true }));
    backend.on("vault_unlock", () => ({ status: "unlocked" }));
    backend.on("vault_authorize", () => ({ status: "unlocked", authorized: true }));
    backend.on("vault_reveal_connection", () => "p%40ss");
    fireEvent.click(within(await screen.findByTestId("saved-row")).getByText("Prod"));
    await waitFor(() => screen.getByTestId("keep-hint"));
    fireEvent.click(screen.getByTestId("reveal-password"));
    for (const title of ["Unlock vault", "Confirm vault password"]) {
      expect(await screen.findByText(title, { selector: "h2" })).toBeInTheDocument();
      fireEvent.change(screen.getByRole("dialog").querySelector("input[name=password]")!, { target: { value: "vault password" } });
      fireEvent.click(screen.getByTestId("vault-submit"));
      await waitFor(() => expect(screen.queryByText(title, { selector: "h2" })).toBeNull());
    }
    await waitFor(() => expect(realUri()).toBe("mongodb://admin:p%40ss@db:27017"));
  });

  it("only the newest edit fills the form, whatever order the answers come in", async () => {
    mount([entry({}), entry({ id: "s2", name: "Stage", uri: "mongodb://stage:27017" })]);
    const rows = await screen.findAllByTestId("saved-row");
    fireEvent.click(within(rows[0]).getByText("Prod"));
    fireEvent.click(within(rows[1]).getByText("Stage"));
    await waitFor(() => expect(backend.callsOf("get_saved_connection_uri")).toHaveLength(2));
    const [prod, stage] = backend.callsOf("get_saved_connection_uri");
    await act(async () => backend.reply(stage.id, true, { uri: "mongodb://stage:27017", hasPassword: false }));
    await act(async () => backend.reply(prod.id, true, { uri: "mongodb://admin@db:27017", hasPassword: true }));
    expect(useConnectionStore.getState().form).toMatchObject({ id: "s2", name: "Stage", uri: "mongodb://stage:27017" });

    // New pressed while an edit is out keeps the blank form blank.
    fireEvent.click(within(rows[0]).getByText("Prod"));
    await waitFor(() => expect(backend.callsOf("get_saved_connection_uri")).toHaveLength(3));
    fireEvent.click(screen.getByTestId("connect-new"));
    await act(async () =>
      backend.reply(backend.callsOf("get_saved_connection_uri")[2].id, true, { uri: "mongodb://admin@db:27017", hasPassword: true }),
    );
    expect(screen.getByTestId("connect-title")).toHaveTextContent("New connection");
    expect(useConnectionStore.getState().form.id).toBeUndefined();
  });

  it("a double click on a saved entry opens it once", async () => {
    mount([entry({})]);
    const row = await screen.findByTestId("saved-row");
    fireEvent.click(within(row).getByTestId("saved-connect"));
    fireEvent.click(within(row).getByTestId("saved-connect"));
    fireEvent.doubleClick(row);
    await waitFor(() => expect(backend.callsOf("connect_saved")).toHaveLength(1));
    await act(async () => backend.reply(backend.callsOf("connect_saved")[0].id, true, { connId: "c1", name: "Prod", server }));
    expect(backend.callsOf("connect_saved")).toHaveLength(1);
    expect(useAppStore.getState().connections).toHaveLength(1);
  });

  it("an open connection shows its saved entry's new name and colour once the list has them", async () => {
    const { setList } = mount([entry({})]);
    const row = await screen.findByTestId("saved-row");
    fireEvent.click(within(row).getByTestId("saved-connect"));
    await waitFor(() => expect(backend.callsOf("connect_saved")).toHaveLength(1));
    await act(async () => backend.reply(backend.callsOf("connect_saved")[0].id, true, { connId: "c1", name: "Prod", server }));
    useAppStore.getState().addConnection({ connId: "c2", name: "Prod", server, color: "#c792ea" });
    const shown = () => useAppStore.getState().connections.map((c) => [c.connId, c.name, c.color ?? null]);
    expect(shown()).toEqual([
      ["c1", "Prod", "#4cc3ff"],
      ["c2", "Prod", "#c792ea"],
    ]);
    setList([entry({ name: "Prod (eu)", color: "#ff6b6b" })]);
    await act(() => useConnectionStore.getState().loadList());
    // Only the one opened from the entry follows it; the other merely bears the same name.
    expect(shown()).toEqual([
      ["c1", "Prod (eu)", "#ff6b6b"],
      ["c2", "Prod", "#c792ea"],
    ]);
    setList([entry({ name: "Prod (eu)", color: null })]);
    await act(() => useConnectionStore.getState().loadList());
    expect(shown()[0]).toEqual(["c1", "Prod (eu)", null]);
  });
});

describe("a page loaded again", () => {
  it("takes up the connections the back end kept open, with their saved colours, once", async () => {
    backend.on("list_saved_connections", () => [entry({ id: "s1", color: "#ff8800" })]);
    backend.on("list_active_connections", () => [
      { connId: "c1", name: "Prod", server, savedId: "s1" },
      { connId: "c2", name: "scratch", server },
    ]);
    // The page may have opened one of them itself meanwhile: it is not listed twice.
    useAppStore.getState().addConnection({ connId: "c2", name: "scratch", server, color: "#123456" });
    await takeUpOpenConnections();
    await takeUpOpenConnections();
    const s = useAppStore.getState();
    expect(s.connections.map((c) => [c.connId, c.color ?? null, c.savedId ?? null])).toEqual([
      ["c2", "#123456", null],
      ["c1", "#ff8800", "s1"],
    ]);
    expect(s.connections[1].server).toEqual(server);
    expect(s.showConnect).toBe(false);
  });

  it("gives a connection opened without saving its colour and name again", async () => {
    backend.on("list_active_connections", () => [{ connId: "c3", name: "scratch", server, color: "#c792ea" }]);
    await takeUpOpenConnections();
    expect(useAppStore.getState().connections.map((c) => [c.connId, c.name, c.color])).toEqual([["c3", "scratch", "#c792ea"]]);
    expect(backend.callsOf("list_saved_connections")).toEqual([]);
  });

  it("shows the connection screen as at the program's start when nothing is open", async () => {
    backend.on("list_active_connections", () => []);
    await takeUpOpenConnections();
    expect(useAppStore.getState().connections).toEqual([]);
    expect(useAppStore.getState().showConnect).toBe(true);
    expect(backend.callsOf("list_saved_connections")).toEqual([]);
  });
});
