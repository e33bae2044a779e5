export interface DocumentActions {
  copy?: (doc: unknown) => void;
  edit?: (doc: unknown) => void;
  clone?: (doc: unknown) => void;
  delete?: (doc: unknown) => void;
}
