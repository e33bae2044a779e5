import { memo, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { CodeViewer } from "../query";
import { PrintedDocuments } from "./printedDocuments";

/** Whether the element has a box: a hidden tab or sub-tab (display: none) has none. */
function useShown(ref: RefObject<HTMLElement>): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setShown(el.getClientRects().length > 0));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return shown;
}

/**
 * The page as shell text; each document is printed once per page, when it first comes into view.
 * Only while it is shown: a hidden tab keeps neither the text nor a view of it (some megabytes
 * for a page of 1,000 documents), and prints again when it is shown. Memoised: the tab renders
 * again at every key typed in its filter and when a find starts, and the lines in view stay built.
 */
export const DocumentJsonView = memo(function DocumentJsonView({ docs }: { docs: readonly unknown[] }) {
  const box = useRef<HTMLDivElement>(null);
  const shown = useShown(box);
  const lines = useMemo(() => (shown ? new PrintedDocuments(docs) : null), [docs, shown]);
  return (
    <div ref={box} className="h-full" data-testid="json-view" data-line-count={lines?.count ?? 0}>
      {lines && <CodeViewer lines={lines} ariaLabel="JSON" />}
    </div>
  );
});
