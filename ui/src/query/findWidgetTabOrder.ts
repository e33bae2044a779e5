import { FindWidget } from "monaco-editor/editor/contrib/find/browser/findWidget";

// While the editor's find widget is hidden it stays in the page (moved out of
// sight), so Tab would walk into its inputs and toggles. Hidden, its controls
// leave the tab order; shown again, they get back what they had.
//
// The package ships a similar patch, but it saves the tab indexes after the
// widget's own hide has already disabled its toggles (tab index -1), so after
// the first close the toggles could never be reached by Tab again. Here the
// values are saved before the widget hides and put back before it shows, so
// the widget's own enabling of its buttons has the last word.

const SAVED = "qndxTabIndex"; // data-qndx-tab-index: "" when there was no attribute
const FOCUSABLE = 'input, textarea, [tabindex], [role="button"], [role="checkbox"]';

type WidgetInternals = { _domNode?: HTMLElement };

function controls(widget: WidgetInternals): HTMLElement[] {
  const root = widget._domNode;
  if (!root) return [];
  return [...root.querySelectorAll(FOCUSABLE)].filter((e): e is HTMLElement => e instanceof HTMLElement);
}

function saveAndRemove(widget: WidgetInternals): void {
  for (const el of controls(widget)) {
    if (!(SAVED in el.dataset)) el.dataset[SAVED] = el.getAttribute("tabindex") ?? "";
  }
}

function takeOut(widget: WidgetInternals): void {
  for (const el of controls(widget)) el.tabIndex = -1;
}

function restore(widget: WidgetInternals): void {
  for (const el of controls(widget)) {
    const saved = el.dataset[SAVED];
    if (saved === undefined) continue;
    if (saved === "") el.removeAttribute("tabindex");
    else el.tabIndex = Number(saved);
    delete el.dataset[SAVED];
  }
}

let installed = false;

/** Installs the change on the widget's show and hide, once per page. */
export function installFindWidgetTabOrder(): void {
  if (installed) return;
  installed = true;
  const proto = FindWidget.prototype;
  const reveal = proto._reveal;
  const hide = proto._hide;
  proto._reveal = function (this: FindWidget, ...args: unknown[]) {
    restore(this as unknown as WidgetInternals);
    return reveal.apply(this, args);
  };
  proto._hide = function (this: FindWidget, ...args: unknown[]) {
    saveAndRemove(this as unknown as WidgetInternals);
    const result = hide.apply(this, args);
    takeOut(this as unknown as WidgetInternals);
    return result;
  };
}
