import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Eye, EyeOff, KeyRound, Plus, RefreshCw, Trash2 } from "lucide-react";
import { usePublishViewPart } from "../copilot/viewContext";
import { api } from "../frame/client";
import { useLatest } from "../frame/latest";
import { commonDictionary, getLocale, makeTranslator, useTranslator } from "../frame/i18n";
import { Badge, Button, Dialog, EmptyState, ErrorBox, IconButton, nameChallenge, Spinner, useFocusKept } from "../frame/kit";
import { requestConfirm, showToast, useAppStore } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { formatBytes, formatNumber } from "../frame/store/format";
import { QueryEditor } from "../query";
import { inlineText, keysOf, KEY_ORDER, prettyPrint } from "../documents/ejson";
import { parseKeepingOrder } from "../documents/storedOrder";
import { CreateIndexDialog } from "./CreateIndexDialog";
import { indexesDictionary } from "./indexesDictionary";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(indexesDictionary);

export interface IndexInfo {
  name: string;
  keys: Record<string, unknown>;
  unique: boolean;
  sparse: boolean;
  hidden: boolean;
  ttlSeconds: number | null;
  partialFilter: Record<string, unknown> | null;
  kind: string;
  size: number | null;
  ops: number | null;
  since: unknown;
  /** The listed index document as canonical Extended JSON text: every value exact, in stored order. */
  raw: string;
}

/**
 * The index with its key pattern in stored order: an object lists a key such as "2" first, so a
 * pattern holding one takes its order from `raw`.
 */
function inStoredOrder(ix: IndexInfo): IndexInfo {
  if (!Object.keys(ix.keys).some((k) => /^[0-9]/.test(k))) return ix;
  try {
    const key = (parseKeepingOrder(ix.raw) as Record<string, unknown>).key;
    if (typeof key !== "object" || key === null) return ix;
    return { ...ix, keys: Object.assign({ ...ix.keys }, { [KEY_ORDER]: keysOf(key) }) };
  } catch {
    return ix;
  }
}

export interface IndexesViewProps {
  /** The collection tab's id, under which the view context is published. */
  tabId?: string;
  connId: string;
  db: string;
  coll: string;
  readOnly?: boolean;
  /** Called after a create or a drop, so the collection tab can reload its figures. */
  onChanged?: () => void;
}

function sinceText(since: unknown): string {
  const v = typeof since === "object" && since !== null && "$date" in since ? (since as { $date: unknown }).$date : since;
  const d = new Date(typeof v === "object" && v !== null && "$numberLong" in v ? Number((v as { $numberLong: string }).$numberLong) : (v as string | number));
  return Number.isNaN(d.getTime()) ? String(v) : d.toLocaleString(getLocale());
}

/** The listed index document in shell text, as stored: NumberLong stays NumberLong, 5.0 stays 5.0. */
function storedIndexText(raw: string): string {
  try {
    return prettyPrint(parseKeepingOrder(raw));
  } catch {
    return raw;
  }
}

/** What the indexes tab tells the assistant it shows. */
function indexesContext(list: IndexInfo[] | null, error: string | null) {
  const flag = (on: boolean) => (on ? true : undefined);
  return {
    ...(list && {
      indexes: list.map((ix) => ({
        name: ix.name,
        keys: ix.keys,
        kind: ix.kind,
        unique: flag(ix.unique),
        sparse: flag(ix.sparse),
        hidden: flag(ix.hidden),
        ttlSeconds: ix.ttlSeconds ?? undefined,
        partialFilter: ix.partialFilter ?? undefined,
        sizeBytes: ix.size ?? undefined,
        usageOps: ix.ops ?? undefined,
      })),
    }),
    ...(error && { error }),
  };
}

