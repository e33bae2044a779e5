import { useState } from "react";
import { commonDictionary, useTranslator } from "../i18n";
import { useAppStore } from "../store/appStore";
import { Button } from "./Button";
import { Dialog } from "./Dialog";
import { challengeMatches } from "./challenges";
import { isComposing } from "./focus";

/** Renders the store's pending confirmation; mounted once by the frame. */
export function ConfirmDialog() {
  const req = useAppStore((s) => s.confirmRequest);
  const resolveConfirm = useAppStore((s) => s.resolveConfirm);
  const t = useTranslator(commonDictionary);
  // The typed answer belongs to one request: a new request starts empty.
  const [answer, setAnswer] = useState<{ for: unknown; text: string }>({ for: null, text: "" });
  if (!req) return null;
  const typed = answer.for === req ? answer.text : "";
  const setTyped = (text: string) => setAnswer({ for: req, text });

  const ok = !req.challenge || challengeMatches(typed, req.challenge.answer);
  const cancel = () => resolveConfirm(false);
  const confirm = () => {
    if (ok) resolveConfirm(true);
  };

  return (
    <Dialog
      title={req.title}
      onClose={cancel}
      width={460}
      testId="confirm-dialog"
      footer={
        <>
          <Button onClick={cancel}>{t("common.cancel")}</Button>
          <Button
            variant={req.danger ? "danger" : "primary"}
            disabled={!ok}
            onClick={confirm}
            autoFocus={!req.challenge}
            data-testid="confirm-button"
          >
            {req.confirmText ?? t("common.confirm")}
          </Button>
        </>
      }
    >
      <p className="m-0 whitespace-pre-wrap">{req.message}</p>
      {req.challenge && (
        <label className="mt-4 flex flex-col gap-1">
          <span className="text-[12.5px] font-medium text-text">{req.challenge.question}</span>
          <input
            className="field-mono"
            autoFocus
            value={typed}
            data-testid="confirm-answer"
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || isComposing(e)) return;
              // The dialog closes before the key's press event: the opener, focused again, must not get it.
              e.preventDefault();
              confirm();
            }}
          />
        </label>
      )}
    </Dialog>
  );
}
