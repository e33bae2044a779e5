import { defineDictionary } from "../frame/i18n";

// The error text of "update.check"; the button label of the same key lives in the notice's dictionary.
export const updateErrorDictionary = defineDictionary({
  en: { "update.check": "Could not check for a new version" },
  es: { "update.check": "No se pudo comprobar si hay una versión nueva" },
  pt: { "update.check": "Não foi possível verificar se há versão nova" },
  zh: { "update.check": "无法检查是否有新版本" },
});
