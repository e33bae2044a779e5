import { useState } from "react";
import { Settings, X } from "lucide-react";
import { IconButton } from "../frame/kit";
import { Placeholder } from "../frame/kit/Placeholder";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { CopilotResizeHandle } from "../frame/layout/CopilotResizeHandle";
import { useCopilotPanel, useCopilotWidth } from "../frame/layout/copilotPanel";
import { AiSettingsDialog } from "./settings/AiSettingsDialog";
import { aiSettingsDictionary } from "./settings/texts";

// Placeholder until the copilot is built; it already lays itself out at the stored width,
// held within the bounds of the window as it is now, and opens the AI settings.
export function CopilotPanel() {
  const width = useCopilotWidth();
  const setOpen = useCopilotPanel((s) => s.setOpen);
  const t = useTranslator(commonDictionary);
  const ai = useTranslator(aiSettingsDictionary);
  const [settingsOpen, setSettingsOpen] = useState(false);
  return (
    <aside className="flex shrink-0 border-l border-border bg-panel" style={{ width }} data-testid="copilot-panel">
      <CopilotResizeHandle width={width} />
      <div className="relative min-w-0 flex-1">
        <div className="absolute right-2 top-2 flex gap-1">
          <IconButton title={ai("aiSettings.open")} onClick={() => setSettingsOpen(true)} data-testid="ai-settings-open">
            <Settings size={14} />
          </IconButton>
          <IconButton title={t("common.close")} onClick={() => setOpen(false)}>
            <X size={14} />
          </IconButton>
        </div>
        <Placeholder name="CopilotPanel" />
      </div>
      {settingsOpen && <AiSettingsDialog onClose={() => setSettingsOpen(false)} />}
    </aside>
  );
}
