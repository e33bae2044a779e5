import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { useAppStore } from "../store/appStore";
import { ConfirmDialog, ToastStack } from "../kit";
import { hideSplash } from "../splash/splash";
import { ConnectionScreen } from "../../connections/ConnectionScreen";
import { takeUpOpenConnections } from "../../connections/connectionStore";
import { ViewContextPublisher } from "../../copilot/ViewContextPublisher";
import { useMcpActivityListeners } from "../../copilot/activity";
import { VaultDialog } from "../../vault/VaultDialog";
import { StatusBar } from "./StatusBar";
import { useCopilotPanel } from "./copilotPanel";
import { useCopilotShortcut } from "./useCopilotShortcut";
import { useMcpErrorToasts } from "./useMcpErrorToasts";
import { usePageKeys } from "./usePageKeys";
import { TextFieldMenu } from "./TextFieldMenu";
import { preloadMonacoWhenIdle } from "../../query/loadMonaco";
import { afterNextPaint, whenIdleAfterPaint } from "../idle";

// The sidebar and tabs are for an open connection: the first screen never shows them, so their
// code loads after the first frame, while the page is idle, or when a connection opens first.
const workspace = () => import("./Workspace");
const WorkspaceSidebar = lazy(() => workspace().then((m) => ({ default: m.WorkspaceSidebar })));
const WorkspaceTabs = lazy(() => workspace().then((m) => ({ default: m.WorkspaceTabs })));
// The copilot panel (a fifth of the start-up script) opens on demand: loaded when it first
// opens, or while the page is idle after the first frame.
const copilotPanel = () => import("../../copilot/CopilotPanel");
const CopilotPanel = lazy(() => copilotPanel().then((m) => ({ default: m.CopilotPanel })));

/** The root of the page: body row (sidebar, main area, copilot panel), status bar, window-wide overlays. */
export function AppLayout() {
  const hasConnections = useAppStore((s) => s.connections.length > 0);
  const showConnect = useAppStore((s) => s.showConnect);
  const copilotOpen = useCopilotPanel((s) => s.open);
  useCopilotShortcut();
  usePageKeys();
  useEffect(() => {
    // The start-up benchmark reads these: the frame's first render, and the animation frame
    // after it (for when the page's first paint came before the render).
    performance.mark("orvendix:frame");
    requestAnimationFrame(() => performance.mark("orvendix:frame-next"));
    hideSplash();
    whenIdleAfterPaint(() => {
      void workspace().catch(() => {});
      void copilotPanel().catch(() => {});
    });
  }, []);
  useEffect(() => {
    // The editor (3.5 MB of script) is for the workspace's screens: the connection screen shows
    // none, so it loads only once a connection is open, while the page is idle.
    if (hasConnections) preloadMonacoWhenIdle();
  }, [hasConnections]);

  return (
    <div className="flex h-full w-full flex-col" data-testid="frame-root">
      <div className="flex min-h-0 flex-1">
        {hasConnections && (
          <Suspense fallback={null}>
            <WorkspaceSidebar />
          </Suspense>
        )}
        <main className="flex min-w-0 flex-1 flex-col">
          {(showConnect || !hasConnections) && <ConnectionScreen />}
          {/* Tab contents stay mounted behind the connection screen so they keep their work. */}
          {hasConnections && (
            <Suspense fallback={null}>
              <WorkspaceTabs hidden={showConnect} />
            </Suspense>
          )}
        </main>
        {copilotOpen && (
          <Suspense fallback={null}>
            <CopilotPanel />
          </Suspense>
        )}
      </div>
      <StatusBar />
      <AfterFirstPaint>
        <McpListeners />
        <OpenConnections />
        <ViewContextPublisher />
        <VaultDialog />
        <ConfirmDialog />
        <ToastStack />
        <TextFieldMenu />
      </AfterFirstPaint>
    </div>
  );
}

const UNPAINTED_MOUNT_MS = 1000;

/**
 * Mounts its children once the first frame has been painted: the MCP listeners and the overlays,
 * which that frame never shows (their requests wait in the stores until then). A window that is
 * not shown paints no frame: then after a second, so MCP approvals still reach the page.
 */
function AfterFirstPaint({ children }: { children: ReactNode }) {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    const show = () => setPainted(true);
    afterNextPaint(show);
    const timer = setTimeout(show, UNPAINTED_MOUNT_MS);
    return () => clearTimeout(timer);
  }, []);
  return painted ? <>{children}</> : null;
}

/** Takes up the connections the back end kept open (a page loaded again after its process ended). */
function OpenConnections() {
  useEffect(() => {
    void takeUpOpenConnections();
  }, []);
  return null;
}

function McpListeners() {
  useMcpErrorToasts();
  useMcpActivityListeners();
  return null;
}
