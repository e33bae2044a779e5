import { defineDictionary } from "../frame/i18n";

// Texts of the saved-connection codes.
export const connectionErrorTexts = defineDictionary({
  en: { "conn.savedNotFound": "Saved connection not found" },
  es: { "conn.savedNotFound": "No se encontró la conexión guardada" },
  pt: { "conn.savedNotFound": "Conexão salva não encontrada" },
  zh: { "conn.savedNotFound": "未找到已保存的连接" },
});
