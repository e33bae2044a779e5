import { useEffect } from "react";
import { Download, X } from "lucide-react";
import { useTranslator } from "../frame/i18n";
import { updateDictionary } from "./updateDictionary";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, useUpdateStore } from "./updateStore";
import { openDownloadPage } from "./downloadPage";

/** The status bar's notice of a newer version; also owns the automatic check schedule. */
export function UpdateNotice() {
  const t = useTranslator(updateDictionary);
  const status = useUpdateStore((s) => s.status);
  const skipped = useUpdateStore((s) => s.skipped);
  const skip = useUpdateStore((s) => s.skip);

  useEffect(() => {
    const auto = () => void useUpdateStore.getState().check(false);
    const first = setTimeout(auto, FIRST_CHECK_MS);
    const every = setInterval(auto, CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  if (!status || !status.available || status.latest === skipped) return null;
  return (
    <span className="flex items-center" data-testid="update-notice">
      <button
        type="button"
        title={t("update.noticeTip")}
        className="inline-flex items-center gap-1 rounded px-[6px] text-accent hover:bg-hover"
        onClick={() => void openDownloadPage().catch(() => {})}
      >
        <Download size={11} /> {t("update.notice", { version: status.latest })}
      </button>
      <button
        type="button"
        title={t("update.dismiss")}
        aria-label={t("update.dismiss")}
        data-testid="update-dismiss"
        className="inline-flex items-center rounded px-1 text-muted hover:bg-hover hover:text-text"
        onClick={skip}
      >
        <X size={11} />
      </button>
    </span>
  );
}
