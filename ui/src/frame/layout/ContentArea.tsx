import { Zap } from "lucide-react";
import { commonDictionary, useTranslator } from "../i18n";
import { EmptyState } from "../kit";
import { useAppStore } from "../store/appStore";
import type { Tab } from "../store/tabs";
import { CollectionTab } from "../../documents/CollectionTab";
import { DatabaseView } from "../../databases/DatabaseView";
import { PerformanceTab } from "../../performance/PerformanceTab";
import { ClusterTab } from "../../cluster/ClusterTab";
import { ToolsTab } from "../../tools/ToolsTab";
import { ShellTab } from "../../shell/ShellTab";

function TabContent({ tab, active }: { tab: Tab; active: boolean }) {
  switch (tab.kind) {
    case "collection":
      return <CollectionTab tab={tab} active={active} />;
    case "database":
      return <DatabaseView tabId={tab.id} connId={tab.connId} db={tab.db ?? ""} />;
    case "performance":
      return <PerformanceTab tabId={tab.id} connId={tab.connId} active={active} />;
    case "cluster":
      return <ClusterTab tab={tab} active={active} />;
    case "tools":
      return <ToolsTab tab={tab} active={active} />;
    case "shell":
      return <ShellTab tab={tab} active={active} />;
    default:
      return null;
  }
}

/** Every open tab keeps its own layer; only the active one is displayed. */
export function ContentArea() {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const t = useTranslator(commonDictionary);
  return (
    <div className="relative min-h-0 flex-1" data-testid="content-area">
      {tabs.length === 0 ? (
        <EmptyState icon={<Zap size={32} className="text-accent" />} title={t("app.selectTitle")}>
          {t("app.selectBody")}
        </EmptyState>
      ) : (
        tabs.map((tab) => {
          const active = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              data-testid="tab-layer"
              data-tab-id={tab.id}
              className="absolute inset-0"
              style={{ display: active ? undefined : "none" }}
            >
              <TabContent tab={tab} active={active} />
            </div>
          );
        })
      )}
    </div>
  );
}
