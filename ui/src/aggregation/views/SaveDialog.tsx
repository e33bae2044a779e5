import { useState } from "react";
import { commonDictionary, useTranslator } from "../../frame/i18n";
import { Button, Dialog, Field } from "../../frame/kit";
import { isComposing } from "../../frame/kit/focus";
import { aggregationDictionary } from "../aggregationDictionary";


/** Asks for the name a pipeline is saved under. */
export function SaveDialog({ onSave, onClose }: { onSave: (name: string) => void; onClose: () => void }) {
  const t = useTranslator(aggregationDictionary);
  const c = useTranslator(commonDictionary);
  const [name, setName] = useState("");
  const ok = name.trim() !== "";
  return (
    <Dialog
      title={t("agg.saveTitle")}
      onClose={onClose}
      width={420}
      footer={
        <>
          <Button onClick={onClose}>{c("common.cancel")}</Button>
          <Button variant="primary" disabled={!ok} onClick={() => onSave(name.trim())}>
            {c("common.save")}
          </Button>
        </>
      }
    >
      <Field label={t("agg.name")}>
        <input
          autoFocus
          className="h-8 rounded border border-border bg-bg px-2"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && ok && !isComposing(e)) onSave(name.trim());
          }}
        />
      </Field>
    </Dialog>
  );
}
