import { Construction } from "lucide-react";
import { defineDictionary, useTranslator } from "../i18n";
import { EmptyState } from "./EmptyState";

// What each screen that is not built yet is called where it stands in.
const placeholderDictionary = defineDictionary({
  en: {
    "placeholder.body": "This screen is not available yet.",
    "placeholder.ConnectionScreen": "Connections",
    "placeholder.SidebarTree": "Databases",
    "placeholder.DatabaseView": "Database",
    "placeholder.CollectionTab": "Collection",
    "placeholder.AggregationView": "Aggregation",
    "placeholder.SchemaView": "Schema",
    "placeholder.IndexesView": "Indexes",
    "placeholder.PerformanceTab": "Performance",
    "placeholder.ClusterTab": "Cluster",
    "placeholder.ToolsTab": "Tools",
    "placeholder.ShellTab": "Shell",
    "placeholder.QueryPatternsView": "Query patterns",
    "placeholder.SlowOpAnalysisPanel": "Slow operation analysis",
    "placeholder.CopilotPanel": "Copilot",
    "placeholder.VaultDialog": "Vault",
  },
  es: {
    "placeholder.body": "Esta pantalla aún no está disponible.",
    "placeholder.ConnectionScreen": "Conexiones",
    "placeholder.SidebarTree": "Bases de datos",
    "placeholder.DatabaseView": "Base de datos",
    "placeholder.CollectionTab": "Colección",
    "placeholder.AggregationView": "Agregación",
    "placeholder.SchemaView": "Esquema",
    "placeholder.IndexesView": "Índices",
    "placeholder.PerformanceTab": "Rendimiento",
    "placeholder.ClusterTab": "Clúster",
    "placeholder.ToolsTab": "Herramientas",
    "placeholder.ShellTab": "Shell",
    "placeholder.QueryPatternsView": "Patrones de consulta",
    "placeholder.SlowOpAnalysisPanel": "Análisis de operación lenta",
    "placeholder.CopilotPanel": "Copiloto",
    "placeholder.VaultDialog": "Bóveda",
  },
  pt: {
    "placeholder.body": "Esta tela ainda não está disponível.",
    "placeholder.ConnectionScreen": "Conexões",
    "placeholder.SidebarTree": "Bancos de dados",
    "placeholder.DatabaseView": "Banco de dados",
    "placeholder.CollectionTab": "Coleção",
    "placeholder.AggregationView": "Agregação",
    "placeholder.SchemaView": "Esquema",
    "placeholder.IndexesView": "Índices",
    "placeholder.PerformanceTab": "Desempenho",
    "placeholder.ClusterTab": "Cluster",
    "placeholder.ToolsTab": "Ferramentas",
    "placeholder.ShellTab": "Shell",
    "placeholder.QueryPatternsView": "Padrões de consulta",
    "placeholder.SlowOpAnalysisPanel": "Análise de operação lenta",
    "placeholder.CopilotPanel": "Copiloto",
    "placeholder.VaultDialog": "Cofre",
  },
  zh: {
    "placeholder.body": "此界面尚不可用。",
    "placeholder.ConnectionScreen": "连接",
    "placeholder.SidebarTree": "数据库",
    "placeholder.DatabaseView": "数据库",
    "placeholder.CollectionTab": "集合",
    "placeholder.AggregationView": "聚合",
    "placeholder.SchemaView": "模式",
    "placeholder.IndexesView": "索引",
    "placeholder.PerformanceTab": "性能",
    "placeholder.ClusterTab": "集群",
    "placeholder.ToolsTab": "工具",
    "placeholder.ShellTab": "Shell",
    "placeholder.QueryPatternsView": "查询模式",
    "placeholder.SlowOpAnalysisPanel": "慢操作分析",
    "placeholder.CopilotPanel": "副驾驶",
    "placeholder.VaultDialog": "保管库",
  },
});

/** The title a stand-in shows for a screen, in the current language. */
export function usePlaceholderTitle(name: string): string {
  return useTranslator(placeholderDictionary)(`placeholder.${name}`);
}

/** Stands in for a feature screen that is not built yet. */
export function Placeholder({ name }: { name: string }) {
  const t = useTranslator(placeholderDictionary);
  return (
    <div className="h-full w-full" data-testid={`placeholder-${name}`} data-placeholder={name}>
      <EmptyState icon={<Construction size={28} className="text-muted" />} title={t(`placeholder.${name}`)}>
        {t("placeholder.body")}
      </EmptyState>
    </div>
  );
}
