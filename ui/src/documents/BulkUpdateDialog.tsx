import { useEffect, useState } from "react";
import { useLatest } from "../frame/latest";
import { api, type CollectionTarget } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { Button, Dialog, ErrorBox, Field } from "../frame/kit";
import { showToast } from "../frame/store/appStore";
import { formatNumber } from "../frame/store/format";
import { QueryEditor } from "../query";
import { documentsDictionary } from "./documentsDictionary";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(documentsDictionary);

const COUNT_DELAY_MS = 400;
const START_UPDATE = "{\n  $set: {\n    \n  }\n}";

export function BulkUpdateDialog({
  target,
  filter: initialFilter,
  onClose,
  onDone,
}: {
  target: CollectionTarget;
  filter: string;
  onClose: () => void;
  onDone: () => void;
}) {
  const t = useTranslator(documentsDictionary);
  const c = useTranslator(commonDictionary);
  const [filter, setFilter] = useState(initialFilter.trim() === "" ? "{}" : initialFilter);
  const [update, setUpdate] = useState(START_UPDATE);
  // undefined while the first count is out, null when the filter could not be counted.
  const [affected, setAffected] = useState<number | null | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const [running, setRunning] = useState(false);

  const [counting] = useLatest();
  useEffect(() => {
    // The count of an earlier filter is no answer for this one.
    setAffected(undefined);
    const timer = setTimeout(() => {
      void counting.run(
        () => api.count<{ count: number }>(target, filter),
        (r) => setAffected(r.count),
        () => setAffected(null),
      );
    }, COUNT_DELAY_MS);
    return () => {
      clearTimeout(timer);
      counting.drop();
    };
  }, [filter, target.connId, target.db, target.coll]);

  const run = async () => {
    if (running) return;
    setError(null);
    setRunning(true);
    try {
      const r = await api.updateMany<{ matched: number; modified: number }>(target, filter, update);
      showToast("success", () => text("docs.bulkUpdate.done", { matched: formatNumber(r.matched), modified: formatNumber(r.modified) }));
      onDone();
      onClose();
    } catch (e) {
      setError(e);
      setRunning(false);
    }
  };

  return (
    <Dialog
      title={t("docs.bulkUpdate.title")}
      onClose={onClose}
      width={760}
      testId="bulk-update"
      footer={
        <div className="flex w-full items-center gap-2">
          <span className="mr-auto text-[12px] text-muted" data-testid="bulk-affected">
            {affected === null
              ? t("docs.bulkUpdate.invalidFilter")
              : affected !== undefined && t("docs.bulkUpdate.affects", { n: affected, count: formatNumber(affected) })}
          </span>
          <Button onClick={onClose}>{c("common.cancel")}</Button>
          <Button variant="primary" loading={running} onClick={run} data-testid="bulk-run">
            {typeof affected === "number" ? t("docs.bulkUpdate.run", { count: formatNumber(affected) }) : t("docs.update")}
          </Button>
        </div>
      }
    >
      <div className="flex flex-col gap-3">
        <Field label={t("docs.bulkUpdate.filter")}>
          <div className="rounded border border-border" data-testid="bulk-filter">
            <QueryEditor value={filter} onChange={setFilter} minHeight={40} maxHeight={160} lineNumbers={false} />
          </div>
        </Field>
        <Field label={t("docs.bulkUpdate.update")} hint={t("docs.bulkUpdate.updateHint")}>
          <div className="rounded border border-border" data-testid="bulk-update-text">
            <QueryEditor value={update} onChange={setUpdate} onRun={run} minHeight={140} maxHeight={320} autoFocus />
          </div>
        </Field>
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
