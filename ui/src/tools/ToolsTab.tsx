import { useEffect, useMemo, useState } from "react";
import { DatabaseBackup, FileDown, FileUp, HardDriveUpload } from "lucide-react";
import { useTranslator } from "../frame/i18n";
import { cx } from "../frame/kit/cx";
import { useAppStore } from "../frame/store/appStore";
import type { Tab, ToolKind } from "../frame/store/tabs";
import { DumpPanel } from "./DumpPanel";
import { RestorePanel } from "./RestorePanel";
import { TransferLauncher } from "./TransferLauncher";
import { toolsDictionary } from "./toolsDictionary";
import type { Preset } from "./toolsModel";

const TOOLS: { kind: ToolKind; icon: typeof FileDown }[] = [
  { kind: "dump", icon: DatabaseBackup },
  { kind: "restore", icon: HardDriveUpload },
  { kind: "export", icon: FileDown },
  { kind: "import", icon: FileUp },
];

/** Dump, restore, export and import for one connection; every panel stays mounted so its inputs,
 *  job and result survive switching tools. */
export function ToolsTab({ tab }: { tab: Tab; active: boolean }) {
  const t = useTranslator(toolsDictionary);
  const connName = useAppStore((s) => s.connections.find((c) => c.connId === tab.connId)?.name);
  const [tool, setTool] = useState<ToolKind>(tab.tool ?? "dump");
  const preset: Preset = useMemo(
    () => ({ db: tab.db, coll: tab.coll, tool: tab.tool, nonce: tab.nonce ?? 0 }),
    // A preset is renewed by a new opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [tab.nonce],
  );
  useEffect(() => {
    if (tab.tool) setTool(tab.tool);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.nonce]);

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="tools-tab">
      <div className="border-b border-border px-4 py-2">
        <div className="text-[15px] font-semibold">{t("tools.title")}</div>
        <div className="text-[12px] text-muted">
          {connName ? `${connName} · ` : ""}
          {t("tools.subtitle")}
        </div>
      </div>
      <div className="flex min-h-0 flex-1">
        <nav className="flex w-56 shrink-0 flex-col gap-1 border-r border-border p-2" aria-label={t("tools.title")}>
          {TOOLS.map(({ kind, icon: Icon }) => (
            <button
              key={kind}
              type="button"
              aria-current={tool === kind ? "page" : undefined}
              data-testid={`tools-nav-${kind}`}
              onClick={() => setTool(kind)}
              className={cx("flex gap-2 rounded px-2 py-1.5 text-left", tool === kind ? "bg-hover text-text" : "text-muted hover:bg-hover hover:text-text")}
            >
              <Icon size={16} className="mt-0.5 shrink-0" />
              <span className="flex flex-col">
                <span className="text-[12.5px] font-medium">{t(`tools.${kind}`)}</span>
                <span className="text-[11px] text-muted">{t(`tools.${kind}.desc`)}</span>
              </span>
            </button>
          ))}
        </nav>
        <div className="min-w-0 flex-1 overflow-auto p-4">
          <div className={cx(tool !== "dump" && "hidden")}>
            <DumpPanel connId={tab.connId} preset={preset} />
          </div>
          <div className={cx(tool !== "restore" && "hidden")}>
            <RestorePanel connId={tab.connId} preset={preset} />
          </div>
          <div className={cx(tool !== "export" && "hidden")}>
            <TransferLauncher connId={tab.connId} preset={preset} mode="export" />
          </div>
          <div className={cx(tool !== "import" && "hidden")}>
            <TransferLauncher connId={tab.connId} preset={preset} mode="import" />
          </div>
        </div>
      </div>
    </div>
  );
}
