import { defineDictionary } from "../frame/i18n";

// The shell area error texts ("shell."); filled with the shell tab.
export const shellErrorDictionary = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
