import { defineDictionary } from "../frame/i18n";

// Sidebar and tab texts; the frame's tab strip reads the four tab titles.
export const navigationDictionary = defineDictionary({
  en: { "tab.performance": "Performance", "tab.cluster": "Cluster", "tab.tools": "Tools", "tab.shell": "Shell" },
  es: { "tab.performance": "Rendimiento", "tab.cluster": "Clúster", "tab.tools": "Herramientas", "tab.shell": "Shell" },
  pt: { "tab.performance": "Performance", "tab.cluster": "Cluster", "tab.tools": "Ferramentas", "tab.shell": "Shell" },
  zh: { "tab.performance": "性能", "tab.cluster": "集群", "tab.tools": "工具", "tab.shell": "Shell" },
});
