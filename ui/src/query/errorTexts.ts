import { defineDictionary } from "../frame/i18n";

// Texts of the query parser codes ("parse."); filled with the query syntax.
export const queryErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
