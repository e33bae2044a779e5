import { defineDictionary } from "../frame/i18n";

// The vault area error texts ("vault."); filled with the vault dialogs.
export const vaultErrorDictionary = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
