import { useCallback, useEffect, useState, type ReactNode } from "react";
import { ChevronDown, Eye, EyeOff, Pencil, Plug, Plus, Star, Trash2, Zap } from "lucide-react";
import { api, useVaultPrompt, vaultApi, withVault, type ConnectResult, type ServerDescription } from "../frame/client";
import { Button, Checkbox, ErrorBox, Field, IconButton, SegmentedControl } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { commonDictionary, useTranslator, type Translator } from "../frame/i18n";
import { errorText, useAppStore } from "../frame/store";
import { navigationDictionary } from "../databases/navigationDictionary";
import { vaultDictionary } from "../vault/vaultDictionary";
import { useSavedListVersion } from "./savedListSignal";
import { buildUri, decode, DEFAULT_URI, getParam, hasPassword, hidePassword, maskPassword, parseUri, setParam, type UriParts } from "./connectionString";

export interface SavedConnection {
  id: string;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  lastUsed: number | null;
}

interface Form {
  id?: string;
  name: string;
  uri: string;
  color: string | null;
  favorite: boolean;
  keepPassword: boolean;
}

type Action = "test" | "save" | "connect";

export const PALETTE = ["#00ed64", "#4cc3ff", "#ffc857", "#ff6b6b", "#c792ea", "#ff9e64"];
export const NO_COLOR = "#3a4a5c";
const MECHANISMS = ["SCRAM-SHA-256", "SCRAM-SHA-1", "MONGODB-X509", "MONGODB-AWS", "PLAIN", "GSSAPI"];
const READ_PREFERENCES = ["primaryPreferred", "secondary", "secondaryPreferred", "nearest"];

const defaultForm = (): Form => ({ name: "", uri: DEFAULT_URI, color: null, favorite: false, keepPassword: false });

const inputClass =
  "h-8 w-full rounded border border-border bg-bg px-2 text-[13px] text-text outline-none focus:border-accent";

function topologyText(server: ServerDescription): string {
  const topology = server.topology ?? "";
  return server.setName ? `${topology}: ${server.setName}` : topology;
}

function saveInput(form: Form) {
  return {
    ...(form.id ? { id: form.id } : {}),
    name: form.name,
    uri: form.uri,
    ...(form.color ? { color: form.color } : {}),
    favorite: form.favorite,
    keepPassword: form.keepPassword,
  };
}

