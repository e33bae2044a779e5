import { useState } from "react";
import { Download, RefreshCw } from "lucide-react";
import { useTranslator } from "../frame/i18n";
import { Button } from "../frame/kit";
import { errorText } from "../frame/store/errorText";
import { formatAppError, isAppError } from "../frame/errors";
import { updateDictionary } from "./updateDictionary";
import { useUpdateStore } from "./updateStore";
import { openDownloadPage } from "./downloadPage";

interface Failure {
  text: string;
  detail: string | null;
}

/**
 * A failed check as the user reads it: the sentence in the user's language first, the transport's
 * own wording (in English, from the network layer) after it as a detail.
 */
function checkFailure(error: unknown): Failure {
  if (isAppError(error)) {
    const detail = typeof error.detail === "string" && error.detail !== "" ? error.detail : null;
    return { text: formatAppError({ ...error, detail: null }), detail };
  }
  const detail = errorText(error);
  return { text: formatAppError({ code: "update.check", params: {} }), detail: detail === "" ? null : detail };
}

/** The about dialog's manual check; its own state lives while the dialog is open. */
export function UpdateCheckBlock() {
  const t = useTranslator(updateDictionary);
  const status = useUpdateStore((s) => s.status);
  const checking = useUpdateStore((s) => s.checking);
  const error = useUpdateStore((s) => s.error);
  const check = useUpdateStore((s) => s.check);
  const [downloadError, setDownloadError] = useState<unknown>(null);
  const [pressed, setPressed] = useState(false);

  const failure: Failure | null = checking
    ? null
    : downloadError !== null
      ? { text: errorText(downloadError), detail: null }
      : error !== null
        ? checkFailure(error)
        : null;
  const line = checking
    ? t("update.checking")
    : failure
      ? null
      : pressed && status
        ? status.available
          ? t("update.available", { version: status.latest })
          : t("update.upToDate")
        : null;

  return (
    <div className="mt-2 flex flex-col items-center gap-[6px]" data-testid="update-block">
      {status?.available ? (
        <Button
          variant="primary"
          size="sm"
          icon={<Download size={13} />}
          onClick={() => {
            setDownloadError(null);
            openDownloadPage().catch((e) => setDownloadError(e));
          }}
        >
          {t("update.download")}
        </Button>
      ) : (
        <Button
          size="sm"
          icon={<RefreshCw size={13} />}
          loading={checking}
          data-testid="update-check"
          onClick={() => {
            setPressed(true);
            setDownloadError(null);
            void check(true);
          }}
        >
          {t("update.check")}
        </Button>
      )}
      {line && (
        <p role="status" className="m-0 max-w-[340px] text-[11.5px] text-muted" data-testid="update-status">
          {line}
        </p>
      )}
      {failure && (
        <div role="status" className="flex max-w-[340px] flex-col gap-[2px]" data-testid="update-status">
          <p className="m-0 text-[11.5px] text-danger" data-testid="update-error">
            {failure.text}
          </p>
          {failure.detail && (
            <p className="selectable m-0 break-words font-mono text-[10.5px] text-muted" data-testid="update-error-detail">
              {failure.detail}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
