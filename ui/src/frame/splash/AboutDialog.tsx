import { useEffect, useState } from "react";
import { commonDictionary, useTranslator } from "../i18n";
import { Button, Dialog } from "../kit";
import { getAppVersion } from "../client/platform";
import { UpdateCheckBlock } from "../../update/UpdateCheckBlock";

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslator(commonDictionary);
  const [version, setVersion] = useState("");
  useEffect(() => {
    let live = true;
    getAppVersion().then(
      (v) => live && setVersion(String(v)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <Dialog
      title={t("about.title")}
      onClose={onClose}
      width={440}
      testId="about-dialog"
      footer={<Button onClick={onClose}>{t("common.close")}</Button>}
    >
      <div className="flex flex-col items-center gap-2 text-center">
        <h3 className="m-0 text-[18px] font-semibold">Orvendix</h3>
        <div className="text-[12px] text-muted">
          {t("about.version")} <span data-testid="about-version">{version}</span>
        </div>
        <p className="m-0 max-w-[340px] text-[12.5px] text-muted">{t("about.description")}</p>
        <UpdateCheckBlock />
      </div>
    </Dialog>
  );
}
