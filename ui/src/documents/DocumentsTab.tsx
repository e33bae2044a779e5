import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ChevronLeft, ChevronRight, FileDown, FileUp, History, Plus, RefreshCw, Search, SlidersHorizontal, Trash2 } from "lucide-react";
import { api, type CollectionTarget } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { Button, EmptyState, ErrorBox, IconButton, OnEscape, SegmentedControl, Spinner, copyText } from "../frame/kit";
import { countChallenge, mathChallenge } from "../frame/kit/challenges";
import { isComposing } from "../frame/kit/focus";
import type { AppError } from "../frame/errors";
import { requestConfirm, showToast, useAppStore } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { formatMs, formatNumber } from "../frame/store/format";
import { newId } from "../frame/store/newId";
import { storage } from "../frame/store/storage";
import { afterNextPaint, whenIdleAfterPaint } from "../frame/idle";
import { useLatest } from "../frame/latest";
import { usePublishViewPart } from "../copilot/viewContext";
import { ExplainDialog } from "../indexes/ExplainDialog";
import { ExportDialog } from "../tools/ExportDialog";
import { ImportDialog } from "../tools/ImportDialog";
import { transferDictionary } from "../tools/transferDictionary";
import { collectionKey, recordFields } from "../query";
import type { DocumentActions } from "./actions";
import { BulkUpdateDialog } from "./BulkUpdateDialog";
import { DocumentEditorDialog, type EditorMode } from "./DocumentEditorDialog";
import { DocumentJsonView } from "./DocumentJsonView";
import { DocumentListView } from "./DocumentListView";
import { DocumentTableView } from "./DocumentTableView";
import { HistoryList } from "./HistoryList";
import { NUMBER_LABELS, QueryOptions } from "./QueryOptions";
import { documentsDictionary } from "./documentsDictionary";
import { prettyPrint } from "./ejson";
import { idArgument, inStoredOrder, isEditable, rememberNotEditable, rememberOrderedTexts } from "./storedOrder";
import { EMPTY_FORM, PAGE_SIZES, badNumbers, historyKey, isEmptyQuery, isProjected, formText, pageWindow, paging, readHistory, readPageSize, readViewMode, toFindQuery, documentsContext, type FindQuery, withEntry, type QueryForm, type ViewMode } from "./queryModel";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(documentsDictionary);
// What a delete that removed nothing reports.
const NOT_FOUND: AppError = { code: "docs.notFound", params: {}, detail: null };

// The bar's icons, built once: the renderer skips an element that is the same object as at the
// last render, and the bar renders again with every page.
const ICONS = {
  search: <Search size={14} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-muted" />,
  history: <History size={15} />,
  options: <SlidersHorizontal size={14} />,
  add: <Plus size={14} />,
  delete: <Trash2 size={14} />,
  export: <FileDown size={14} />,
  import: <FileUp size={14} />,
  previous: <ChevronLeft size={15} />,
  next: <ChevronRight size={15} />,
  refresh: <RefreshCw size={14} />,
  refreshing: <RefreshCw size={14} className="animate-spin" />,
};

export interface FindResult {
  docs: unknown[];
  // [index in docs, text]: documents whose key order the objects lost, as stored.
  orderedTexts?: [number, string][];
  // Indices in docs of documents the objects do not give whole (a field name given twice).
  notEditable?: number[];
  elapsedMs: number;
}
interface CountResult {
  count: number;
  estimated: boolean;
}
/** The page on screen and the query, page and page size that produced it. */
interface ShownPage {
  result: FindResult;
  form: QueryForm;
  page: number;
  pageSize: number;
}

