import { defineDictionary } from "../i18n";

export const jobProgressDictionary = defineDictionary({
  en: { "job.progressOf": "{processed} {label} of {total}", "job.progress": "{processed} {label}", "job.failed": "{failed} failed" },
  es: { "job.progressOf": "{processed} {label} de {total}", "job.progress": "{processed} {label}", "job.failed": "{failed} con error" },
  pt: { "job.progressOf": "{processed} {label} de {total}", "job.progress": "{processed} {label}", "job.failed": "{failed} com falha" },
  zh: { "job.progressOf": "{processed} {label} / 共 {total}", "job.progress": "{processed} {label}", "job.failed": "{failed} 个失败" },
});
