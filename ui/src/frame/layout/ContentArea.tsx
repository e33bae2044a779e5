import { lazy, memo, Suspense } from "react";
import { Zap } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { commonDictionary, useTranslator } from "../i18n";
import { EmptyState, Spinner } from "../kit";
import { useAppStore } from "../store/appStore";
import type { Tab } from "../store/tabs";
import { tabElementId, tabPanelId } from "./TabBar";

// Each kind of tab loads with its first tab: the start-up page carries none of them (the charts
// library, the builders, the document views).
const CollectionTab = lazy(() => import("../../documents/CollectionTab").then((m) => ({ default: m.CollectionTab })));
const DatabaseView = lazy(() => import("../../databases/DatabaseView").then((m) => ({ default: m.DatabaseView })));
const PerformanceTab = lazy(() => import("../../performance/PerformanceTab").then((m) => ({ default: m.PerformanceTab })));
const ClusterTab = lazy(() => import("../../cluster/ClusterTab").then((m) => ({ default: m.ClusterTab })));
const ToolsTab = lazy(() => import("../../tools/ToolsTab").then((m) => ({ default: m.ToolsTab })));
const ShellTab = lazy(() => import("../../shell/ShellTab").then((m) => ({ default: m.ShellTab })));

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

/**
 * One tab's layer. It reads only its own tab and whether that tab is in front, so switching tabs
 * or changing one tab renders that tab alone. Behind the connection screen no tab is active.
 */
const TabLayer = memo(function TabLayer({ id }: { id: string }) {
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === id));
  const shown = useAppStore((s) => s.activeTabId === id);
  const active = useAppStore((s) => s.activeTabId === id && !s.showConnect);
  if (!tab) return null;
  return (
    <div
      data-testid="tab-layer"
      data-tab-id={id}
      role="tabpanel"
      id={tabPanelId(id)}
      aria-labelledby={tabElementId(id)}
      className="absolute inset-0"
      style={{ display: shown ? undefined : "none" }}
    >
      <Suspense fallback={<Spinner />}>
        <TabContent tab={tab} active={active} />
      </Suspense>
    </div>
  );
});

/** Every open tab keeps its own layer; only the active one is displayed. */
export function ContentArea() {
  const ids = useAppStore(useShallow((s) => s.tabs.map((t) => t.id)));
  const t = useTranslator(commonDictionary);
  return (
    <div className="relative min-h-0 flex-1" data-testid="content-area">
      {ids.length === 0 ? (
        <EmptyState icon={<Zap size={32} className="text-accent" />} title={t("app.selectTitle")}>
          {t("app.selectBody")}
        </EmptyState>
      ) : (
        ids.map((id) => <TabLayer key={id} id={id} />)
      )}
    </div>
  );
}
