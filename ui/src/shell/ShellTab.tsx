import { Suspense, lazy, useCallback, useEffect, useRef, useState } from "react";
import { Eraser, RotateCw, Terminal } from "lucide-react";
import { shellClient } from "../frame/client";
import { useTranslator } from "../frame/i18n";
import { IconButton, Spinner } from "../frame/kit";
import { useAppStore } from "../frame/store";
import type { Tab } from "../frame/store/tabs";
import { MongoshSetup } from "./MongoshSetup";
import type { MongoshInfo } from "./model";
import { shellDictionary } from "./shellDictionary";

// The terminal (and xterm with it) loads when the first shell is ready, not with the tab.
const ShellTerminal = lazy(() => import("./ShellTerminal").then((m) => ({ default: m.ShellTerminal })));

type Status = "checking" | "missing" | "ready";

export function ShellTab({ tab, active }: { tab: Tab; active: boolean }) {
  const t = useTranslator(shellDictionary);
  const name = useAppStore((s) => s.connections.find((c) => c.connId === tab.connId)?.name ?? tab.connId);
  const [status, setStatus] = useState<Status>("checking");
  const [info, setInfo] = useState<MongoshInfo | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [restarts, setRestarts] = useState(0);
  const [clears, setClears] = useState(0);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const found = useCallback((i: MongoshInfo | null) => {
    setInfo(i);
    setStatus(i ? "ready" : "missing");
  }, []);

  const search = useCallback(() => {
    setStatus("checking");
    setError(null);
    shellClient.findMongosh<MongoshInfo>().then(
      (i) => alive.current && found(i),
      (e) => {
        if (!alive.current) return;
        setError(e);
        setStatus("missing");
      },
    );
  }, [found]);

  useEffect(search, [search]);
  const restart = useCallback(() => setRestarts((n) => n + 1), []);

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="shell-tab">
      <div className="flex items-center gap-3 border-b border-border px-3 py-2">
        <Terminal size={16} className="shrink-0 text-accent" />
        <div className="min-w-0 flex-1">
          <div className="truncate text-[14px] font-semibold">
            {name}
            {tab.db && <span className="font-normal text-muted"> · {tab.db}</span>}
          </div>
          {info && (
            <div className="truncate text-[11px] text-muted" title={info.path}>
              {t("shell.header.version", { version: info.version })} · {t(`shell.source.${info.source}`)}
            </div>
          )}
        </div>
        {status === "ready" && (
          <>
            <span className="hidden text-[11px] text-muted min-[1024px]:inline">{t("shell.hint")}</span>
            <IconButton title={t("shell.header.clear")} onClick={() => setClears((n) => n + 1)}>
              <Eraser size={14} />
            </IconButton>
            <IconButton title={t("shell.header.restart")} onClick={restart}>
              <RotateCw size={14} />
            </IconButton>
          </>
        )}
      </div>
      {status === "checking" && (
        <div className="flex flex-1 items-center justify-center gap-2 text-muted">
          <Spinner size={16} />
          <span>{t("shell.checking")}</span>
        </div>
      )}
      {status === "missing" && <MongoshSetup error={error} onFound={found} onRetry={search} />}
      {status === "ready" && (
        <Suspense fallback={null}>
          <ShellTerminal key={restarts} connId={tab.connId} db={tab.db} active={active} clears={clears} onReconnect={restart} />
        </Suspense>
      )}
    </div>
  );
}
