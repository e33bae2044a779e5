import { platform } from "../frame/client/platform";
import { getLanguage } from "../frame/i18n";

const DOWNLOAD_PAGES: Record<string, string> = {
  en: "https://www.quendrax.com/en/orvendix/download",
  es: "https://www.quendrax.com/es/orvendix/download",
  pt: "https://www.quendrax.com/pt-br/orvendix/download",
  zh: "https://www.quendrax.com/zh-cn/orvendix/download",
};

/** Opens the download page, in the current interface language, in the system browser. */
export function openDownloadPage(): Promise<void> {
  const url = DOWNLOAD_PAGES[getLanguage()] ?? DOWNLOAD_PAGES.en;
  return platform.openUrl(url).then(() => undefined);
}
