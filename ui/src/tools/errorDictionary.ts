import { defineDictionary } from "../frame/i18n";

// The data-transfer tools error texts ("tools."); filled with the tools tab.
export const toolsErrorDictionary = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
