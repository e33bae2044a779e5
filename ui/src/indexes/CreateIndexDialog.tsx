import { useId, useState } from "react";
import { Plus, X } from "lucide-react";
import { api, type CollectionTarget } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { Button, Dialog, ErrorBox, Field, IconButton } from "../frame/kit";
import { showToast } from "../frame/store/appStore";
import { collectionKey, listFields, QueryEditor } from "../query";
import { emptyForm, KEY_TYPES, keysText, optionsText, ttlDigits, type IndexForm } from "./indexForm";
import { indexesDictionary } from "./indexesDictionary";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(indexesDictionary);

const input = "h-8 rounded border border-border bg-bg px-2 font-mono text-[12.5px]";

export function CreateIndexDialog({
  target,
  onCreated,
  onClose,
}: {
  target: CollectionTarget;
  onCreated: () => void;
  onClose: () => void;
}) {
  const t = useTranslator(indexesDictionary);
  const c = useTranslator(commonDictionary);
  const listId = useId();
  const [form, setForm] = useState<IndexForm>(emptyForm);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const fields = listFields(collectionKey(target.db, target.coll));
  const patch = (p: Partial<IndexForm>) => setForm((f) => ({ ...f, ...p }));
  const setRow = (i: number, p: Partial<IndexForm["rows"][number]>) =>
    setForm((f) => ({ ...f, rows: f.rows.map((r, j) => (j === i ? { ...r, ...p } : r)) }));
  const keys = keysText(form.rows);

  const create = async () => {
    if (keys === null) return;
    setBusy(true);
    setError(null);
    try {
      const name = await api.createIndex(target, keys, optionsText(form));
      showToast("success", () => text("idx.created", { name }));
      onCreated();
      onClose();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t("idx.create")}
      onClose={onClose}
      width={680}
      testId="create-index-dialog"
      footer={
        <>
          <Button onClick={onClose}>{c("common.cancel")}</Button>
          <Button variant="primary" loading={busy} disabled={keys === null} onClick={() => void create()} data-testid="create-index-submit">
            {t("idx.create")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <div className="flex flex-col gap-1">
          <span className="text-[12px] font-medium text-muted">{t("idx.form.fields")}</span>
          <datalist id={listId}>
            {fields.map((f) => (
              <option key={f} value={f} />
            ))}
          </datalist>
          {form.rows.map((row, i) => (
            <div key={i} className="flex items-center gap-2">
              <input
                className={`${input} flex-1`}
                placeholder={t("idx.form.fieldPlaceholder")}
                list={listId}
                autoFocus={i === 0}
                aria-label={`${t("idx.form.fields")} ${i + 1}`}
                value={row.field}
                onChange={(e) => setRow(i, { field: e.target.value })}
              />
              <select
                className="h-8 rounded border border-border bg-bg px-1 text-[12.5px]"
                aria-label={t("idx.form.typeOf", { n: i + 1 })}
                value={row.type}
                onChange={(e) => setRow(i, { type: e.target.value })}
              >
                {KEY_TYPES.map((k) => (
                  <option key={k.value} value={k.value}>
                    {k.label}
                  </option>
                ))}
              </select>
              <IconButton
                title={t("idx.form.removeField")}
                disabled={form.rows.length === 1}
                onClick={() => patch({ rows: form.rows.filter((_, j) => j !== i) })}
              >
                <X size={14} />
              </IconButton>
            </div>
          ))}
          <div>
            <Button
              size="sm"
              variant="ghost"
              icon={<Plus size={13} />}
              onClick={() => patch({ rows: [...form.rows, { field: "", type: "1" }] })}
            >
              {t("idx.form.addField")}
            </Button>
          </div>
        </div>
        <Field label={t("idx.form.name")}>
          <input
            className={input}
            placeholder={t("idx.form.namePlaceholder")}
            value={form.name}
            onChange={(e) => patch({ name: e.target.value })}
          />
        </Field>
        <div className="flex gap-4 text-[13px]">
          {(
            [
              ["unique", "Unique"],
              ["sparse", "Sparse"],
              ["hidden", t("idx.form.createHidden")],
            ] as const
          ).map(([key, label]) => (
            <label key={key} className="inline-flex items-center gap-2">
              <input type="checkbox" checked={form[key]} onChange={(e) => patch({ [key]: e.target.checked })} />
              {label}
            </label>
          ))}
        </div>
        <div className="grid grid-cols-2 gap-3">
          <Field label="TTL (expireAfterSeconds)" hint={t("idx.form.ttlHint")}>
            <input className={input} value={form.ttl} onChange={(e) => patch({ ttl: ttlDigits(e.target.value) })} />
          </Field>
          <Field label={t("idx.form.collation")}>
            <input
              className={input}
              placeholder="{ locale: 'pt', strength: 2 }"
              value={form.collation}
              onChange={(e) => patch({ collation: e.target.value })}
            />
          </Field>
        </div>
        <div className="flex flex-col gap-1" data-testid="partial-filter">
          <span className="text-[12px] font-medium text-muted">{t("idx.form.partial")}</span>
          <QueryEditor
            value={form.partial}
            onChange={(partial) => patch({ partial })}
            minHeight={40}
            maxHeight={140}
            lineNumbers={false}
            ariaLabel={t("idx.form.partial")}
          />
        </div>
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
