import { defineDictionary } from "../frame/i18n";

// Texts of "an.badCommand"; filled with the slow-operation analysis.
export const analysisErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
