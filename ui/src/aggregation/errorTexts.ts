import { defineDictionary } from "../frame/i18n";

// Texts of the "agg." codes; filled with the aggregation editor.
export const aggregationErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
