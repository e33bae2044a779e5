import type { KeyboardEvent } from "react";

export interface DocumentActions {
  copy?: (doc: unknown) => void;
  edit?: (doc: unknown) => void;
  clone?: (doc: unknown) => void;
  delete?: (doc: unknown) => void;
}

/** The keys of a focused document (card or row): Enter edits it, Delete deletes it. */
export function onDocumentKey(e: KeyboardEvent<HTMLElement>, doc: unknown, actions: DocumentActions): void {
  if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const act = e.key === "Enter" ? actions.edit : e.key === "Delete" ? actions.delete : undefined;
  if (!act) return;
  e.preventDefault();
  act(doc);
}
