import { defineDictionary } from "../frame/i18n";

// Texts of the "docs." codes; filled with the document views.
export const documentErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
