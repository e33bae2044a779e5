import { useMemo, useState } from "react";
import { Download, FolderOpen, Search, Terminal } from "lucide-react";
import { api, platform, shellClient } from "../frame/client";
import { makeTranslator, useTranslator } from "../frame/i18n";
import { Badge, Button, ErrorBox, JobProgressBar, useJobProgress } from "../frame/kit";
import { newId, showToast } from "../frame/store";
import { MANUAL_INSTALL_URL, inMebibytes, isWindows, type MongoshInfo } from "./model";
import { shellDictionary } from "./shellDictionary";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(shellDictionary);

/** What a shell tab shows when no working mongosh was found: download, choose, or search again. */
export function MongoshSetup({ error, onFound, onRetry }: { error: unknown; onFound: (info: MongoshInfo) => void; onRetry: () => void }) {
  const t = useTranslator(shellDictionary);
  const jobId = useMemo(() => `mongosh-${newId()}`, []);
  const progress = useJobProgress(jobId);
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState<unknown>(error);

  const download = () => {
    setBusy(true);
    setShown(null);
    shellClient.downloadMongosh<MongoshInfo>(jobId).then(
      (info) => {
        showToast("success", () => text("shell.download.done", { version: info.version }));
        onFound(info);
      },
      (e) => {
        setShown(e);
        setBusy(false);
      },
    );
  };

  const choose = async () => {
    const picked = await platform.openDialog({
      multiple: false,
      directory: false,
      ...(isWindows() ? { filters: [{ name: "mongosh", extensions: ["exe"] }] } : {}),
    });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setShown(null);
    shellClient.findMongosh<MongoshInfo>(path).then(
      (info) => {
        if (info) onFound(info);
      },
      (e) => setShown(e),
    );
  };

  return (
    <div className="flex min-h-0 flex-1 items-start justify-center overflow-auto p-6">
      <div className="flex w-full max-w-[32rem] flex-col gap-3 rounded border border-border bg-panel p-6" data-testid="mongosh-setup">
        <div className="flex items-center gap-2">
          <Terminal size={16} className="text-muted" />
          <h2 className="text-[15px] font-semibold">{t("shell.missing.title")}</h2>
          <Badge tone="warn">mongosh</Badge>
        </div>
        <p className="text-[12.5px] leading-relaxed text-muted">{t("shell.missing.body")}</p>
        {busy ? (
          <div className="flex flex-col gap-2">
            <span className="text-[12.5px]">{t("shell.download.running")}</span>
            <JobProgressBar progress={inMebibytes(progress)} label={t("shell.download.label")} />
            <div className="flex justify-end">
              <Button size="sm" variant="danger" onClick={() => void api.cancelJob(jobId).catch(() => {})}>
                {t("shell.download.cancel")}
              </Button>
            </div>
          </div>
        ) : (
          <div className="flex flex-wrap gap-2">
            <Button variant="primary" icon={<Download size={14} />} onClick={download}>
              {t("shell.missing.download")}
            </Button>
            <Button icon={<FolderOpen size={14} />} onClick={() => void choose()}>
              {isWindows() ? t("shell.missing.choose") : t("shell.missing.chooseUnix")}
            </Button>
            <Button variant="ghost" icon={<Search size={14} />} onClick={onRetry}>
              {t("shell.missing.retry")}
            </Button>
          </div>
        )}
        <ErrorBox error={shown} />
        <p className="selectable text-[11px] text-muted">{t("shell.missing.manual", { url: MANUAL_INSTALL_URL })}</p>
      </div>
    </div>
  );
}
