import { defineDictionary } from "../frame/i18n";

// Texts of the "docs." codes the document commands answer with.
export const documentErrorTexts = defineDictionary({
  en: {
    "docs.nothingToInsert": "No documents to insert",
    "docs.idImmutable": "The _id field cannot be changed",
    "docs.notFound": "Document not found (it may have been deleted)",
    "docs.badUpdate": "The update must be an operator document or a pipeline",
    "docs.emptyReplacement": "The document is empty: saving it would leave only its _id",
  },
  es: {
    "docs.nothingToInsert": "No hay documentos para insertar",
    "docs.idImmutable": "El campo _id no se puede cambiar",
    "docs.notFound": "Documento no encontrado (puede que se haya eliminado)",
    "docs.badUpdate": "La actualización debe ser un documento de operadores o un pipeline",
    "docs.emptyReplacement": "El documento está vacío: guardarlo dejaría solo su _id",
  },
  pt: {
    "docs.nothingToInsert": "Nenhum documento para inserir",
    "docs.idImmutable": "O campo _id não pode ser alterado",
    "docs.notFound": "Documento não encontrado (pode ter sido excluído)",
    "docs.badUpdate": "A atualização deve ser um documento de operadores ou um pipeline",
    "docs.emptyReplacement": "O documento está vazio: salvá-lo deixaria apenas o _id",
  },
  zh: {
    "docs.nothingToInsert": "没有要插入的文档",
    "docs.idImmutable": "_id 字段不能更改",
    "docs.notFound": "未找到文档（可能已被删除）",
    "docs.badUpdate": "更新必须是操作符文档或管道",
    "docs.emptyReplacement": "文档为空：保存后将只剩下 _id",
  },
});
