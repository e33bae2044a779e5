// The few internals of the editor package that the query editor touches. The
// package ships these modules without type declarations.
declare module "monaco-editor/editor/contrib/find/browser/findWidget" {
  export class FindWidget {
    _reveal(...args: unknown[]): unknown;
    _hide(...args: unknown[]): unknown;
  }
}
