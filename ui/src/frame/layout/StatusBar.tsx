import { useRef } from "react";
import { commonDictionary, useTranslator } from "../i18n";
import { useFocusKept } from "../kit/useFocusKept";
import { useAppStore } from "../store/appStore";
import { UpdateNotice } from "../../update/UpdateNotice";
import { VaultStatusMenu } from "../../vault/VaultStatusMenu";
import { StatusBarMenus } from "./StatusBarMenus";
import { CopilotToggle } from "./CopilotToggle";
import { connectionColor } from "./connectionColor";

export function StatusBar() {
  const t = useTranslator(commonDictionary);
  const connections = useAppStore((s) => s.connections);
  const activeTab = useAppStore((s) => s.tabs.find((x) => x.id === s.activeTabId) ?? null);
  const current =
    (activeTab && connections.find((c) => c.connId === activeTab.connId)) || connections[0] || null;
  const server = current?.server;
  // A dismissed update notice takes its focused button away.
  const bar = useRef<HTMLElement>(null);
  useFocusKept(bar, "button");

  return (
    <footer
      ref={bar}
      data-testid="status-bar"
      className="flex h-6 shrink-0 items-center gap-4 border-t border-border bg-panel px-3 text-[11px] text-muted"
    >
      {current ? (
        <>
          <span className="flex items-center gap-[6px]" data-testid="status-connection">
            <span className="inline-block h-[6px] w-[6px] rounded-full" style={{ background: connectionColor(current) }} />
            {current.name}
          </span>
          <span>MongoDB {server?.version ?? ""}</span>
          <span>
            {server?.topology ?? ""}
            {server?.setName ? ` (${server.setName})` : ""}
          </span>
          {activeTab?.db && (
            <span className="font-mono" data-testid="status-namespace">
              {activeTab.db}
              {activeTab.coll ? `.${activeTab.coll}` : ""}
            </span>
          )}
        </>
      ) : (
        <span data-testid="status-disconnected">{t("status.disconnected")}</span>
      )}
      <span className="ml-auto" data-testid="status-count">
        {t("status.activeConnections", { n: connections.length })}
      </span>
      <UpdateNotice />
      <VaultStatusMenu />
      <StatusBarMenus />
      <CopilotToggle />
    </footer>
  );
}
