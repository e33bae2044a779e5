import { defineDictionary } from "../frame/i18n";

// The cluster area error texts ("cluster.").
export const clusterErrorDictionary = defineDictionary({
  en: { "cluster.unauthorized": "Not authorized to run {command} (requires the clusterMonitor role)" },
  es: { "cluster.unauthorized": "Sin autorización para ejecutar {command} (requiere el rol clusterMonitor)" },
  pt: { "cluster.unauthorized": "Sem autorização para executar {command} (requer o papel clusterMonitor)" },
  zh: { "cluster.unauthorized": "无权运行 {command}（需要 clusterMonitor 角色）" },
});
