import { useEffect, useRef, useState } from "react";
import { api } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { Button, Checkbox, Dialog, ErrorBox, Field } from "../frame/kit";
import { isComposing } from "../frame/kit/focus";
import { showToast, useAppStore } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { QueryEditor } from "../query";
import { DEFAULT_CAPPED_SIZE, badCreateFields, createOptions, type CreateForm } from "./createOptions";
import { sidebarDictionary } from "./sidebarDictionary";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(sidebarDictionary);

// Whether the dialog is still on screen: a call that fails after it was closed (Esc while it
// ran) has no error box left to show in, so it says so in a toast.
function useShown() {
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);
  return shown;
}
const failedAfterClose = (e: unknown) => showToast("error", () => errorText(e));

export function RenameDialog({ current, onRename, onClose }: { current: string; onRename: (name: string) => Promise<void>; onClose: () => void }) {
  const t = useTranslator(sidebarDictionary);
  const c = useTranslator(commonDictionary);
  const [name, setName] = useState(current);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const shown = useShown();
  // Checked as it is sent.
  const to = name.trim();
  const enabled = to !== "" && to !== current && !busy;
  const submit = async () => {
    if (!enabled) return;
    setBusy(true);
    setError(null);
    try {
      await onRename(to);
      onClose();
    } catch (e) {
      if (!shown.current) return failedAfterClose(e);
      setError(e);
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t("sidebar.renameTitle")}
      onClose={onClose}
      width={420}
      testId="rename-dialog"
      footer={
        <>
          <Button onClick={onClose}>{c("common.cancel")}</Button>
          <Button variant="primary" disabled={!enabled} loading={busy} onClick={submit} data-testid="rename-submit">
            {t("sidebar.rename")}
          </Button>
        </>
      }
    >
      <Field label={t("sidebar.newName")}>
        <input
          className="field"
          autoFocus
          value={name}
          data-testid="rename-input"
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !isComposing(e)) void submit();
          }}
        />
      </Field>
      <ErrorBox error={error} className="mt-3" />
    </Dialog>
  );
}

export function CreateDialog({ connId, db: givenDb, onClose }: { connId: string; db?: string; onClose: () => void }) {
  const t = useTranslator(sidebarDictionary);
  const c = useTranslator(commonDictionary);
  const [db, setDb] = useState(givenDb ?? "");
  const [coll, setColl] = useState("");
  const [form, setForm] = useState<CreateForm>({
    capped: false,
    size: DEFAULT_CAPPED_SIZE,
    max: "",
    timeseries: false,
    timeField: "timestamp",
    metaField: "",
    granularity: "",
    view: false,
    viewSource: "",
    pipeline: "[\n  \n]",
    extra: "",
  });
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const shown = useShown();
  const bad = badCreateFields(form);
  const enabled = db.trim() !== "" && coll.trim() !== "" && bad.length === 0 && !busy;

  const submit = async () => {
    if (!enabled) return;
    setBusy(true);
    setError(null);
    const target = { connId, db: db.trim(), coll: coll.trim() };
    try {
      await api.createCollection(target, createOptions(form));
      const store = useAppStore.getState();
      showToast("success", () => text("create.created", { ns: `${target.db}.${target.coll}` }));
      store.refresh(connId);
      store.openTab({ kind: "collection", ...target });
      onClose();
    } catch (e) {
      if (!shown.current) return failedAfterClose(e);
      setError(e);
      setBusy(false);
    }
  };

  const numberField = (key: "size" | "max", label: string) => (
    <Field label={label}>
      <input
        className="field-mono"
        value={form[key]}
        aria-invalid={bad.includes(key) || undefined}
        data-testid={`create-${key}`}
        onChange={(e) => setForm({ ...form, [key]: e.target.value })}
      />
    </Field>
  );

  return (
    <Dialog
      title={givenDb ? t("create.titleIn", { db: givenDb }) : t("create.titleDb")}
      onClose={onClose}
      testId="create-dialog"
      footer={
        <>
          <Button onClick={onClose}>{c("common.cancel")}</Button>
          <Button variant="primary" disabled={!enabled} loading={busy} onClick={submit} data-testid="create-submit">
            {c("common.create")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {!givenDb && (
          <Field label={t("create.dbName")}>
            <input className="field" autoFocus value={db} data-testid="create-db" onChange={(e) => setDb(e.target.value)} />
          </Field>
        )}
        <Field label={t("create.collName")} hint={givenDb ? undefined : t("create.collNameHint")}>
          <input
            className="field"
            autoFocus={!!givenDb}
            value={coll}
            data-testid="create-coll"
            onChange={(e) => setColl(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !isComposing(e)) void submit();
            }}
          />
        </Field>
        <div className="flex flex-col gap-2 rounded border border-border p-3">
          <Checkbox checked={form.capped} onChange={(v: boolean) => setForm({ ...form, capped: v })} label={t("create.capped")} />
          {form.capped && (
            <div className="grid grid-cols-2 gap-2">
              {numberField("size", t("create.cappedSize"))}
              {numberField("max", t("create.cappedMax"))}
            </div>
          )}
          <Checkbox checked={!!form.timeseries} onChange={(v: boolean) => setForm({ ...form, timeseries: v })} label={t("create.timeseries")} />
          {form.timeseries && (
            <div className="grid grid-cols-3 gap-2">
              <Field label="timeField">
                <input className="field-mono" value={form.timeField} onChange={(e) => setForm({ ...form, timeField: e.target.value })} />
              </Field>
              <Field label="metaField">
                <input className="field-mono" value={form.metaField} onChange={(e) => setForm({ ...form, metaField: e.target.value })} />
              </Field>
              <Field label={t("create.granularity")}>
                <select className="field" value={form.granularity} onChange={(e) => setForm({ ...form, granularity: e.target.value })}>
                  <option value="">{t("nav.default")}</option>
                  <option value="seconds">seconds</option>
                  <option value="minutes">minutes</option>
                  <option value="hours">hours</option>
                </select>
              </Field>
            </div>
          )}
          <Checkbox checked={!!form.view} onChange={(v: boolean) => setForm({ ...form, view: v })} label={t("create.view")} />
          {form.view && (
            <div className="flex flex-col gap-2">
              <Field label={t("create.viewSource")}>
                <input className="field-mono" value={form.viewSource} onChange={(e) => setForm({ ...form, viewSource: e.target.value })} />
              </Field>
              <Field label="Pipeline">
                <div className="rounded border border-border">
                  <QueryEditor value={form.pipeline ?? ""} onChange={(v) => setForm((f) => ({ ...f, pipeline: v }))} minHeight={80} maxHeight={200} />
                </div>
              </Field>
            </div>
          )}
          {bad.map((k) => (
            <div key={k} className="text-[12px] text-danger">
              {t("create.badNumber", { field: t(k === "size" ? "create.cappedSize" : "create.cappedMax") })}
            </div>
          ))}
        </div>
        <Field label={t("create.extra")} hint={t("create.extraHint")}>
          <div className="rounded border border-border">
            <QueryEditor value={form.extra} onChange={(v) => setForm((f) => ({ ...f, extra: v }))} minHeight={50} maxHeight={160} lineNumbers={false} />
          </div>
        </Field>
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