export function DocumentsTab({
  tabId,
  target,
  readOnly,
  onChanged,
}: {
  tabId: string;
  target: CollectionTarget;
  readOnly: boolean;
  onChanged?: () => void;
}) {
  const t = useTranslator(documentsDictionary);
  const c = useTranslator(commonDictionary);
  const [typed, setTyped] = useState<QueryForm>(EMPTY_FORM);
  const [applied, setApplied] = useState<QueryForm>(EMPTY_FORM);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [explaining, setExplaining] = useState<FindQuery | null>(null);
  const [viewMode, setViewMode] = useState<ViewMode>(readViewMode);
  const [pageSize, setPageSize] = useState<number>(readPageSize);
  const [shown, setShown] = useState<ShownPage | null>(null);
  const [count, setCount] = useState<CountResult | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [editor, setEditor] = useState<{ mode: EditorMode; doc?: unknown; key: number } | null>(null);
  const [bulkUpdate, setBulkUpdate] = useState(false);
  const [transfer, setTransfer] = useState<"export" | "import" | null>(null);
  const tr = useTranslator(transferDictionary);
  const [history, setHistory] = useState<QueryForm[]>(() => readHistory(target.db, target.coll));
  const [historyOpen, setHistoryOpen] = useState(false);
  const [addMenuOpen, setAddMenuOpen] = useState(false);
  const [latest, loading] = useLatest();
  // The find whose first page the count on show belongs to.
  const countOf = useRef<number | null>(null);
  // The job id of the find in flight, so that it can be cancelled.
  const findJob = useRef<string | null>(null);
  const editorKey = useRef(0);
  const openEditor = useCallback((mode: EditorMode, doc?: unknown) => setEditor({ mode, doc, key: ++editorKey.current }), []);
  const { connId, db, coll } = target;
  const targetRef = useRef(target);
  targetRef.current = target;

  // A first page is counted; so is a page shown again after a change (recount).
  const runPage = useCallback(
    async (p: number, form: QueryForm, n: number, recount = false) => {
      const request = latest.begin();
      setError(null);
      const q = toFindQuery(form);
      const { skip, limit } = pageWindow(q, p, n);
      const here = targetRef.current;
      const jobId = newId();
      findJob.current = jobId;
      try {
        const r = await api.find<FindResult>(here, { ...q, skip, limit }, jobId);
        if (!latest.isCurrent(request)) return;
        if (p > 0 && r.docs.length === 0) {
          // Past the end (a delete emptied the page, or documents went away): the page before,
          // counted again, takes its place.
          void runPage(p - 1, form, n, true);
          return;
        }
        // The benchmark measures from here to the painted page.
        performance.mark("documents:answer");
        rememberOrderedTexts(r.docs, r.orderedTexts);
        rememberNotEditable(r.docs, r.notEditable);
        setShown({ result: r, form, page: p, pageSize: n });
        // Completion learns the page's fields once it is painted: showing it needs none of that.
        whenIdleAfterPaint(() => recordFields(collectionKey(here.db, here.coll), r.docs));
        if (p === 0 || recount) {
          countOf.current = request;
          // A later page keeps the total on show until the new one comes.
          if (p === 0) setCount(null);
          // The count often comes back before the page is painted: it waits for that paint, and
          // is dropped if another first page or collection has come in the meantime (a later page
          // of the same query keeps it).
          api.count<CountResult>(here, q.filter, q.maxTimeMs).then(
            (cr) => countOf.current === request && afterNextPaint(() => countOf.current === request && setCount(cr)),
            () => {
              // Without a count the pages still advance while they come back full.
            },
          );
        }
      } catch (e) {
        if (latest.isCurrent(request)) setError(e);
      } finally {
        if (findJob.current === jobId) findJob.current = null;
        latest.end(request);
      }
    },
    [latest],
  );
  const cancelFind = () => {
    if (findJob.current) void api.cancelJob(findJob.current).catch(() => {});
  };

  const apply = useCallback(
    (form: QueryForm) => {
      const bad = badNumbers(form);
      if (bad.length > 0) {
        setError(bad.map((k) => t("docs.badNumber", { field: NUMBER_LABELS[k] })).join("\n"));
        return;
      }
      setApplied(form);
      setHistoryOpen(false);
      void runPage(0, form, pageSize);
      if (!isEmptyQuery(form)) {
        setHistory((h) => {
          const next = withEntry(h, form);
          storage.set(historyKey(targetRef.current.db, targetRef.current.coll), next);
          return next;
        });
      }
    },
    [runPage, pageSize, t],
  );

  // A new collection starts over with the empty query and its own history.
  useEffect(() => {
    setTyped(EMPTY_FORM);
    setApplied(EMPTY_FORM);
    setShown(null);
    setCount(null);
    countOf.current = null;
    setHistory(readHistory(db, coll));
    void runPage(0, EMPTY_FORM, pageSize);
    // Only the collection restarts the tab; page size changes run their own page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connId, db, coll]);

  // Another screen asks this tab to run a filter (also before this tab was first shown: the
  // request waits in the store until the tab takes it).
  const filterRequest = useAppStore((s) => s.filterRequest);
  useEffect(() => {
    if (!filterRequest || filterRequest.tabId !== tabId) return;
    useAppStore.setState({ filterRequest: null });
    const form = { ...typed, filter: filterRequest.filter };
    setTyped(form);
    apply(form);
  }, [filterRequest, tabId, typed, apply]);

  // Paging and refresh follow the page on screen; before the first answer, page 0 of the applied query.
  const page = shown?.page ?? 0;
  // The page on show may be an earlier query's (the applied one failed or is still out): its
  // number says nothing of where the applied query stands.
  const refreshPage = shown !== null && formText(shown.form) === formText(applied) ? page : 0;
  const refresh = useCallback(() => {
    void runPage(refreshPage, applied, pageSize, true);
    onChanged?.();
  }, [runPage, refreshPage, applied, pageSize, onChanged]);

  const result = shown?.result ?? null;
  const shownForm = shown?.form ?? applied;
  // After a failed or newer query the page below is an earlier query's: say so.
  const earlier = shown !== null && (error !== null || formText(shown.form) !== formText(applied));
  const q = useMemo(() => toFindQuery(shownForm), [shownForm]);
  const docs = result?.docs ?? [];
  const pg = paging(q, page, shown?.pageSize ?? pageSize, docs.length, count?.count);
  const totalText = pg.total === undefined ? "…" : `${count?.estimated ? "~" : ""}${formatNumber(pg.total)}`;
  const context = useMemo(
    () =>
      documentsContext({ applied, typed, page, pageSize: shown?.pageSize ?? pageSize, paging: pg, viewMode, elapsedMs: result?.elapsedMs, error: error === null ? null : errorText(error), docs, readOnly }),
    // pg is derived from the values listed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [applied, typed, page, pageSize, shown, count, viewMode, result, error, docs, readOnly],
  );
  usePublishViewPart(tabId, "documents", context);
  // The arrows page through the query on screen, whose range they sit beside.
  const turnPage = (by: 1 | -1) => void runPage(page + by, shownForm, shown?.pageSize ?? pageSize);
  const rangeText =
    result && docs.length === 0 ? t("docs.rangeEmpty") : t("docs.range", { from: formatNumber(pg.from), to: formatNumber(pg.to), total: totalText });

  const actions: DocumentActions = useMemo(() => {
    const copy = (doc: unknown) => {
      copyText(prettyPrint(inStoredOrder(doc))).then(
        () => showToast("info", () => text("docs.copied")),
        (e) => showToast("error", () => errorText(e)),
      );
    };
    if (readOnly) return { copy };
    // A projected document is only part of the stored one: saving it would drop the rest. The query
    // that produced the page on screen decides, not the form (which may hold a newer, failed query).
    const projected = isProjected(shownForm);
    // A document the page does not hold whole (a field name given twice) would lose a field
    // through the editor: its edit and clone say why instead. Delete goes by _id.
    const editing = (mode: EditorMode) => (doc: unknown) =>
      isEditable(doc) ? openEditor(mode, doc) : showToast("info", () => text("docs.notEditable"));
    return {
      copy,
      edit: projected ? undefined : editing("edit"),
      clone: editing("clone"),
      delete: async (doc) => {
        const id = (inStoredOrder(doc) as Record<string, unknown>)._id;
        const ok = await requestConfirm({
          title: t("docs.deleteTitle"),
          message: t("docs.deleteMessage", { id: prettyPrint(id) }),
          danger: true,
          confirmText: c("common.delete"),
          challenge: mathChallenge(),
        });
        if (!ok) return;
        try {
          // Nothing deleted: the document is gone already, or its _id no longer matches.
          if ((await api.deleteOne(targetRef.current, idArgument(doc))) === 0) showToast("error", () => errorText(NOT_FOUND));
          else showToast("success", () => text("docs.deleted"));
          refresh();
        } catch (e) {
          showToast("error", () => errorText(e));
        }
      },
    };
  }, [readOnly, t, c, refresh, shownForm, openEditor]);

  const bulkDelete = async () => {
    const filter = applied.filter.trim() === "" ? "{}" : applied.filter;
    let n: number;
    try {
      n = (await api.count<CountResult>(target, filter)).count;
    } catch (e) {
      showToast("error", () => errorText(e));
      return;
    }
    const countText = formatNumber(n);
    const ok = await requestConfirm({
      title: t("docs.bulkDeleteTitle"),
      message: t("docs.bulkDeleteMessage", { n, count: countText, filter }),
      danger: true,
      confirmText: t("docs.bulkDeleteConfirm", { count: countText }),
      challenge: countChallenge(n),
    });
    if (!ok) return;
    try {
      const deleted = await api.deleteMany(target, filter);
      showToast("success", () => text("docs.bulkDeleted", { n: deleted, count: formatNumber(deleted) }));
      refresh();
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };

  const setField = (k: keyof QueryForm) => (v: string) => setTyped((f) => ({ ...f, [k]: v }));
  const invalid = new Set(badNumbers(typed));
  const run = () => apply(typed);

  // Built once per language, so that a new page leaves them alone.
  const pageSizeOptions = useMemo(
    () =>
      PAGE_SIZES.map((n) => (
        <option key={n} value={n}>
          {t("docs.perPage", { n })}
        </option>
      )),
    [t],
  );
  const viewOptions = useMemo(
    () => (["list", "json", "table"] as const).map((value) => ({ value, label: t(`docs.view.${value}`) })),
    [t],
  );

  let body: JSX.Element;
  if (!result && loading) {
    body = (
      <div className="flex h-full items-center justify-center">
        <Spinner />
      </div>
    );
  } else if (docs.length === 0 && !error) {
    body = result ? (
      <EmptyState title={t("docs.emptyTitle")}>{t(isEmptyQuery(applied) ? "docs.emptyCollection" : "docs.emptyQuery")}</EmptyState>
    ) : (
      <></>
    );
  } else if (viewMode === "json") {
    body = <DocumentJsonView docs={docs} />;
  } else if (viewMode === "table") {
    body = <DocumentTableView docs={docs} actions={actions} />;
  } else {
    body = <DocumentListView docs={docs} actions={actions} />;
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="documents-tab" data-loading={loading || undefined}>
      <div className="border-b border-border bg-panel p-2">
        <div className="flex items-center gap-2">
          <div className="relative min-w-0 flex-1">
            {ICONS.search}
            <input
              className="field-mono h-8 w-full pl-7"
              value={typed.filter}
              placeholder={t("docs.filterPlaceholder")}
              aria-label={t("docs.filterLabel")}
              spellCheck={false}
              data-testid="query-filter"
              onChange={(e) => setField("filter")(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !isComposing(e)) run();
              }}
            />
          </div>
          <div className="relative">
            <IconButton title={t("docs.history")} onClick={() => setHistoryOpen(!historyOpen)} data-testid="history-button">
              {ICONS.history}
            </IconButton>
            {historyOpen && (
              <HistoryList
                history={history}
                onClose={() => setHistoryOpen(false)}
                onPick={(h) => {
                  setTyped(h);
                  apply(h);
                }}
              />
            )}
          </div>
          <Button
            variant={optionsOpen ? "default" : "ghost"}
            icon={ICONS.options}
            onClick={() => setOptionsOpen(!optionsOpen)}
            data-testid="options-button"
          >
            {t("docs.options")}
          </Button>
          <Button
            variant="ghost"
            onClick={() => {
              setTyped(EMPTY_FORM);
              setApplied(EMPTY_FORM);
              setError(null);
              void runPage(0, EMPTY_FORM, pageSize);
            }}
          >
            {t("docs.clear")}
          </Button>
          <Button variant="ghost" onClick={() => setExplaining(toFindQuery(typed))} data-testid="explain-button">
            {t("docs.explain")}
          </Button>
          {loading && (
            <Button variant="ghost" onClick={cancelFind} data-testid="cancel-find">
              {t("docs.cancelFind")}
            </Button>
          )}
          <Button variant="primary" loading={loading} onClick={run} data-testid="find-button">
            {t("docs.find")}
          </Button>
        </div>
        {optionsOpen && (
          <QueryOptions typed={typed} invalid={invalid} setField={setField} onRun={run} />
        )}
      </div>

      <div className="flex flex-wrap items-center gap-2 border-b border-border px-2 py-1">
        {!readOnly && (
          <div className="relative" onMouseLeave={() => setAddMenuOpen(false)}>
            <Button size="sm" variant="primary" icon={ICONS.add} onClick={() => setAddMenuOpen(!addMenuOpen)} data-testid="add-data">
              {t("docs.addData")}
            </Button>
            {addMenuOpen && (
              <div className="absolute left-0 top-7 z-30 min-w-[180px] rounded border border-border bg-panel2 p-1 shadow-lg" role="menu">
                <OnEscape onClose={() => setAddMenuOpen(false)} />
                <button
                  type="button"
                  role="menuitem"
                  className="block w-full rounded px-2 py-1 text-left text-[12.5px] hover:bg-hover"
                  data-testid="insert-document"
                  onClick={() => {
                    setAddMenuOpen(false);
                    openEditor("insert");
                  }}
                >
                  {t("docs.insertDocument")}
                </button>
              </div>
            )}
          </div>
        )}
        {!readOnly && (
          <>
            <Button size="sm" variant="ghost" onClick={() => setBulkUpdate(true)} data-testid="bulk-update-button">
              {t("docs.update")}
            </Button>
            <Button size="sm" variant="ghost" icon={ICONS.delete} onClick={bulkDelete} data-testid="bulk-delete-button">
              {c("common.delete")}
            </Button>
          </>
        )}
        <Button size="sm" variant="ghost" icon={ICONS.export} onClick={() => setTransfer("export")} data-testid="export-button">
          {tr("ie.export.open")}
        </Button>
        {!readOnly && (
          <Button size="sm" variant="ghost" icon={ICONS.import} onClick={() => setTransfer("import")} data-testid="import-button">
            {tr("ie.import.open")}
          </Button>
        )}
        <div className="ml-auto flex items-center gap-2 whitespace-nowrap text-[12px] text-muted">
          {result && <span data-testid="elapsed">{formatMs(result.elapsedMs)}</span>}
          <span className="tabular-nums" data-testid="range">
            {rangeText}
          </span>
          <IconButton title={t("docs.prevPage")} disabled={page === 0 || loading} onClick={() => turnPage(-1)} data-testid="prev-page">
            {ICONS.previous}
          </IconButton>
          <IconButton title={t("docs.nextPage")} disabled={!pg.hasNext || loading} onClick={() => turnPage(1)} data-testid="next-page">
            {ICONS.next}
          </IconButton>
          <select
            className="field h-7 w-auto py-0 text-[12px]"
            value={pageSize}
            aria-label={t("docs.pageSize")}
            data-testid="page-size"
            onChange={(e) => {
              const n = Number(e.target.value);
              setPageSize(n);
              storage.set("qndx.pageSize", n);
              void runPage(0, applied, n);
            }}
          >
            {pageSizeOptions}
          </select>
          <SegmentedControl<ViewMode>
            value={viewMode}
            onChange={(v) => {
              setViewMode(v);
              storage.set("qndx.viewMode", v);
            }}
            options={viewOptions}
          />
          <IconButton title={c("common.refresh")} onClick={refresh} data-testid="refresh">
            {loading ? ICONS.refreshing : ICONS.refresh}
          </IconButton>
        </div>
      </div>

      {error !== null && <ErrorBox error={error} className="m-2" />}
      {earlier && docs.length > 0 && (
        <div className="mx-2 mb-1 text-[12px] text-muted" data-testid="earlier-page">
          {t("docs.earlierPage")}
        </div>
      )}
      <div className="min-h-0 flex-1" data-testid="result-area">
        {body}
      </div>

      {editor && (
        <DocumentEditorDialog
          key={editor.key}
          target={target}
          mode={editor.mode}
          doc={editor.doc}
          // Closes only the editor it was opened for: a late save never closes a newer one.
          onClose={() => setEditor((e) => (e?.key === editor.key ? null : e))}
          onSaved={refresh}
        />
      )}
      {bulkUpdate && <BulkUpdateDialog target={target} filter={applied.filter} onClose={() => setBulkUpdate(false)} onDone={refresh} />}
      {explaining && <ExplainDialog target={target} query={explaining} onClose={() => setExplaining(null)} />}
      {transfer === "export" && <ExportDialog target={target} query={q} onClose={() => setTransfer(null)} />}
      {transfer === "import" && <ImportDialog target={target} onClose={() => setTransfer(null)} onDone={refresh} />}
    </div>
  );
}
