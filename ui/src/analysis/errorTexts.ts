import { defineDictionary } from "../frame/i18n";

export const analysisErrorTexts = defineDictionary({
  en: { "an.badCommand": "The logged command is not a document and cannot be analyzed" },
  es: { "an.badCommand": "El comando registrado no es un documento y no se puede analizar" },
  pt: { "an.badCommand": "O comando registrado não é um documento e não pode ser analisado" },
  zh: { "an.badCommand": "记录的命令不是文档，无法分析" },
});
