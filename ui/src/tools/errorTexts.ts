import { defineDictionary } from "../frame/i18n";

// Texts of the "export." and "import." codes; filled with the data-transfer tools.
export const transferErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
