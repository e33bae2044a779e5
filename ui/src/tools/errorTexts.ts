import { defineDictionary } from "../frame/i18n";

// Texts of the "export." and "import." codes.
export const transferErrorTexts = defineDictionary({
  en: {
    "export.unknownFormat": "Unknown export format: {format}",
    "import.badValue": "Value '{value}' is not a valid {expected}",
    "import.notObject": "Expected an object, found {found}",
    "import.docFailed": "Document {index} was not inserted",
  },
  es: {
    "export.unknownFormat": "Formato de exportación desconocido: {format}",
    "import.badValue": "El valor '{value}' no es un {expected} válido",
    "import.notObject": "Se esperaba un objeto, se encontró {found}",
    "import.docFailed": "El documento {index} no se insertó",
  },
  pt: {
    "export.unknownFormat": "Formato de exportação desconhecido: {format}",
    "import.badValue": "O valor '{value}' não é um {expected} válido",
    "import.notObject": "Esperava-se um objeto, encontrado {found}",
    "import.docFailed": "O documento {index} não foi inserido",
  },
  zh: {
    "export.unknownFormat": "未知的导出格式：{format}",
    "import.badValue": "值 '{value}' 不是有效的 {expected}",
    "import.notObject": "应为对象，实际为 {found}",
    "import.docFailed": "文档 {index} 未插入",
  },
});
