import { defineDictionary } from "../frame/i18n";

// Texts of the "patterns." codes; filled with the query patterns view.
export const patternErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
