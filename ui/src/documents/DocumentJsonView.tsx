import { useMemo } from "react";
import { QueryEditor } from "../query";
import { printDocuments } from "./ejson";

/** The page as shell text, printed once per page. */
export function DocumentJsonView({ docs }: { docs: readonly unknown[] }) {
  const text = useMemo(() => printDocuments(docs), [docs]);
  return (
    <div className="h-full" data-testid="json-view" data-text-length={text.length}>
      <QueryEditor value={text} readOnly height="100%" ariaLabel="JSON" />
    </div>
  );
}
