import { create } from "zustand";
import { api, useVaultPrompt, vaultApi, withVault, type ConnectResult, type ServerDescription } from "../frame/client";
import { commonDictionary, makeTranslator } from "../frame/i18n";
import { errorText, useAppStore } from "../frame/store";
import { navigationDictionary } from "../frame/i18n/navigationDictionary";
import { buildUri, decode, DEFAULT_URI, hasPassword, hasUser, parseUri } from "./connectionString";

export interface SavedConnection {
  id: string;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  lastUsed: number | null;
}

export interface ConnectionForm {
  id?: string;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  /** A password is stored for this entry and stays while the string carries none. */
  keepPassword: boolean;
}

export type FormAction = "test" | "save" | "connect";

export const defaultForm = (): ConnectionForm => ({
  name: "",
  uri: DEFAULT_URI,
  color: null,
  favorite: false,
  keepPassword: false,
});

interface ConnectionScreenState {
  list: SavedConnection[];
  form: ConnectionForm;
  /** Bumped whenever the form is replaced (New, edit, delete), so a late answer knows it is stale. */
  formVersion: number;
  action: FormAction | null;
  openingId: string | null;
  /** The last failure, worded where it is shown. */
  error: unknown;
  /** Set when the user asked to see the password (eye button or a reveal). */
  showPassword: boolean;

  patchForm: (patch: Partial<ConnectionForm>) => void;
  newForm: () => void;
  setShowPassword: (v: boolean) => void;
  loadList: () => Promise<void>;
  openSaved: (entry: SavedConnection) => Promise<void>;
  editSaved: (entry: SavedConnection) => Promise<void>;
  deleteSaved: (entry: SavedConnection) => Promise<void>;
  toggleFavorite: (entry: SavedConnection) => Promise<void>;
  reveal: () => Promise<void>;
  run: (action: FormAction) => Promise<void>;
}

// Module translators answer in the language current at the call; notices call them when shown.
const t = makeTranslator(navigationDictionary);
const tc = makeTranslator(commonDictionary);
const toastError = (e: unknown) => useAppStore.getState().toast("error", () => errorText(e));

function topologyText(server: ServerDescription): string {
  const topology = server.topology ?? "";
  return server.setName ? `${topology}: ${server.setName}` : topology;
}

function saveInput(form: ConnectionForm) {
  return {
    ...(form.id ? { id: form.id } : {}),
    name: form.name,
    uri: form.uri,
    ...(form.color ? { color: form.color } : {}),
    favorite: form.favorite,
    keepPassword: form.keepPassword,
  };
}

function connected(res: ConnectResult, color: string | null, savedId: string | undefined) {
  const app = useAppStore.getState();
  app.addConnection({ ...res, color, savedId });
  app.toast("success", () => t("connect.connectedTo", { name: res.name, version: res.server.version ?? "?" }));
}

// Numbers the edit requests, so that only the newest one's answer fills the form.
let editTurn = 0;

/**
 * Gives each open connection that came from a saved entry the entry's name and colour as the
 * saved list has them now (a rename or a new colour while it is open).
 */
function showSavedAsNow(list: SavedConnection[]) {
  const saved = new Map(list.map((e) => [e.id, e]));
  useAppStore.setState((s) => {
    let changed = false;
    const connections = s.connections.map((c) => {
      const e = c.savedId ? saved.get(c.savedId) : undefined;
      if (!e || (e.name === c.name && (e.color ?? null) === (c.color ?? null))) return c;
      changed = true;
      return { ...c, name: e.name, color: e.color ?? null };
    });
    return changed ? { connections } : s;
  });
}

/**
 * Shows the connections the back end holds open and the page does not: none at the program's
 * start, but a page loaded again after its web process ended finds every connection still open,
 * with the name and colour it had (a saved one's as its entry has them now).
 */
export async function takeUpOpenConnections(): Promise<void> {
  let open: Awaited<ReturnType<typeof api.listActive>>;
  try {
    open = await api.listActive();
  } catch {
    return;
  }
  if (open.length === 0) return;
  useAppStore.setState((s) => {
    const known = new Set(s.connections.map((c) => c.connId));
    const added = open.filter((c) => !known.has(c.connId)).map((c) => ({ ...c, color: c.color ?? null }));
    return added.length === 0 ? s : { connections: [...s.connections, ...added], showConnect: false };
  });
  if (open.some((c) => c.savedId)) await useConnectionStore.getState().loadList();
}

