import { X } from "lucide-react";
import { IconButton } from "../frame/kit";
import { Placeholder } from "../frame/kit/Placeholder";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { CopilotResizeHandle } from "../frame/layout/CopilotResizeHandle";
import { useCopilotPanel, useCopilotWidth } from "../frame/layout/copilotPanel";

// Placeholder until the copilot is built; it already lays itself out at the stored width,
// held within the bounds of the window as it is now.
export function CopilotPanel() {
  const width = useCopilotWidth();
  const setOpen = useCopilotPanel((s) => s.setOpen);
  const t = useTranslator(commonDictionary);
  return (
    <aside className="flex shrink-0 border-l border-border bg-panel" style={{ width }} data-testid="copilot-panel">
      <CopilotResizeHandle width={width} />
      <div className="relative min-w-0 flex-1">
        <IconButton title={t("common.close")} className="absolute right-2 top-2" onClick={() => setOpen(false)}>
          <X size={14} />
        </IconButton>
        <Placeholder name="CopilotPanel" />
      </div>
    </aside>
  );
}
