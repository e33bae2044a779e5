import { defineDictionary } from "../frame/i18n";

// Texts of the "ai." and "mcp." codes; filled with the AI features.
export const aiErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