/** The connection screen's state; it outlives the screen, so nothing typed is lost when it hides. */
export const useConnectionStore = create<ConnectionScreenState>()((set, get) => ({
  list: [],
  form: defaultForm(),
  formVersion: 0,
  action: null,
  openingId: null,
  error: null,
  showPassword: false,

  patchForm: (patch) => set((s) => ({ form: { ...s.form, ...patch } })),
  newForm: () => set((s) => ({ form: defaultForm(), formVersion: s.formVersion + 1, error: null, showPassword: false })),
  setShowPassword: (v) => set({ showPassword: v }),

  loadList: async () => {
    try {
      const list = await api.listSaved<SavedConnection[]>();
      // The same list again (the usual answer at start, or after a refresh) renders nothing.
      if (JSON.stringify(list) !== JSON.stringify(get().list)) set({ list });
      showSavedAsNow(list);
    } catch (e) {
      toastError(e);
    }
  },

  openSaved: async (entry) => {
    // A double click (or the plug pressed twice) must not open the connection twice.
    if (get().openingId === entry.id) return;
    set({ openingId: entry.id, error: null });
    try {
      connected(await withVault(() => api.connectSaved(entry.id)), entry.color, entry.id);
    } catch (e) {
      set({ error: e });
    } finally {
      set({ openingId: null });
    }
  },

  editSaved: async (entry) => {
    // Only the newest request fills the form: an earlier entry's late answer, or one that comes
    // after the form was replaced meanwhile (New, a delete), is dropped.
    const turn = ++editTurn;
    const version = get().formVersion;
    try {
      const r = await api.savedUri<{ uri: string; hasPassword: boolean }>(entry.id);
      if (turn !== editTurn || get().formVersion !== version) return;
      set((s) => ({
        formVersion: s.formVersion + 1,
        form: {
          id: entry.id,
          name: entry.name,
          uri: r.uri,
          color: entry.color ?? null,
          favorite: entry.favorite,
          keepPassword: r.hasPassword,
        },
        error: null,
        showPassword: false,
      }));
    } catch (e) {
      toastError(e);
    }
  },

  deleteSaved: async (entry) => {
    const ok = await useAppStore.getState().confirm({
      title: t("connect.removeTitle"),
      message: t("connect.removeMessage", { name: entry.name }),
      danger: true,
      confirmText: tc("common.remove"),
    });
    if (!ok) return;
    try {
      // A stored password may sit in a locked vault: the removal waits for it rather than leave it behind.
      await withVault(() => api.deleteSaved(entry.id));
      if (get().form.id === entry.id) set((s) => ({ form: defaultForm(), formVersion: s.formVersion + 1 }));
      await get().loadList();
    } catch (e) {
      toastError(e);
    }
  },

  toggleFavorite: async (entry) => {
    try {
      const r = await api.savedUri<{ uri: string }>(entry.id);
      const input = { id: entry.id, name: entry.name, uri: r.uri, favorite: !entry.favorite, keepPassword: true };
      await withVault(() => api.saveConnection(entry.color ? { ...input, color: entry.color } : input));
      if (get().form.id === entry.id) get().patchForm({ favorite: !entry.favorite });
      await get().loadList();
    } catch (e) {
      toastError(e);
    }
  },

  reveal: async () => {
    const id = get().form.id;
    if (!id) return;
    // Confirming the vault password needs the vault open: a locked one is unlocked first.
    if (useVaultPrompt.getState().status === "locked" && !(await useVaultPrompt.getState().ask("unlock"))) return;
    if (!(await useVaultPrompt.getState().ask("authorize"))) return;
    try {
      const secret = await vaultApi.revealConnection(id);
      if (secret === null) return;
      const form = get().form;
      const parts = form.id === id ? parseUri(form.uri) : null;
      if (!parts) return;
      set({
        form: { ...form, uri: buildUri({ ...parts, password: decode(secret) }), keepPassword: false },
        showPassword: true,
      });
    } catch (e) {
      set({ error: e });
    }
  },

  run: async (which) => {
    if (get().action) return;
    const snapshot = get().form;
    // A pasted string often brings a line break or spaces along; the driver would take them into
    // the last host, the database or the last option's value.
    const uri = snapshot.uri.trim();
    const version = get().formVersion;
    set({ action: which, error: null });
    try {
      if (which === "test") {
        const savedId = snapshot.keepPassword ? snapshot.id : undefined;
        const info = await withVault(() => api.testConnection<ServerDescription>(uri, savedId));
        useAppStore.getState().toast("success", () => t("connect.testOk", { version: info.version ?? "?", topology: topologyText(info) }));
        return;
      }
      let savedId = snapshot.id;
      if (which === "save" || snapshot.id) {
        const saved = await withVault(() => api.saveConnection<SavedConnection>(saveInput({ ...snapshot, uri })));
        savedId = saved.id;
        // The back end keeps a stored password only for a string that still names a user.
        const stored = hasPassword(snapshot.uri) || (snapshot.keepPassword && hasUser(snapshot.uri));
        // Only what the save answered for changes: a string typed meanwhile stays, and a form
        // replaced meanwhile (New, another entry) is not turned into this entry.
        const form = get().form;
        if (get().formVersion === version)
          set({
            form: { ...form, id: saved.id, name: saved.name, uri: form.uri === snapshot.uri ? saved.uri : form.uri, keepPassword: stored },
          });
        void get().loadList();
        if (which === "save") {
          useAppStore.getState().toast("success", () => t("connect.savedToast"));
          return;
        }
      }
      const name = snapshot.name.trim() === "" ? undefined : snapshot.name;
      connected(await withVault(() => api.connect(uri, name, savedId, snapshot.color)), snapshot.color, savedId);
    } catch (e) {
      set({ error: e });
    } finally {
      set({ action: null });
    }
  },
}));
