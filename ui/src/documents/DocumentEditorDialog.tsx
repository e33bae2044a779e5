import { useCallback, useRef, useState } from "react";
import { api, type CollectionTarget } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { isAppError } from "../frame/errors";
import { Button, Dialog, ErrorBox } from "../frame/kit";
import { requestConfirm, showToast } from "../frame/store/appStore";
import { formatNumber } from "../frame/store/format";
import { QueryEditor } from "../query";
import { documentsDictionary } from "./documentsDictionary";
import { prettyPrint, withoutId } from "./ejson";
import { idArgument, inStoredOrder } from "./storedOrder";

// Toasts word their texts when shown, in the language current then.
const docText = makeTranslator(documentsDictionary);

export type EditorMode = "edit" | "clone" | "insert";

// The document's fields in their stored order (a find's objects list keys such as "2024" first).
export function startingText(mode: EditorMode, doc?: unknown): string {
  if (mode === "edit") return prettyPrint(inStoredOrder(doc));
  if (mode === "clone") return prettyPrint(withoutId(inStoredOrder(doc)));
  return "{\n  \n}";
}

export function DocumentEditorDialog({
  target,
  mode,
  doc,
  onClose,
  onSaved,
}: {
  target: CollectionTarget;
  mode: EditorMode;
  doc?: unknown;
  onClose: () => void;
  onSaved: () => void;
}) {
  const t = useTranslator(documentsDictionary);
  const c = useTranslator(commonDictionary);
  const [initial] = useState(() => startingText(mode, doc));
  const [text, setText] = useState(initial);
  // The end-to-end tests read the text through the element, on demand: no copy into the page per keystroke.
  const textRef = useRef(text);
  textRef.current = text;
  const exposeText = useCallback((el: HTMLDivElement | null) => {
    if (el) Object.assign(el, { editorText: () => textRef.current });
  }, []);
  const [error, setError] = useState<unknown>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    if (saving) return;
    setError(null);
    setSaving(true);
    try {
      if (mode === "edit") {
        // The _id goes back exactly as the find delivered it, so its type and key order are kept.
        await api.replace(target, idArgument(doc), text);
        showToast("success", () => docText("docs.editor.updated"));
      } else {
        const ids = await api.insert<unknown[]>(target, text);
        const n = Array.isArray(ids) ? ids.length : 1;
        showToast("success", () => docText("docs.editor.inserted", { n }));
      }
      onSaved();
      onClose();
    } catch (e) {
      setError(e);
      setSaving(false);
    }
  };

  // Esc, Cancel or a click beside the dialog: what was typed goes only once the user says so.
  const close = async () => {
    if (textRef.current !== initial) {
      const discard = await requestConfirm({
        title: t("docs.editor.discardTitle"),
        message: t("docs.editor.discardMessage"),
        danger: true,
        confirmText: t("docs.editor.discard"),
      });
      if (!discard) return;
    }
    onClose();
  };

  // An insert that failed part-way kept the documents before the failing one.
  const inserted = mode !== "edit" && isAppError(error) ? Number(error.params.inserted ?? 0) : 0;
  const title = t(mode === "edit" ? "docs.editor.edit" : mode === "clone" ? "docs.editor.clone" : "docs.editor.insert");
  return (
    <Dialog
      title={title}
      onClose={close}
      width={860}
      testId="document-editor"
      footer={
        <div className="flex w-full items-center gap-2">
          <span className="mr-auto text-[11.5px] text-muted">{t("docs.editor.footerHint")}</span>
          <Button onClick={close}>{c("common.cancel")}</Button>
          <Button variant="primary" loading={saving} onClick={save} data-testid="editor-save">
            {t(mode === "edit" ? "docs.editor.update" : "docs.editor.insertButton")}
          </Button>
        </div>
      }
    >
      {mode === "insert" && <p className="mb-2 mt-0 text-[12.5px] text-muted">{t("docs.editor.insertHint")}</p>}
      <div className="rounded border border-border" data-testid="editor-text" ref={exposeText}>
        <QueryEditor value={text} onChange={setText} onRun={save} height={460} autoFocus ariaLabel={title} />
      </div>
      <ErrorBox error={error} className="mt-2" />
      {inserted > 0 && (
        <p className="mb-0 mt-2 text-[12.5px] text-warn" data-testid="partly-inserted">
          {t("docs.editor.partlyInserted", { n: inserted, count: formatNumber(inserted) })}
        </p>
      )}
    </Dialog>
  );
}
