import { defineDictionary } from "../i18n";

export const jobProgressDictionary = defineDictionary({
  en: {
    "ie.progress.count": "{processed} {label}",
    "ie.progress.countOf": "{processed} {label} of {total}",
    "ie.progress.failed": " · {failed} failed",
  },
  es: {
    "ie.progress.count": "{processed} {label}",
    "ie.progress.countOf": "{processed} {label} de {total}",
    "ie.progress.failed": " · {failed} con error",
  },
  pt: {
    "ie.progress.count": "{processed} {label}",
    "ie.progress.countOf": "{processed} {label} de {total}",
    "ie.progress.failed": " · {failed} com falha",
  },
  zh: {
    "ie.progress.count": "{processed} {label}",
    "ie.progress.countOf": "{processed} / {total} {label}",
    "ie.progress.failed": " · {failed} 失败",
  },
});