export function ConnectionScreen() {
  const t = useTranslator(navigationDictionary);
  const tc = useTranslator(commonDictionary);
  const tv = useTranslator(vaultDictionary);
  const hasOpen = useAppStore((s) => s.connections.length > 0);
  const [list, setList] = useState<SavedConnection[]>([]);
  const [form, setForm] = useState<Form>(defaultForm);
  const [mode, setMode] = useState<"uri" | "fields">("uri");
  const [action, setAction] = useState<Action | null>(null);
  const [openingId, setOpeningId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showPassword, setShowPassword] = useState(false);
  const [uriFocused, setUriFocused] = useState(false);

  const toastError = (e: unknown) => useAppStore.getState().toast("error", errorText(e));

  const loadList = useCallback(async () => {
    try {
      setList(await api.listSaved<SavedConnection[]>());
    } catch (e) {
      toastError(e);
    }
  }, []);

  const listVersion = useSavedListVersion((s) => s.version);
  useEffect(() => {
    void loadList();
  }, [loadList, listVersion]);

  const connected = (res: ConnectResult, color: string | null, savedId: string | undefined) => {
    const store = useAppStore.getState();
    store.addConnection({ ...res, color, savedId });
    store.toast("success", t("connect.connectedTo", { name: res.name, version: res.server.version ?? "?" }));
  };

  const openSaved = async (entry: SavedConnection) => {
    setOpeningId(entry.id);
    setError(null);
    try {
      connected(await withVault(() => api.connectSaved(entry.id)), entry.color, entry.id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setOpeningId(null);
    }
  };

  const editSaved = async (entry: SavedConnection) => {
    try {
      const r = await api.savedUri<{ uri: string; hasPassword: boolean }>(entry.id);
      setForm({
        id: entry.id,
        name: entry.name,
        uri: r.uri,
        color: entry.color ?? null,
        favorite: entry.favorite,
        keepPassword: r.hasPassword,
      });
      setError(null);
    } catch (e) {
      toastError(e);
    }
  };

  const deleteSaved = async (entry: SavedConnection) => {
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
      setForm((f) => (f.id === entry.id ? defaultForm() : f));
      await loadList();
    } catch (e) {
      toastError(e);
    }
  };

  const toggleFavorite = async (entry: SavedConnection) => {
    try {
      const r = await api.savedUri<{ uri: string }>(entry.id);
      const input = { id: entry.id, name: entry.name, uri: r.uri, favorite: !entry.favorite, keepPassword: true };
      await withVault(() => api.saveConnection(entry.color ? { ...input, color: entry.color } : input));
      if (form.id === entry.id) setForm((f) => (f.id === entry.id ? { ...f, favorite: !entry.favorite } : f));
      await loadList();
    } catch (e) {
      toastError(e);
    }
  };

  const reveal = async () => {
    const id = form.id;
    if (!id) return;
    const ok = await useVaultPrompt.getState().ask("authorize");
    if (!ok) return;
    try {
      const secret = await vaultApi.revealConnection(id);
      if (secret === null) return;
      setForm((f) => {
        const parts = f.id === id ? parseUri(f.uri) : null;
        if (!parts) return f;
        return { ...f, uri: buildUri({ ...parts, password: decode(secret) }), keepPassword: false };
      });
      setShowPassword(true);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const run = async (which: Action) => {
    if (action) return;
    setAction(which);
    setError(null);
    const snapshot = form;
    try {
      if (which === "test") {
        const savedId = snapshot.keepPassword ? snapshot.id : undefined;
        const info = await withVault(() => api.testConnection<ServerDescription>(snapshot.uri, savedId));
        useAppStore.getState().toast("success", t("connect.testOk", { version: info.version ?? "?", topology: topologyText(info) }));
        return;
      }
      let savedId = snapshot.id;
      if (which === "save" || snapshot.id) {
        const saved = await withVault(() => api.saveConnection<SavedConnection>(saveInput(snapshot)));
        savedId = saved.id;
        const stored = hasPassword(snapshot.uri) || snapshot.keepPassword;
        // Only the fields the save answered for change: anything typed meanwhile stays.
        setForm((f) =>
          f === snapshot || f.id === snapshot.id
            ? { ...f, id: saved.id, name: saved.name, uri: f.uri === snapshot.uri ? saved.uri : f.uri, keepPassword: stored }
            : f,
        );
        void loadList();
        if (which === "save") {
          useAppStore.getState().toast("success", t("connect.savedToast"));
          return;
        }
      }
      const name = snapshot.name.trim() === "" ? undefined : snapshot.name;
      const res = await withVault(() => api.connect(snapshot.uri, name, savedId));
      connected(res, snapshot.color, savedId);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAction(null);
    }
  };

  const set = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));
  const keepHint = !!form.id && form.keepPassword && !hasPassword(form.uri);
  // A password in the string is shown only while the string is being edited or on request.
  const uriMasked = !showPassword && !uriFocused && hasPassword(form.uri);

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
            onClick={() => {
              setForm(defaultForm());
              setError(null);
            }}
          >
            {t("connect.new")}
          </Button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto px-2 pb-2" data-testid="saved-list">
          {list.length === 0 && <p className="px-2 py-3 text-[12px] text-muted">{t("connect.noSaved")}</p>}
          {list.map((entry) => (
            <SavedRow
              key={entry.id}
              entry={entry}
              active={form.id === entry.id}
              opening={openingId === entry.id}
              t={t}
              tc={tc}
              onOpen={() => void openSaved(entry)}
              onEdit={() => void editSaved(entry)}
              onDelete={() => void deleteSaved(entry)}
              onFavorite={() => void toggleFavorite(entry)}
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
                        void reveal();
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
                    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                      e.preventDefault();
                      void run("connect");
                    }
                  }}
                />
                {hasPassword(form.uri) && (
                  <IconButton
                    className="absolute right-2 top-2"
                    data-testid="uri-password-toggle"
                    title={t(showPassword ? "connect.hidePassword" : "connect.showPassword")}
                    onClick={(e) => {
                      e.preventDefault();
                      setShowPassword((v) => !v);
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
              onTogglePassword={() => setShowPassword((v) => !v)}
              onChange={(uri) => set({ uri })}
            />
          )}

          <ErrorBox error={error} />

          <div className="flex items-center gap-2 border-t border-border pt-4">
            <Button loading={action === "test"} disabled={!!action} onClick={() => void run("test")} data-testid="connect-test">
              {t("connect.test")}
            </Button>
            <Button loading={action === "save"} disabled={!!action} onClick={() => void run("save")} data-testid="connect-save">
              {tc("common.save")}
            </Button>
            <span className="flex-1" />
            <Button
              variant="primary"
              icon={<Plug size={14} />}
              loading={action === "connect"}
              disabled={!!action}
              onClick={() => void run("connect")}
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

function SavedRow(props: {
  entry: SavedConnection;
  active: boolean;
  opening: boolean;
  t: Translator;
  tc: Translator;
  onOpen: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onFavorite: () => void;
}) {
  const { entry, active, opening, t, tc } = props;
  return (
    <div
      data-testid="saved-row"
      data-id={entry.id}
      className={cx("group flex items-center gap-2 rounded px-2 py-[6px]", active ? "bg-hover" : "hover:bg-hover/60")}
      onDoubleClick={props.onOpen}
    >
      <span className="h-[10px] w-[10px] shrink-0 rounded-full" style={{ background: entry.color ?? NO_COLOR }} />
      <button type="button" className="min-w-0 flex-1 text-left" onClick={props.onEdit} data-testid="saved-edit">
        <div className="truncate text-[13px]" data-testid="saved-name">
          {entry.name}
        </div>
        <div className="truncate font-mono text-[11px] text-muted">{maskPassword(entry.uri)}</div>
      </button>
      <IconButton title={t(entry.favorite ? "connect.unfavorite" : "connect.favorite")} onClick={props.onFavorite}>
        <Star size={13} className={entry.favorite ? "fill-warn text-warn" : undefined} />
      </IconButton>
      <span className="hidden gap-1 group-focus-within:flex group-hover:flex">
        <IconButton title={tc("common.edit")} onClick={props.onEdit}>
          <Pencil size={13} />
        </IconButton>
        <IconButton title={tc("common.remove")} danger onClick={props.onDelete}>
          <Trash2 size={13} />
        </IconButton>
      </span>
      <Button
        variant="primary"
        size="sm"
        loading={opening}
        icon={<Plug size={13} />}
        title={t("connect.open")}
        aria-label={t("connect.open")}
        data-testid="saved-connect"
        onClick={props.onOpen}
      />
    </div>
  );
}

function FieldsForm({
  uri,
  t,
  showPassword,
  onTogglePassword,
  onChange,
}: {
  uri: string;
  t: Translator;
  showPassword: boolean;
  onTogglePassword: () => void;
  onChange: (uri: string) => void;
}) {
  const parts = parseUri(uri);
  if (!parts) return <ErrorBox error={t("connect.invalidUri")} />;
  const update = (next: UriParts) => onChange(buildUri(next));
  const param = (name: string) => getParam(parts, name);
  const setOption = (name: string, value: string) => update(setParam(parts, name, value));
  const text = (label: ReactNode, value: string, onValue: (v: string) => void, extra?: { hint?: string; placeholder?: string; mono?: boolean; name?: string }) => (
    <Field label={label} hint={extra?.hint}>
      <input
        name={extra?.name}
        className={cx(inputClass, extra?.mono && "font-mono")}
        spellCheck={false}
        placeholder={extra?.placeholder}
        value={value}
        onChange={(e) => onValue(e.target.value)}
      />
    </Field>
  );
  const select = (label: ReactNode, name: string, first: string, values: string[]) => (
    <Field label={label}>
      <span className="relative flex">
        <select
          className={cx(inputClass, "appearance-none pr-7")}
          name={name}
          value={param(name)}
          onChange={(e) => setOption(name, e.target.value)}
        >
          <option value="">{first}</option>
          {values.map((v) => (
            <option key={v} value={v}>
              {v}
            </option>
          ))}
          {param(name) && !values.includes(param(name)) && <option value={param(name)}>{param(name)}</option>}
        </select>
        <ChevronDown size={14} className="pointer-events-none absolute right-2 top-[9px] text-muted" />
      </span>
    </Field>
  );
  const flag = (label: string, name: string) => (
    <Checkbox checked={param(name) === "true"} onChange={(v) => setOption(name, v ? "true" : "")} label={label} />
  );

  return (
    <div className="grid grid-cols-2 gap-3" data-testid="connect-fields">
      <Field label={t("connect.scheme")}>
        <span className="flex">
          <SegmentedControl
            value={parts.srv ? "srv" : "std"}
            onChange={(v) => update({ ...parts, srv: v === "srv" })}
            options={[
              { value: "std", label: "mongodb://" },
              { value: "srv", label: "mongodb+srv://" },
            ]}
          />
        </span>
      </Field>
      {text(t("connect.hosts"), parts.hosts, (hosts) => update({ ...parts, hosts }), { hint: t("connect.hostsHint"), mono: true, name: "hosts" })}
      {text(t("connect.user"), parts.username, (username) => update({ ...parts, username }), { name: "username" })}
      <Field label={t("connect.password")}>
        <span className="relative flex">
          <input
            name="password"
            type={showPassword ? "text" : "password"}
            autoComplete="off"
            className={cx(inputClass, "pr-8")}
            value={parts.password}
            onChange={(e) => update({ ...parts, password: e.target.value })}
          />
          <IconButton
            className="absolute right-1 top-1"
            title={t(showPassword ? "connect.hidePassword" : "connect.showPassword")}
            onClick={(e) => {
              e.preventDefault();
              onTogglePassword();
            }}
          >
            {showPassword ? <EyeOff size={13} /> : <Eye size={13} />}
          </IconButton>
        </span>
      </Field>
      {text(t("connect.authSource"), param("authSource"), (v) => setOption("authSource", v), { placeholder: "admin", name: "authSource" })}
      {select(t("connect.authMechanism"), "authMechanism", t("nav.default"), MECHANISMS)}
      {text(t("connect.replicaSet"), param("replicaSet"), (v) => setOption("replicaSet", v), { name: "replicaSet" })}
      {select(t("connect.readPreference"), "readPreference", t("connect.defaultPrimary"), READ_PREFERENCES)}
      {text(t("connect.defaultDb"), parts.database, (database) => update({ ...parts, database }), { name: "database" })}
      <div className="col-span-2 flex flex-wrap gap-4">
        {flag(t("connect.tls"), "tls")}
        {flag(t("connect.allowInvalidCerts"), "tlsAllowInvalidCertificates")}
        {flag(t("connect.directConnection"), "directConnection")}
      </div>
    </div>
  );
}
