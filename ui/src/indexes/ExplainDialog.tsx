import { useEffect, useState } from "react";
import { api, type CollectionTarget } from "../frame/client";
import { useLatest } from "../frame/latest";
import { useTranslator } from "../frame/i18n";
import { Dialog, ErrorBox, Spinner } from "../frame/kit";
import { ExplainView } from "./ExplainView";
import { indexesDictionary } from "./indexesDictionary";

export interface ExplainDialogProps {
  target: CollectionTarget;
  /** The documents tab's query object; used when no pipeline is given. */
  query?: unknown;
  pipeline?: string;
  onClose: () => void;
}

/** Explains a find, or a pipeline when one is given, once per opening. */
export function ExplainDialog({ target, query, pipeline, onClose }: ExplainDialogProps) {
  const t = useTranslator(indexesDictionary);
  const [reply, setReply] = useState<{ value: unknown } | null>(null);
  const [error, setError] = useState<unknown>(null);

  const [requests] = useLatest();
  useEffect(() => {
    setReply(null);
    setError(null);
    void requests.run(
      () => (pipeline === undefined ? api.explainFind(target, query ?? {}) : api.explainAggregate(target, pipeline)),
      (value) => setReply({ value }),
      (e) => setError(e),
    );
  }, [target, query, pipeline, requests]);

  return (
    <Dialog title={t("explain.title")} onClose={onClose} width={920} testId="explain-dialog">
      <ErrorBox error={error} />
      {!reply && !error && (
        <div className="flex justify-center p-6">
          <Spinner />
        </div>
      )}
      {reply && <ExplainView reply={reply.value} />}
    </Dialog>
  );
}