export function IndexesView({ tabId, connId, db, coll, readOnly = false, onChanged }: IndexesViewProps) {
  const t = useTranslator(indexesDictionary);
  const c = useTranslator(commonDictionary);
  const target = useMemo(() => ({ connId, db, coll }), [connId, db, coll]);
  const [list, setList] = useState<IndexInfo[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [creating, setCreating] = useState(false);
  const [details, setDetails] = useState<IndexInfo | null>(null);

  const [requests] = useLatest();
  const load = useCallback(() => {
    setError(null);
    void requests.run(
      () => api.listIndexes<IndexInfo[]>(target),
      (listed) => setList(listed.map(inStoredOrder)),
      (e) => setError(e),
    );
  }, [target, requests]);
  usePublishViewPart(tabId, "indexes", useMemo(() => indexesContext(list, error === null ? null : errorText(error)), [list, error]));

  // The connection's refresh counter reloads every list that belongs to it.
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  useEffect(() => {
    load();
  }, [load, refreshKey]);

  const toggleHidden = async (ix: IndexInfo) => {
    try {
      await api.setIndexHidden(target, ix.name, !ix.hidden);
      showToast("success", () => text(ix.hidden ? "idx.nowVisible" : "idx.nowHidden", { name: ix.name }));
      load();
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };

  // A drop takes its row, and the focused button in it, away.
  const root = useRef<HTMLDivElement>(null);
  useFocusKept(root, '[data-testid="index-row"]', "td:first-child button");

  const drop = async (ix: IndexInfo) => {
    const ok = await requestConfirm({
      title: t("idx.dropTitle"),
      message: t("idx.dropMessage", { name: ix.name }),
      danger: true,
      confirmText: t("idx.dropConfirm"),
      challenge: nameChallenge("index", ix.name),
    });
    if (!ok) return;
    try {
      await api.dropIndex(target, ix.name);
      showToast("success", () => text("idx.dropped", { name: ix.name }));
      load();
      onChanged?.();
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };

  const th = "sticky top-0 bg-panel px-2 py-1 text-[10.5px] font-medium uppercase tracking-wider text-muted";
  return (
    <div ref={root} className="flex h-full flex-col" data-testid="indexes-view">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2">
        {!readOnly && (
          <Button size="sm" variant="primary" icon={<Plus size={13} />} onClick={() => setCreating(true)} data-testid="create-index">
            {t("idx.create")}
          </Button>
        )}
        <span className="flex-1" />
        <IconButton title={c("common.refresh")} onClick={load}>
          <RefreshCw size={14} />
        </IconButton>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        <ErrorBox error={error} className="m-3" />
        {!list && !error && (
          <div className="flex justify-center p-6">
            <Spinner />
          </div>
        )}
        {list && list.length === 0 && <EmptyState icon={<KeyRound size={28} />} title={t("idx.empty")} />}
        {list && list.length > 0 && (
          <table className="w-full border-collapse text-[12.5px]">
            <thead>
              <tr>
                <th className={`${th} text-left`}>{t("idx.col.name")}</th>
                <th className={`${th} text-left`}>{t("idx.col.type")}</th>
                <th className={`${th} text-right`}>{t("idx.col.size")}</th>
                <th className={`${th} text-right`}>{t("idx.col.usage")}</th>
                <th className={`${th} text-left`}>{t("idx.col.props")}</th>
                <th className={`${th} w-16`} />
              </tr>
            </thead>
            <tbody>
              {list.map((ix) => (
                <tr key={ix.name} className="group border-t border-border align-top" data-testid="index-row" data-name={ix.name}>
                  <td className="px-2 py-2">
                    <button type="button" className="font-mono hover:underline" onClick={() => setDetails(ix)}>
                      {ix.name}
                    </button>
                    <div className="mt-1 flex flex-wrap gap-1">
                      {keysOf(ix.keys).map((k) => (
                        <span key={k} className="rounded border border-border px-1 font-mono text-[11.5px]">
                          {k} <span className="text-accent">{inlineText(ix.keys[k])}</span>
                        </span>
                      ))}
                    </div>
                  </td>
                  <td className="px-2 py-2">
                    <Badge tone="info">{ix.kind}</Badge>
                  </td>
                  <td className="px-2 py-2 text-right tabular-nums">{formatBytes(ix.size)}</td>
                  <td className="px-2 py-2 text-right tabular-nums">
                    {ix.ops === null ? "—" : `${formatNumber(ix.ops)} ops`}
                    {ix.ops !== null && ix.since !== null && ix.since !== undefined && (
                      <div className="text-[11px] text-muted">{t("idx.since", { date: sinceText(ix.since) })}</div>
                    )}
                  </td>
                  <td className="px-2 py-2">
                    <div className="flex flex-wrap gap-1">
                      {ix.unique && <Badge tone="accent">unique</Badge>}
                      {ix.sparse && <Badge>sparse</Badge>}
                      {ix.hidden && <Badge tone="warn">{t("idx.badge.hidden")}</Badge>}
                      {ix.ttlSeconds !== null && <Badge tone="warn">{`TTL ${formatNumber(ix.ttlSeconds)}s`}</Badge>}
                      {ix.partialFilter !== null && <Badge>{t("idx.badge.partial")}</Badge>}
                    </div>
                  </td>
                  <td className="px-2 py-2">
                    {!readOnly && ix.name !== "_id_" && (
                      <div className="flex gap-1 opacity-0 group-hover:opacity-100 focus-within:opacity-100">
                        <IconButton
                          title={ix.hidden ? t("idx.makeVisible") : t("idx.hideFromPlanner")}
                          onClick={() => void toggleHidden(ix)}
                        >
                          {ix.hidden ? <Eye size={14} /> : <EyeOff size={14} />}
                        </IconButton>
                        <IconButton title={c("common.delete")} danger onClick={() => void drop(ix)}>
                          <Trash2 size={14} />
                        </IconButton>
                      </div>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
      {creating && (
        <CreateIndexDialog
          target={target}
          onClose={() => setCreating(false)}
          onCreated={() => {
            load();
            onChanged?.();
          }}
        />
      )}
      {details && (
        <Dialog title={t("idx.detailsTitle", { name: details.name })} onClose={() => setDetails(null)}>
          <QueryEditor value={storedIndexText(details.raw)} readOnly minHeight={120} />
        </Dialog>
      )}
    </div>
  );
}
