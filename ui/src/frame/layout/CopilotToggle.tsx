import { Sparkles } from "lucide-react";
import { commonDictionary, useTranslator } from "../i18n";
import { cx } from "../kit/cx";
import { statusButtonBase, statusButtonColors } from "./statusButton";
import { useCopilotPanel } from "./copilotPanel";

export function CopilotToggle() {
  const t = useTranslator(commonDictionary);
  const open = useCopilotPanel((s) => s.open);
  const setOpen = useCopilotPanel((s) => s.setOpen);
  return (
    <button
      type="button"
      title={t("status.copilotTip")}
      data-testid="copilot-toggle"
      aria-pressed={open}
      className={cx(statusButtonBase, open ? "text-accent" : statusButtonColors)}
      onClick={() => setOpen(!open)}
    >
      <Sparkles size={11} /> {t("status.copilot")}
    </button>
  );
}
