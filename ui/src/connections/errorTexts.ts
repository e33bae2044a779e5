import { defineDictionary } from "../frame/i18n";

// Texts of "conn.savedNotFound"; filled with the connection screens.
export const connectionErrorTexts = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
